# SPDX-License-Identifier: Apache-2.0
# Install rules: the programs into bin, a man page for each into
# share/man/man1, the README and the internals documents into
# share/doc/firmware-tools, the CMake package into share/cmake/FirmwareTools.
# The Debian packages (debian/) split this tree.
#
#   cmake --install build --prefix <folder>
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
# Its files name programs only, by the same paths on every architecture, so
# they live under share/: a project that enables no language (and so has no
# library architecture) finds them there in a multiarch /usr too.
include(CMakePackageConfigHelpers)
set(_zx_cmake_dir "${CMAKE_INSTALL_DATADIR}/cmake/FirmwareTools")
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

