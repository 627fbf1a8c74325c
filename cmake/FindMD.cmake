# SPDX-License-Identifier: Apache-2.0
# Finds libmd, the message-digest library every Debian system carries, and
# makes the imported target MD::md.
#
# Set MD_INCLUDE_DIR and MD_LIBRARY to use a particular build.

if(NOT MD_INCLUDE_DIR OR NOT MD_LIBRARY)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_MD QUIET libmd)
  endif()
endif()

find_path(MD_INCLUDE_DIR sha2.h HINTS ${PC_MD_INCLUDEDIR} ${PC_MD_INCLUDE_DIRS})
find_library(MD_LIBRARY NAMES md HINTS ${PC_MD_LIBDIR} ${PC_MD_LIBRARY_DIRS})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MD REQUIRED_VARS MD_LIBRARY MD_INCLUDE_DIR VERSION_VAR PC_MD_VERSION)

if(MD_FOUND AND NOT TARGET MD::md)
  add_library(MD::md UNKNOWN IMPORTED)
  set_target_properties(MD::md PROPERTIES
    IMPORTED_LOCATION "${MD_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${MD_INCLUDE_DIR}")
endif()
mark_as_advanced(MD_INCLUDE_DIR MD_LIBRARY)
