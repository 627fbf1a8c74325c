# SPDX-License-Identifier: Apache-2.0
# Build settings shared by the programs, turned into one generated header
# (zx_build_config.h) that any target reads by linking zx_build_config.

set(ZX_PACKAGE_HEADER_KEY "0xA55A" CACHE STRING
  "16-bit key that scrambles the headers of emberwrap's version-info packages (0x0000-0xFFFF). \
Packages are readable only by a loader built with the same key.")

zx_parse_u16(ZX_PACKAGE_HEADER_KEY)

set(_zx_generated "${PROJECT_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/zx_build_config.h.in" "${_zx_generated}/zx_build_config.h" @ONLY)

add_library(zx_build_config INTERFACE)
target_include_directories(zx_build_config INTERFACE "${_zx_generated}")
