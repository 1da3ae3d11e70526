# Build helpers shared by every folder of the tree.

# Files named *_ssse3, *_sse41 or *_avx2 hold kernels for that instruction set only;
# they are called through function tables filled after a run-time check.
function(jex_simd_flags srcs)
  foreach(f IN LISTS srcs)
    if(f MATCHES "_avx2\\.c(pp)?$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-mbmi2")
    elseif(f MATCHES "_sse41\\.c(pp)?$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-msse4.1")
    elseif(f MATCHES "_ssse3\\.c(pp)?$")
      set_source_files_properties(${f} PROPERTIES COMPILE_OPTIONS "-mssse3")
    endif()
  endforeach()
endfunction()

# jex_static_library(name DIRS dir... [LIBS lib...])
# A static, position-independent library of every .c/.cpp file in the given folders
# (not recursive). Shared sources are linked into each deliverable that needs them.
function(jex_static_library name)
  cmake_parse_arguments(A "" "" "DIRS;LIBS;EXCLUDE" ${ARGN})
  set(srcs)
  foreach(d IN LISTS A_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  foreach(x IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${x})
  endforeach()
  jex_simd_flags("${srcs}")
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// empty until the folder has sources\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${A_LIBS} Threads::Threads)
endfunction()

# jex_exports(target FILE exports.txt)
# Limits a shared library's dynamic symbols to the names listed in the file (one per line)
# and pulls the objects that define them out of the static libraries it links.
function(jex_exports target)
  cmake_parse_arguments(A "" "FILE" "" ${ARGN})
  file(STRINGS ${A_FILE} names REGEX "^[A-Za-z_]")
  set(script "{\n")
  if(names)
    string(APPEND script "  global:\n")
  endif()
  set(undef)
  foreach(n IN LISTS names)
    string(APPEND script "    ${n};\n")
    list(APPEND undef "-Wl,--undefined=${n}")
  endforeach()
  string(APPEND script "  local: *;\n};\n")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${out} "${script}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${A_FILE})
  target_link_options(${target} PRIVATE -Wl,--version-script=${out} ${undef})
  if(NOT JEX_SANITIZE)  # sanitizer runtimes are resolved by the executable
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${out})
endfunction()

# jex_tests(area LIBS lib...)
# One test program per tests/<area>/*_test.cpp, labelled with the area.
function(jex_tests area)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*_test.cpp)
  foreach(f IN LISTS files)
    get_filename_component(stem ${f} NAME_WE)
    set(exe ${area}_${stem})
    add_executable(${exe} ${f})
    target_link_libraries(${exe} PRIVATE jex_test_support ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${exe} COMMAND ${exe} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${exe} PROPERTIES LABELS ${area} TIMEOUT 600
      ENVIRONMENT "JEX_SOURCE_DIR=${CMAKE_SOURCE_DIR};JEX_BINARY_DIR=${CMAKE_BINARY_DIR};SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
  endforeach()
endfunction()

# jex_deliverable(target)
# The shared libraries go to <build>/lib and the programs to <build>/bin, whichever folder
# builds them: jexvideo starts vornplay from its own folder.
function(jex_deliverable target)
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
                                             RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
