# SPDX-License-Identifier: Apache-2.0
# Install rules: the programs into bin, a man page for each into
# share/man/man1, the README and the internals documents into
# share/doc/firmware-tools. The Debian packages (debian/) split this tree.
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
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${_zx_docdir}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${_zx_docdir}/docs" FILES_MATCHING PATTERN "*.md"
  PATTERN "*.schema.json")

