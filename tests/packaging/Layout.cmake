# The files an installation holds, under its prefix; with UI the viewer's too. A Debian package
# holds these and its own files beside them (DEBIAN_FILES).
set(INSTALLED_FILES
    bin/vindral-decode
    share/man/man1/vindral-decode.1.gz)
if(UI)
  list(APPEND INSTALLED_FILES
       bin/vindral
       share/applications/vindral.desktop
       share/icons/hicolor/scalable/apps/vindral.svg
       share/man/man1/vindral.1.gz
       share/metainfo/org.vindral.vindral.metainfo.xml)
  set(PACKAGE_NAME vindral)
else()
  set(PACKAGE_NAME vindral-decode)
endif()
set(DEBIAN_FILES
    share/doc/${PACKAGE_NAME}/README.md
    share/doc/${PACKAGE_NAME}/changelog.gz
    share/doc/${PACKAGE_NAME}/copyright
    share/lintian/overrides/${PACKAGE_NAME})
list(SORT INSTALLED_FILES)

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
