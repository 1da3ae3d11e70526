# Install rules of the deliverables: the two shared libraries, their public headers, vornplay,
# jexvideo and a pkg-config file per library. With tests on, one test per library installs into a
# temporary DESTDIR and builds and runs a small C program against the installed .pc.
#
# The same file is the test's script: cmake -DBUILD_DIR=... -DLIB=... -P install.cmake.

if(CMAKE_SCRIPT_MODE_FILE)
  set(work ${BUILD_DIR}/install_check/${LIB})
  set(root ${work}/root)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
                          ${CMAKE_COMMAND} --install ${BUILD_DIR}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed")
  endif()
  foreach(f ${LIBDIR}/lib${LIB}.so ${LIBDIR}/pkgconfig/${LIB}.pc ${INCLUDEDIR}/${LIB}.h
            ${INCLUDEDIR}/jex_export.h ${BINDIR}/vornplay ${BINDIR}/jexvideo)
    if(NOT EXISTS ${root}${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()

  # The installed front end finds the installed library through its rpath.
  if(LIB STREQUAL "jexutil")
    execute_process(COMMAND ldd ${root}${BINDIR}/jexvideo OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
    string(REGEX MATCH "libjexutil\\.so => ([^ \n]+)" found "${deps}")
    set(want ${root}${LIBDIR}/libjexutil.so)
    if(CMAKE_MATCH_1)
      file(REAL_PATH ${CMAKE_MATCH_1} found)
      file(REAL_PATH ${want} want)
    endif()
    if(NOT found STREQUAL want)
      message(FATAL_ERROR "the installed jexvideo does not find ${LIBDIR}/libjexutil.so:\n${deps}")
    endif()
  endif()

  # Only the installed .pc is seen; the sysroot turns its paths into the DESTDIR's.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${root}${LIBDIR}/pkgconfig
                          PKG_CONFIG_SYSROOT_DIR=${root} pkg-config --cflags --libs ${LIB}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${LIB} failed")
  endif()
  message(STATUS "pkg-config --cflags --libs ${LIB}: ${flags}")
  separate_arguments(flags UNIX_COMMAND "${flags}")

  if(LIB STREQUAL "vornmake")
    file(WRITE ${work}/check.c [=[
#include <stdio.h>
#include <string.h>
#include <vornmake.h>

int main(int argc, char** argv) {
  static uint32_t pixels[16 * 16];
  VornMakeJob* job = VornMake(argv[1], 16 * 4, 16, 16, 2, 0, 0, 25, 1, 0, NULL, 2, NULL);
  if (!job) return 1;
  for (int n = 0; n < 2; ++n) {
    memset(pixels, 40 * n, sizeof pixels);
    VornMakePutVideo(job, 500, 2000, 0, pixels);
  }
  unsigned long long size = VornMakeClose(job, 0);
  FILE* f = fopen(argv[1], "rb");
  char magic[4] = {0};
  if (!f || fread(magic, 1, 4, f) != 4 || fseek(f, 0, SEEK_END) != 0) return 2;
  long end = ftell(f);
  fclose(f);
  if (memcmp(magic, "VRNi", 4) != 0 || size == 0 || (unsigned long long)end != size) return 3;
  printf("vornmake wrote %llu bytes\n", size);
  return 0;
}
]=])
  else()
    file(WRITE ${work}/check.c [=[
#include <stdio.h>
#include <string.h>
#include <jexutil.h>

int main(int argc, char** argv) {
  uint32_t num = 60000, den = 2002;
  GCDNums(&num, &den);
  char text[] = "movie.vrn /r25 /q";
  int32_t rate = GetSwitchNum(text, 'R', 0);
  JexFile* f = JexFileCreate(64, argv[1]);
  if (!f || JexFilePut32(f, 0x12345678u) != 4 || JexFileClose(f) != 0) return 1;
  f = JexFileOpen(64, argv[1], JEXFILE_READ);
  uint32_t word = f ? JexFileGet32(f) : 0;
  if (f) JexFileClose(f);
  if (num != 30000 || den != 1001 || rate != 25 || strstr(text, "/r") || word != 0x12345678u)
    return 2;
  printf("jexutil: %u/%u, /r%d, word %08x\n", num, den, rate, word);
  return 0;
}
]=])
  endif()

  # A sanitized library needs the sanitizer runtimes, whose checks of C++ types come with the
  # C++ runtime: such a build links with the C++ compiler.
  set(sanitize)
  if(SANITIZE)
    set(sanitize -fsanitize=${SANITIZE})
  endif()
  execute_process(COMMAND ${C_COMPILER} ${sanitize} -c ${work}/check.c -o ${work}/check.o ${flags}
                  RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND ${LINKER} ${sanitize} ${work}/check.o -o ${work}/check ${flags}
                    RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the program against the installed ${LIB} did not build")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}${LIBDIR}
                          ${work}/check ${work}/out.bin
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the program against the installed ${LIB} failed: ${rc}")
  endif()
  file(REMOVE_RECURSE ${work})
  return()
endif()

include(GNUInstallDirs)

install(TARGETS jexutil vornmake LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS vornplay jexvideo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
file(GLOB jex_public_headers ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h)
install(FILES ${jex_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(JEX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(JEX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
foreach(lib jexutil vornmake)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${lib}.pc.in ${CMAKE_BINARY_DIR}/${lib}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

if(JEX_TESTS)
  set(jex_install_linker ${CMAKE_C_COMPILER})
  if(JEX_SANITIZE)
    set(jex_install_linker ${CMAKE_CXX_COMPILER})
  endif()
  foreach(pair "jexutil;core" "vornmake;compressor")
    list(GET pair 0 lib)
    list(GET pair 1 label)
    add_test(NAME install_${lib}
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DLIB=${lib}
                     -DLIBDIR=${CMAKE_INSTALL_FULL_LIBDIR}
                     -DINCLUDEDIR=${CMAKE_INSTALL_FULL_INCLUDEDIR}
                     -DBINDIR=${CMAKE_INSTALL_FULL_BINDIR} -DC_COMPILER=${CMAKE_C_COMPILER}
                     -DLINKER=${jex_install_linker} -DSANITIZE=${JEX_SANITIZE}
                     -P ${CMAKE_CURRENT_LIST_FILE})
    # cmake --install writes the build's install manifest: one at a time.
    set_tests_properties(install_${lib} PROPERTIES LABELS ${label} TIMEOUT 300
                         RESOURCE_LOCK jex_install)
  endforeach()
endif()
