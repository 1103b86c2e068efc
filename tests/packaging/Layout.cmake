# The files an installation holds, under its prefix: the programs' (with UI the viewer's too) and
# the decoder library's: the shared library itself, and what a build against it needs. Each of
# the three parts is a Debian package of its own, named here; the programs' package of the other
# kind of build holds vindral-decode too.
set(PROGRAM_FILES
    bin/vindral-decode
    share/man/man1/vindral-decode.1.gz)
if(UI)
  list(APPEND PROGRAM_FILES
       bin/vindral
       share/applications/vindral.desktop
       share/icons/hicolor/scalable/apps/vindral.svg
       share/man/man1/vindral.1.gz
       share/metainfo/org.vindral.vindral.metainfo.xml)
  set(PACKAGE_NAME vindral)
  set(OTHER_PACKAGE_NAME vindral-decode)
else()
  set(PACKAGE_NAME vindral-decode)
  set(OTHER_PACKAGE_NAME vindral)
endif()
string(TOLOWER "${BUILD_TYPE}" config)
if(config STREQUAL "")
  set(config noconfig)
endif()
set(LIBRARY_FILES
    ${LIBDIR}/libvindral-jpeg.so.${VERSION_MAJOR}
    ${LIBDIR}/libvindral-jpeg.so.${VERSION}.0)
set(DEVELOPMENT_FILES
    include/vindral/jpeg.h
    ${LIBDIR}/cmake/Vindral/VindralConfig.cmake
    ${LIBDIR}/cmake/Vindral/VindralConfigVersion.cmake
    ${LIBDIR}/cmake/Vindral/VindralTargets.cmake
    ${LIBDIR}/cmake/Vindral/VindralTargets-${config}.cmake
    ${LIBDIR}/libvindral-jpeg.a
    ${LIBDIR}/libvindral-jpeg.so
    ${LIBDIR}/pkgconfig/vindral-jpeg.pc)
set(INSTALLED_FILES ${PROGRAM_FILES} ${LIBRARY_FILES} ${DEVELOPMENT_FILES})
list(SORT INSTALLED_FILES)
set(LIBRARY_PACKAGE_NAME libvindral-jpeg${VERSION_MAJOR})
set(DEVELOPMENT_PACKAGE_NAME libvindral-jpeg-dev)

# The files below folder, relative to it and sorted, in files.
function(files_below folder files)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/*)
  list(SORT found)
  set(${files} ${found} PARENT_SCOPE)
endfunction()

# Runs a checker that must succeed and say nothing beyond what quiet allows (a regular
# expression of what to pass over; empty for nothing).
function(run_clean what quiet)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  set(left "${said}")
  if(NOT quiet STREQUAL "")
    string(REGEX REPLACE "${quiet}" "" left "${left}")
  endif()
  string(STRIP "${left}" left)
  if(NOT status EQUAL 0 OR NOT left STREQUAL "")
    message(FATAL_ERROR "${what}: exit status ${status}\n${said}")
  endif()
endfunction()
