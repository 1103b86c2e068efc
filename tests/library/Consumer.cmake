# Programs of others built against an installed decoder library and run on a sample file, for the
# tests of the installed tree and of the Debian packages. The including script gives
#   -DSOURCE_DIR= (the project's sources) -DSAMPLE_MAKER= -DCXX= -DSANITIZE= (the library was
#   built with the sanitizers, so its users must be too)
# and calls make_sample before the builds.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

if(SANITIZE)
  set(CONSUMER_FLAGS -fsanitize=address,undefined)
endif()

# The sample file the consumers decode (SAMPLE), made in folder.
macro(make_sample folder)
  set(SAMPLE ${folder}/sample.jpg)
  run(${SAMPLE_MAKER} ${SAMPLE})
endmacro()

# Runs program on the sample with the installed shared library in libdir; it must print text.
function(expect_output libdir text program)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${program} ${SAMPLE})
  if(NOT out STREQUAL text)
    message(FATAL_ERROR "${program} printed '${out}', not '${text}'")
  endif()
endfunction()

# Compiles source into program with what pkg-config gives from the installed pc file.
function(build_with_pkg_config pc source program)
  get_filename_component(pcdir ${pc} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pcdir})
  run(pkg-config --cflags --libs vindral-jpeg)
  separate_arguments(pkg UNIX_COMMAND "${out}")
  run(${CXX} -std=c++20 ${CONSUMER_FLAGS} ${source} ${pkg} -o ${program})
endfunction()

# The example built in work_dir against the installation under prefix (the shared library in
# libdir, the pkg-config file pc) with CMake, linked to each kind of library given (shared,
# static), and with pkg-config; each build run on the sample.
function(check_example_builds prefix libdir pc work_dir)
  set(expected "${SAMPLE}: 24 x 16, RGB, first pixel 200 100 50\n")
  string(JOIN " " flags ${CONSUMER_FLAGS})
  foreach(kind ${ARGN})
    set(build ${work_dir}/example-${kind})
    string(COMPARE EQUAL ${kind} static link_static)
    run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${build} -G Ninja -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${flags}"
        -DFIRST_PIXEL_STATIC=${link_static})
    run(${CMAKE_COMMAND} --build ${build})
    expect_output(${libdir} "${expected}" ${build}/first-pixel)
  endforeach()
  build_with_pkg_config(${pc} ${SOURCE_DIR}/examples/first-pixel.cpp ${work_dir}/first-pixel-pc)
  expect_output(${libdir} "${expected}" ${work_dir}/first-pixel-pc)
endfunction()
