# Installs the build into a folder of its own and checks the desktop entry there: it passes
# desktop-file-validate, starts the viewer with the files it is given, and names an icon that is
# installed.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "the install failed: ${installed}")
endif()
set(entry ${WORK_DIR}/share/applications/vindral.desktop)
find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND ${VALIDATE} ${entry} RESULT_VARIABLE valid OUTPUT_VARIABLE said
                ERROR_VARIABLE said)
if(NOT valid EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${valid}\n${said}")
endif()
file(STRINGS ${entry} exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=vindral %F")
  message(FATAL_ERROR "the entry's command line is '${exec}'")
endif()
file(STRINGS ${entry} icon REGEX "^Icon=")
if(NOT icon STREQUAL "Icon=vindral"
   OR NOT EXISTS ${WORK_DIR}/share/icons/hicolor/scalable/apps/vindral.svg
   OR NOT EXISTS ${WORK_DIR}/bin/vindral)
  message(FATAL_ERROR "the entry's icon or program is not installed")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
