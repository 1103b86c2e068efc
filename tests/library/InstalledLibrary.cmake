# Installs the build into a folder of its own and uses the decoder from there as another program
# would: the header, the shared library (with its SONAME, exporting only the public interface)
# and the static one, the CMake package and the pkg-config file; the example is built with each
# and run, and so is a program whose own names are those of the decoder's internals.
#   -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DSAMPLE_MAKER= -DCXX= -DCXX_FLAGS=
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE shared ${prefix}/lib*/libvindral-jpeg.so.*.*.*)
file(GLOB_RECURSE static ${prefix}/lib*/libvindral-jpeg.a)
file(GLOB_RECURSE config ${prefix}/lib*/cmake/Vindral/VindralConfig.cmake)
file(GLOB_RECURSE pc ${prefix}/lib*/pkgconfig/vindral-jpeg.pc)
if(NOT EXISTS ${prefix}/include/vindral/jpeg.h OR NOT shared OR NOT static OR NOT config OR NOT pc)
  message(FATAL_ERROR "not installed: '${shared}' '${static}' '${config}' '${pc}'")
endif()
get_filename_component(libdir ${shared} DIRECTORY)

run(readelf -d ${shared})
if(NOT out MATCHES "SONAME\\) +Library soname: \\[libvindral-jpeg\\.so\\.1\\]")
  message(FATAL_ERROR "no SONAME libvindral-jpeg.so.1:\n${out}")
endif()

# Every exported name is one of the header's: its calls, its two classes and their type data.
run(nm -D --defined-only -C ${shared})
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" symbols "${out}")
set(public "(ReadInfo|Decode|DecodeFile|DecodeInto|DecodeRows|TryReadInfo|TryDecode|TryDecodeFile|ExpandIndices|AllocatePixels|ReleasePixels)\\(|(typeinfo|typeinfo name|vtable) for vindral::(RowSink|DecodeError)$")
set(exported "")
foreach(line ${symbols})
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  if(NOT name MATCHES "^(typeinfo for |typeinfo name for |vtable for )?vindral::"
     OR NOT name MATCHES "${public}")
    message(FATAL_ERROR "exported beyond the public interface: ${name}")
  endif()
  string(APPEND exported "${name}\n")
endforeach()
foreach(call ReadInfo Decode DecodeFile DecodeInto DecodeRows TryDecode TryDecodeFile)
  if(NOT exported MATCHES "vindral::${call}\\(")
    message(FATAL_ERROR "vindral::${call} is not exported:\n${exported}")
  endif()
endforeach()

set(sample ${WORK_DIR}/sample.jpg)
run(${SAMPLE_MAKER} ${sample})
set(expected "${sample}: 24 x 16, RGB, first pixel 200 100 50\n")
function(expect_output program)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${program} ${sample})
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "${program} printed '${out}', not '${expected}'")
  endif()
endfunction()

separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")
foreach(kind shared static)
  set(build ${WORK_DIR}/example-${kind})
  string(COMPARE EQUAL ${kind} static link_static)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${build} -G Ninja -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      -DFIRST_PIXEL_STATIC=${link_static})
  run(${CMAKE_COMMAND} --build ${build})
  expect_output(${build}/first-pixel)
endforeach()

get_filename_component(pcdir ${pc} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
run(pkg-config --cflags --libs vindral-jpeg)
separate_arguments(pkg UNIX_COMMAND "${out}")
run(${CXX} -std=c++20 ${flags} ${SOURCE_DIR}/examples/first-pixel.cpp ${pkg}
    -o ${WORK_DIR}/first-pixel-pc)
expect_output(${WORK_DIR}/first-pixel-pc)

run(${CXX} -std=c++20 ${flags} ${SOURCE_DIR}/tests/library/OwnNames.cpp ${pkg}
    -o ${WORK_DIR}/own-names)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/own-names ${sample})
if(NOT out STREQUAL "0 4464 1 3 24\n")
  message(FATAL_ERROR "own-names printed '${out}'")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
