# SPDX-License-Identifier: Apache-2.0
# Finds the lz4 library and makes the imported target LZ4::lz4.
#
# Set LZ4_INCLUDE_DIR and LZ4_LIBRARY to use a particular build (a static one
# for a cross-build, say); otherwise pkg-config's liblz4 entry guides the
# search when pkg-config is there, and the usual folders are searched when it
# is not.
if(NOT LZ4_INCLUDE_DIR OR NOT LZ4_LIBRARY)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_LZ4 QUIET liblz4)
  endif()
endif()

find_path(LZ4_INCLUDE_DIR lz4hc.h HINTS ${PC_LZ4_INCLUDEDIR} ${PC_LZ4_INCLUDE_DIRS}
  DOC "Folder holding lz4.h and lz4hc.h")
find_library(LZ4_LIBRARY NAMES lz4 liblz4 HINTS ${PC_LZ4_LIBDIR} ${PC_LZ4_LIBRARY_DIRS}
  DOC "The lz4 library (shared or static)")

if(LZ4_INCLUDE_DIR AND EXISTS "${LZ4_INCLUDE_DIR}/lz4.h")
  file(STRINGS "${LZ4_INCLUDE_DIR}/lz4.h" _lz4_version_lines REGEX "^#define LZ4_VERSION_(MAJOR|MINOR|RELEASE) ")
  foreach(_lz4_part MAJOR MINOR RELEASE)
    string(REGEX REPLACE ".*#define LZ4_VERSION_${_lz4_part} +([0-9]+).*" "\\1" _lz4_${_lz4_part} "${_lz4_version_lines}")
  endforeach()
  set(LZ4_VERSION "${_lz4_MAJOR}.${_lz4_MINOR}.${_lz4_RELEASE}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LZ4 REQUIRED_VARS LZ4_LIBRARY LZ4_INCLUDE_DIR VERSION_VAR LZ4_VERSION)

if(LZ4_FOUND AND NOT TARGET LZ4::lz4)
  add_library(LZ4::lz4 UNKNOWN IMPORTED)
  set_target_properties(LZ4::lz4 PROPERTIES
    IMPORTED_LOCATION "${LZ4_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LZ4_INCLUDE_DIR}")
endif()
mark_as_advanced(LZ4_INCLUDE_DIR LZ4_LIBRARY)
