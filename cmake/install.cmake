# Install rules of the deliverables: the two shared libraries, their public headers, vornplay,
# jexvideo with its desktop entry and icon, and a pkg-config file per library. With tests on, one
# test per library installs into a temporary DESTDIR, checks the desktop entry and the icons, and
# builds and runs a small C program against the installed .pc.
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
  set(desktop ${DATADIR}/applications/jexvideo.desktop)
  foreach(f ${LIBDIR}/lib${LIB}.so ${LIBDIR}/pkgconfig/${LIB}.pc ${INCLUDEDIR}/${LIB}.h
            ${INCLUDEDIR}/jex_export.h ${BINDIR}/vornplay ${BINDIR}/jexvideo ${desktop})
    if(NOT EXISTS ${root}${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()

  # The desktop entry passes the validator, starts the installed jexvideo and names its icon;
  # the icon is a PNG of each theme folder's size.
  find_program(validate desktop-file-validate REQUIRED)
  execute_process(COMMAND ${validate} ${root}${desktop} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate ${desktop}: ${out}")
  endif()
  file(STRINGS ${root}${desktop} exec REGEX "^Exec=")
  file(STRINGS ${root}${desktop} icon REGEX "^Icon=")
  string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec}")
  if(NOT EXISTS ${root}${BINDIR}/${exec} OR NOT icon STREQUAL "Icon=jexvideo")
    message(FATAL_ERROR "${desktop} starts '${exec}' with '${icon}'")
  endif()
  string(REPLACE "," ";" sizes "${ICON_SIZES}")
  foreach(size IN LISTS sizes)
    set(png ${DATADIR}/icons/hicolor/${size}x${size}/apps/jexvideo.png)
    if(NOT EXISTS ${root}${png})
      message(FATAL_ERROR "not installed: ${png}")
    endif()
    # Signature, then the IHDR chunk: width and height big-endian at bytes 16 and 20.
    file(READ ${root}${png} head LIMIT 24 HEX)
    string(SUBSTRING "${head}" 0 16 signature)
    string(SUBSTRING "${head}" 24 8 chunk)
    string(SUBSTRING "${head}" 32 8 width)
    string(SUBSTRING "${head}" 40 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT chunk STREQUAL "49484452"
       OR NOT width EQUAL size OR NOT height EQUAL size)
      message(FATAL_ERROR "${png} is not a ${size} x ${size} PNG (${head})")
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

# jexvideo's desktop entry, and its icon drawn at the sizes of the icon theme's folders by the
# code that draws its window icon.
install(FILES ${CMAKE_SOURCE_DIR}/programs/jexvideo/desktop/jexvideo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(jex_icon_sizes 16 22 24 32 48 64 128 256)
set(jex_icon_dir ${CMAKE_BINARY_DIR}/share/icons/hicolor)
set(jex_icon_files)
foreach(size IN LISTS jex_icon_sizes)
  list(APPEND jex_icon_files ${jex_icon_dir}/${size}x${size}/apps/jexvideo.png)
  install(FILES ${jex_icon_dir}/${size}x${size}/apps/jexvideo.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_command(OUTPUT ${jex_icon_files}
                   COMMAND jex_write_icon ${jex_icon_dir} ${jex_icon_sizes}
                   DEPENDS jex_write_icon
                   COMMENT "Drawing jexvideo's icon")
add_custom_target(jexvideo_icons ALL DEPENDS ${jex_icon_files})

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
  string(REPLACE ";" "," jex_icon_sizes_text "${jex_icon_sizes}")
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
                     -DBINDIR=${CMAKE_INSTALL_FULL_BINDIR}
                     -DDATADIR=${CMAKE_INSTALL_FULL_DATADIR} -DC_COMPILER=${CMAKE_C_COMPILER}
                     -DLINKER=${jex_install_linker} -DSANITIZE=${JEX_SANITIZE}
                     "-DICON_SIZES=${jex_icon_sizes_text}"
                     -P ${CMAKE_CURRENT_LIST_FILE})
    # cmake --install writes the build's install manifest: one at a time.
    set_tests_properties(install_${lib} PROPERTIES LABELS ${label} TIMEOUT 300
                         RESOURCE_LOCK jex_install)
  endforeach()
endif()
