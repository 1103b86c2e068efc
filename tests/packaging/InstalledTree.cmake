# Installs the build into a folder of its own: it holds the files it must and no others, and the
# viewer's AppStream description and desktop entry pass appstreamcli and desktop-file-validate.
include(${CMAKE_CURRENT_LIST_DIR}/Layout.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "the install failed: ${installed}")
endif()
files_below(${WORK_DIR} found)
if(NOT found STREQUAL INSTALLED_FILES)
  message(FATAL_ERROR "installed:\n${found}\nexpected:\n${INSTALLED_FILES}")
endif()

if(UI)
  set(metainfo ${WORK_DIR}/share/metainfo/org.vindral.vindral.metainfo.xml)
  run_clean("appstreamcli validate" "[^\n]*Validation was successful[^\n]*"
            ${APPSTREAMCLI} validate --no-net --pedantic ${metainfo})
  # The tree as a software centre reads it: the description's launchable entry is there.
  run_clean("appstreamcli validate-tree" "[^\n]*Validation was successful[^\n]*"
            ${APPSTREAMCLI} validate-tree --no-net --pedantic ${WORK_DIR})
  run_clean("desktop-file-validate" ""
            ${DESKTOP_FILE_VALIDATE} ${WORK_DIR}/share/applications/vindral.desktop)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
