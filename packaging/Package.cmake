# The Debian package, made by CPack (scripts/package). Each install component becomes a package:
# today the one component "programs" is the package "vindral" (or "vindral-decode" from a
# decoder-only build). A development part is one more
# component, with its name and summary here and a dependency on "vindral (= version)".
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vindral)
set(CPACK_PACKAGE_VENDOR "The Vindral developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Vindral developers <vindral-developers@example.org>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs need, found by dpkg-shlibdeps in the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION graphics)
# A decoder-only build makes a package of its own name.
if(VINDRAL_UI)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME vindral)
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
line: JPEG to BMP exactly as the viewer shows a file, and the facts of a file's
header (frame, JFIF, EXIF, ICC, XMP and the panorama fields of a 360-degree
photo).")
else()
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME vindral-decode)
  set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
      "JPEG decoder of the Vindral panorama viewer
vindral-decode decodes JPEG files into BMP files exactly as the Vindral
panorama viewer shows them, and tells the facts of a file's header (frame,
JFIF, EXIF, ICC, XMP and the panorama fields of a 360-degree photo).")
endif()

include(CPack)
