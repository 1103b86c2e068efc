# Makes the Debian package of the build with CPack: it holds the programs' installed files under
# /usr and the package's own, its dependencies are what dpkg-shlibdeps found in the programs, and lintian
# reports no error.
include(${CMAKE_CURRENT_LIST_DIR}/Layout.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CPACK} -G DEB -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake
                RESULT_VARIABLE made OUTPUT_VARIABLE said ERROR_VARIABLE said)
file(GLOB deb ${WORK_DIR}/*.deb)
list(LENGTH deb count)
if(NOT made EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack: exit status ${made}, ${count} packages\n${said}")
endif()

execute_process(COMMAND ${DPKG_DEB} -x ${deb} ${WORK_DIR}/root)
files_below(${WORK_DIR}/root/usr found)
set(expected ${PROGRAM_FILES} ${DEBIAN_FILES})
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "packaged:\n${found}\nexpected:\n${expected}")
endif()

execute_process(COMMAND ${DPKG_DEB} -f ${deb} Package Depends OUTPUT_VARIABLE fields)
if(NOT fields MATCHES "Package: ${PACKAGE_NAME}\n" OR NOT fields MATCHES "Depends: [^\n]*libc6 \\(>= "
   OR NOT fields MATCHES "libstdc\\+\\+6 \\(>= ")
  message(FATAL_ERROR "the package's fields:\n${fields}")
endif()
if(UI AND NOT fields MATCHES "libqt6widgets6 \\(>= ")
  message(FATAL_ERROR "the viewer's package does not depend on Qt's widgets:\n${fields}")
endif()

# Running as root, lintian says so on standard error; everything else is a finding.
run_clean("lintian" "running with root privileges is not recommended!"
          ${LINTIAN} --fail-on error,warning ${deb})
file(REMOVE_RECURSE ${WORK_DIR})
