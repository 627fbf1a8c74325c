# SPDX-License-Identifier: Apache-2.0
# Install rules and the Debian package: the programs into bin, a man page for
# each into share/man/man1, the README and the internals documents into
# share/doc/firmware-tools, the CMake package into lib/cmake/FirmwareTools.
#
#   cmake --install build --prefix <folder>
#   (cd build && cpack -G DEB)
#
# Added to another project with add_subdirectory, the tools install nothing
# unless that project sets ZX_INSTALL, and they never set its folders.

option(ZX_INSTALL "Install the programs, their man pages and the documents" ${ZX_TOP_LEVEL})
if(NOT ZX_INSTALL)
  return()
endif()

set(ZX_PACKAGE_NAME "firmware-tools")
if(ZX_TOP_LEVEL)
  # Debian keeps a package's documents under its own name.
  set(CMAKE_INSTALL_DOCDIR "share/doc/${ZX_PACKAGE_NAME}" CACHE PATH "Documentation folder (DATAROOTDIR/doc/<package>)")
endif()
include(GNUInstallDirs)
set(_zx_docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZX_PACKAGE_NAME}")
if(ZX_TOP_LEVEL)
  set(_zx_docdir "${CMAKE_INSTALL_DOCDIR}")
endif()

set(_zx_programs ${ZX_PROGRAMS})
# emberwrap in an export set of its own, as it may be installed apart from
# the other three (a package of its own): the package's config file takes it
# where it is installed.
install(TARGETS zx_stitch zx_squeezer zx_loupe EXPORT FirmwareToolsTargets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(ZX_BUILD_EMBERWRAP)
  install(TARGETS zx_emberwrap EXPORT FirmwareToolsEmberwrapTargets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
# The pages carry the version of project().
foreach(_zx_program IN LISTS _zx_programs)
  configure_file("${PROJECT_SOURCE_DIR}/man/${_zx_program}.1.in" "${PROJECT_BINARY_DIR}/man/${_zx_program}.1" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/man/${_zx_program}.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${_zx_docdir}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${_zx_docdir}/docs" FILES_MATCHING PATTERN "*.md"
  PATTERN "*.schema.json")

# The CMake package FirmwareTools: the installed programs as imported
# targets FirmwareTools::<program> (FirmwareToolsTargets.cmake, and
# FirmwareToolsEmberwrapTargets.cmake for emberwrap; executables only: a
# project that uses them needs neither the tools' libraries, nor a compiler,
# nor Qt), the build helpers, and a version file by which any 1.x satisfies
# a request for 1.0 and 2.0 does not.
include(CMakePackageConfigHelpers)
set(_zx_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/FirmwareTools")
install(EXPORT FirmwareToolsTargets NAMESPACE FirmwareTools:: DESTINATION "${_zx_cmake_dir}")
if(ZX_BUILD_EMBERWRAP)
  install(EXPORT FirmwareToolsEmberwrapTargets NAMESPACE FirmwareTools:: DESTINATION "${_zx_cmake_dir}")
endif()
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/FirmwareToolsConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/cmake/FirmwareToolsConfig.cmake" INSTALL_DESTINATION "${_zx_cmake_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/cmake/FirmwareToolsConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${PROJECT_BINARY_DIR}/cmake/FirmwareToolsConfig.cmake"
  "${PROJECT_BINARY_DIR}/cmake/FirmwareToolsConfigVersion.cmake"
  "${PROJECT_SOURCE_DIR}/cmake/FirmwareToolsHelpers.cmake" DESTINATION "${_zx_cmake_dir}")

if(NOT ZX_TOP_LEVEL)
  return()
endif()

set(ZX_PACKAGE_MAINTAINER "Firmware tools team <firmware-tools@example.com>" CACHE STRING
  "Maintainer written into the Debian package (name <address>)")

set(CPACK_PACKAGE_NAME "${ZX_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ZX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware image tools: package, link, compress and inspect loader images")
set(_zx_description
  "Console programs that a firmware build runs to turn raw images into the files
a device's loader expects, and to check them.")
if(ZX_BUILD_EMBERWRAP)
  string(APPEND _zx_description "
emberwrap joins an ember bootloader image and a version-info file into one
version-info package with scrambled, CRC-checked headers.")
endif()
string(APPEND _zx_description "
stitch links bank images behind a table of CRC-checked bank headers.
squeezer compresses one image as a single LZ4-HC block, optionally primed
with a dictionary. loupe checks and unpacks any file the tools write.")
set(CPACK_PACKAGE_DESCRIPTION "${_zx_description}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Run-time dependencies from the programs' own libraries (dpkg-shlibdeps).
# Without the tool CPack would make a package that depends on nothing, so
# packaging stops instead (CPackConfig.cmake reads the project config file).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A build that embeds the development PKI is packaged only when allowed
# (cmake/ZxDepotSettings.cmake); ZxCPackChecks.cmake reads these two.
set(CPACK_ZX_DEV_PKI "${ZX_DEPOT_DEV_PKI_EMBEDDED}")
set(CPACK_ZX_ALLOW_DEV_PKI "${ZX_DEPOT_ALLOW_DEV_PKI}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/ZxCPackChecks.cmake")
set(CPACK_STRIP_FILES ON)
include(CPack)

# cpack refuses a build that embeds the development PKI unless allowed
# (tests/dev_pki_package_check.cmake).
if(ZX_BUILD_TESTS AND ZX_BUILD_EMBERWRAP)
  add_test(NAME cpack_dev_pki_refused
    COMMAND "${CMAKE_COMMAND}" -DCPACK=${CMAKE_CPACK_COMMAND} -DCONFIG=${PROJECT_BINARY_DIR}/CPackConfig.cmake
      -DDEV_PKI=${ZX_DEPOT_DEV_PKI_EMBEDDED} -DWORK=${PROJECT_BINARY_DIR}/tests/cpack_dev_pki_refused
      -P "${PROJECT_SOURCE_DIR}/tests/dev_pki_package_check.cmake")
  set_tests_properties(cpack_dev_pki_refused PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
endif()
