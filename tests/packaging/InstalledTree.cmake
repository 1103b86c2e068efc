# Installs the build into a folder of its own: it holds the files it must and no others, the
# viewer's AppStream description and desktop entry pass appstreamcli and desktop-file-validate,
# and the entry opens the files it is given with the installed icon.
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
  set(entry ${WORK_DIR}/share/applications/vindral.desktop)
  run_clean("desktop-file-validate" "" ${DESKTOP_FILE_VALIDATE} ${entry})
  # The entry starts the viewer with the files it is given and names the icon installed.
  file(STRINGS ${entry} exec REGEX "^Exec=")
  file(STRINGS ${entry} icon REGEX "^Icon=")
  if(NOT exec STREQUAL "Exec=vindral %F" OR NOT icon STREQUAL "Icon=vindral")
    message(FATAL_ERROR "the entry's command line is '${exec}', its icon '${icon}'")
  endif()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
