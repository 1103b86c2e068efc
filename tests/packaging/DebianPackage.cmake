# Makes the Debian packages of the build with CPack: the programs', the shared library's and the
# development package each hold their part of the installed files under /usr and their own files
# beside them; the dependencies are what dpkg-shlibdeps found (the programs hold the decoder
# themselves), and the development package's is this very version of the library's, whose shlibs
# file any later version satisfies; the programs' package conflicts with that of the other kind of
# build; lintian reports no error or warning. The three unpacked together are an installation the
# example builds against with CMake and with pkg-config.
include(${CMAKE_CURRENT_LIST_DIR}/Layout.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../library/Consumer.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CPACK} -G DEB -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake
                RESULT_VARIABLE made OUTPUT_VARIABLE said ERROR_VARIABLE said)
file(GLOB debs ${WORK_DIR}/*.deb)
list(LENGTH debs count)
if(NOT made EQUAL 0 OR NOT count EQUAL 3)
  message(FATAL_ERROR "cpack: exit status ${made}, ${count} packages\n${said}")
endif()

# The file of the package of that name, in deb.
function(package_file name deb)
  file(GLOB found ${WORK_DIR}/${name}_${VERSION}_*.deb)
  if(NOT found)
    message(FATAL_ERROR "no package ${name} among:\n${debs}")
  endif()
  set(${deb} ${found} PARENT_SCOPE)
endfunction()

# The package holds under /usr the files given, and under share/doc/NAME its copyright and
# changelog; it is unpacked into root too.
function(expect_contents name)
  package_file(${name} deb)
  execute_process(COMMAND ${DPKG_DEB} -x ${deb} ${WORK_DIR}/${name})
  execute_process(COMMAND ${DPKG_DEB} -x ${deb} ${WORK_DIR}/root)
  files_below(${WORK_DIR}/${name}/usr found)
  set(expected ${ARGN} share/doc/${name}/copyright share/doc/${name}/changelog.gz)
  list(SORT expected)
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "${name} holds:\n${found}\nexpected:\n${expected}")
  endif()
endfunction()

# What the package's control member says, in text: a field (Depends), or a file of it (shlibs).
function(control_of name what text)
  package_file(${name} deb)
  if(what MATCHES "^[A-Z]")
    execute_process(COMMAND ${DPKG_DEB} --field ${deb} ${what} OUTPUT_VARIABLE said)
  else()
    execute_process(COMMAND ${DPKG_DEB} --info ${deb} ${what} OUTPUT_VARIABLE said)
  endif()
  set(${text} "${said}" PARENT_SCOPE)
endfunction()

# The package's field or control file matches pattern.
function(expect_control name what pattern)
  control_of(${name} ${what} text)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${name}'s ${what} is '${text}', which does not match '${pattern}'")
  endif()
endfunction()

set(lintian_overrides share/lintian/overrides)
expect_contents(${PACKAGE_NAME} ${PROGRAM_FILES} share/doc/${PACKAGE_NAME}/README.md
                ${lintian_overrides}/${PACKAGE_NAME})
expect_contents(${LIBRARY_PACKAGE_NAME} ${LIBRARY_FILES} ${lintian_overrides}/${LIBRARY_PACKAGE_NAME})
expect_contents(${DEVELOPMENT_PACKAGE_NAME} ${DEVELOPMENT_FILES})

set(system "libc6 \\(>= [^\n]*libstdc\\+\\+6 \\(>= ")
expect_control(${PACKAGE_NAME} Depends "${system}")
if(UI)
  expect_control(${PACKAGE_NAME} Depends "libqt6widgets6 \\(>= ")
endif()
control_of(${PACKAGE_NAME} Depends depends)
if(depends MATCHES "vindral")
  message(FATAL_ERROR "the programs hold the decoder, yet depend on '${depends}'")
endif()
# Both kinds of programs' package hold vindral-decode.
expect_control(${PACKAGE_NAME} Conflicts "^${OTHER_PACKAGE_NAME}\n$")
expect_control(${LIBRARY_PACKAGE_NAME} Depends "${system}")
expect_control(${LIBRARY_PACKAGE_NAME} shlibs
               "^libvindral-jpeg ${VERSION_MAJOR} ${LIBRARY_PACKAGE_NAME} \\(>= ${VERSION}\\)\n$")
expect_control(${DEVELOPMENT_PACKAGE_NAME} Depends
               "^${LIBRARY_PACKAGE_NAME} \\(= ${VERSION}\\)\n$")

# Running as root, lintian says so on standard error; everything else is a finding.
run_clean("lintian" "running with root privileges is not recommended!"
          ${LINTIAN} --fail-on error,warning ${debs})

make_sample(${WORK_DIR})
# Linked to the shared library, which the two library packages share between them (its link in
# the development package, the library in its own); the static one is tried on the installed tree
# (tests/library).
check_example_builds(${WORK_DIR}/root/usr ${WORK_DIR}/root/usr/${LIBDIR}
                     ${WORK_DIR}/root/usr/${LIBDIR}/pkgconfig/vindral-jpeg.pc ${WORK_DIR} shared)
file(REMOVE_RECURSE ${WORK_DIR})
