# Install rules and the Debian package: the programs into bin, a man page for
# each into share/man/man1, the README and the internals documents into
# share/doc/firmware-tools.
#
#   cmake --install build --prefix <folder>
#   (cd build && cpack -G DEB)

set(ZX_PACKAGE_NAME "firmware-tools")
# Debian keeps a package's documents under its own name.
set(CMAKE_INSTALL_DOCDIR "share/doc/${ZX_PACKAGE_NAME}" CACHE PATH "Documentation folder (DATAROOTDIR/doc/<package>)")
include(GNUInstallDirs)

set(_zx_programs stitch squeezer loupe)
if(ZX_BUILD_EMBERWRAP)
  list(PREPEND _zx_programs emberwrap)
endif()
install(TARGETS ${_zx_programs} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The pages carry the version of project().
foreach(_zx_program IN LISTS _zx_programs)
  configure_file("${PROJECT_SOURCE_DIR}/man/${_zx_program}.1.in" "${PROJECT_BINARY_DIR}/man/${_zx_program}.1" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/man/${_zx_program}.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs" FILES_MATCHING PATTERN "*.md")

if(NOT ZX_TOP_LEVEL)
  return()
endif()

set(ZX_PACKAGE_MAINTAINER "Firmware tools team <firmware-tools@example.com>" CACHE STRING
  "Maintainer written into the Debian package (name <address>)")

set(CPACK_PACKAGE_NAME "${ZX_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ZX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware image tools: package, link, compress and inspect loader images")
set(CPACK_PACKAGE_DESCRIPTION
  "Console programs that a firmware build runs to turn raw images into what a device's loader expects.
emberwrap joins an ember bootloader image and a version-info file into one version-info package with
scrambled, CRC-checked headers. stitch links bank images behind a table of CRC-checked bank headers.
squeezer compresses one image as a single LZ4-HC block, optionally primed with a dictionary. loupe
checks and unpacks any file the three write.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Run-time dependencies from the programs' own libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
