# The Debian packages, made by CPack (scripts/package): one for each install component. The
# component "programs" is the package "vindral" (or "vindral-decode" from a decoder-only build),
# whose programs hold the decoder linked in; "Library" is the shared library's package, named
# after its SONAME; "Development" is the package a build against it needs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vindral)
set(CPACK_PACKAGE_VENDOR "The Vindral developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs Library Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Vindral developers <vindral-developers@example.org>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries each package's binaries need, found by dpkg-shlibdeps in the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION graphics)
# A decoder-only build makes a package of its own name; as both hold vindral-decode, one takes
# the other's place.
if(VINDRAL_UI)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME vindral)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONFLICTS vindral-decode)
  # The window's icon is drawn by Qt's SVG plugin, which no program links to.
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS libqt6svg6)
  set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
      "viewer for 360-degree panorama photographs
Vindral shows 360-degree panorama photographs stored as JPEG files, dropped on
its window or named on its command line, as an endless scrolling strip or as a
turning panorama view shaped by speed, angle and stretch sliders. Its JPEG
decoder is its own.
.
The package also holds vindral-decode, the viewer's decoder on the command
line: JPEG to BMP, PNG, PPM or PGM exactly as the viewer shows a file, and the
facts of a file's header (frame, JFIF, EXIF, ICC, XMP and the panorama fields
of a 360-degree photo).")
else()
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME vindral-decode)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONFLICTS vindral)
  set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
      "JPEG decoder of the Vindral panorama viewer
vindral-decode decodes JPEG files into BMP, PNG, PPM or PGM files exactly as
the Vindral panorama viewer shows them, and tells the facts of a file's header
(frame, JFIF, EXIF, ICC, XMP and the panorama fields of a 360-degree photo).")
endif()

# What both library packages say of the decoder.
set(library_about
    "Vindral's JPEG decoder reads baseline, extended sequential and progressive
Huffman-coded JPEG files and gives their pixels as top-down rows of 8-bit grey
or RGB, exactly as the Vindral panorama viewer shows them, or colour-mapped to
16 or 256 colours; and the facts of a file's header.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvindral-jpeg${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file (of the one package with a shared library): a program built against this
# version takes any later one of the same SONAME. The loader's cache is renewed by dpkg's ldconfig
# trigger, set once CPack has made the package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/LdconfigTrigger.cmake)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "JPEG decoder of the Vindral panorama viewer, shared library
${library_about}
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvindral-jpeg-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} (= ${CPACK_PACKAGE_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "JPEG decoder of the Vindral panorama viewer, development files
${library_about}
.
This package holds what a program built against it needs: the header
vindral/jpeg.h, the static library, the CMake package (Vindral::jpeg) and the
pkg-config file (vindral-jpeg).")

include(CPack)
