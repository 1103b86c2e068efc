# Installs the build into a folder of its own and uses the decoder from there as another program
# would: the header, the shared library (with its SONAME, exporting only the public interface)
# and the static one, the CMake package and the pkg-config file; the example is built with each
# and run, and so is a program whose own names are those of the decoder's internals.
#   -DBUILD_DIR= -DWORK_DIR= -DLIBDIR= (relative to the prefix), and those of Consumer.cmake
include(${CMAKE_CURRENT_LIST_DIR}/Consumer.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(libdir ${prefix}/${LIBDIR})
file(GLOB shared ${libdir}/libvindral-jpeg.so.*.*.*)
set(pc ${libdir}/pkgconfig/vindral-jpeg.pc)
foreach(file ${prefix}/include/vindral/jpeg.h ${libdir}/libvindral-jpeg.a
             ${libdir}/cmake/Vindral/VindralConfig.cmake ${pc})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(NOT shared)
  message(FATAL_ERROR "no shared library installed in ${libdir}")
endif()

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

make_sample(${WORK_DIR})
check_example_builds(${prefix} ${libdir} ${pc} ${WORK_DIR} shared static)
build_with_pkg_config(${pc} ${SOURCE_DIR}/tests/library/OwnNames.cpp ${WORK_DIR}/own-names)
expect_output(${libdir} "0 4464 1 3 1 7 24\n" ${WORK_DIR}/own-names)
file(REMOVE_RECURSE ${WORK_DIR})
