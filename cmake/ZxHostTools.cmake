# SPDX-License-Identifier: Apache-2.0
# The tools for the build machine when the project that adds them with
# add_subdirectory cross-compiles: its build runs them, so they must run
# here, whatever the target. Read by the top CMakeLists.txt in place of the
# rest of it, after project(... LANGUAGES NONE), so that the target's
# compilers are never probed.
#
# Either an installed host package, given by FirmwareTools_DIR (the folder of
# FirmwareToolsConfig.cmake) or ZX_HOST_TOOLS_PREFIX (its install prefix), or
# else this source tree built once more with the build machine's compilers,
# as an external project in <binary dir>/host. Either way the programs are
# the GLOBAL imported executables FirmwareTools::<program>; a custom command
# that names one in DEPENDS, or runs $<TARGET_FILE:...> of one, has the host
# build run first and runs again when the program changes.

set(ZX_HOST_TOOLS_PREFIX "" CACHE PATH
  "Install prefix of the tools built for the build machine, used when the project cross-compiles; empty: FirmwareTools_DIR, else the tools are built for the build machine here")
set(ZX_HOST_C_COMPILER "" CACHE FILEPATH
  "C compiler of the build machine for the tools' host build (empty: CMake's choice, CC not read)")
set(ZX_HOST_CXX_COMPILER "" CACHE FILEPATH
  "C++ compiler of the build machine for the tools' host build (empty: CMake's choice, CXX not read)")
set(ZX_HOST_CMAKE_ARGS "" CACHE STRING
  "More arguments for the configure of the tools' host build (a list, e.g. -DCMAKE_PREFIX_PATH=<host Qt>)")

# A package found under ZX_HOST_TOOLS_PREFIX is remembered in FirmwareTools_DIR
# (find_package's cache entry); a prefix changed or cleared since then drops
# it, so the new prefix is searched, or the host build made, as asked.
if(DEFINED CACHE{_ZX_HOST_TOOLS_FOUND_IN} AND NOT "${_ZX_HOST_TOOLS_FOUND_IN}" STREQUAL "${ZX_HOST_TOOLS_PREFIX}")
  unset(FirmwareTools_DIR CACHE)
  unset(_ZX_HOST_TOOLS_FOUND_IN CACHE)
endif()
if(FirmwareTools_DIR OR ZX_HOST_TOOLS_PREFIX)
  # The package of a host install. Its folder is a folder of the build
  # machine, never re-rooted into the target's CMAKE_FIND_ROOT_PATH.
  find_package(FirmwareTools "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}" CONFIG REQUIRED
    PATHS "${ZX_HOST_TOOLS_PREFIX}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  # The installed programs have the header key they were built with: a key
  # the project asks for must be that one, or its packages would not have it.
  if(DEFINED ZX_PACKAGE_HEADER_KEY)
    if(NOT DEFINED FirmwareTools_PACKAGE_HEADER_KEY)
      message(FATAL_ERROR "ZX_PACKAGE_HEADER_KEY is ${ZX_PACKAGE_HEADER_KEY}, but the firmware tools of "
        "${FirmwareTools_DIR} do not record the header key they were built with: install tools that do, or "
        "leave ZX_PACKAGE_HEADER_KEY unset")
    endif()
    # The number syntax and range the tools' own build checks the key with.
    if(NOT ZX_PACKAGE_HEADER_KEY MATCHES "^(0[xX][0-9A-Fa-f]+|[0-9]+)$")
      message(FATAL_ERROR "ZX_PACKAGE_HEADER_KEY must be a number in 0x0000..0xFFFF, got '${ZX_PACKAGE_HEADER_KEY}'")
    endif()
    math(EXPR _zx_key "${ZX_PACKAGE_HEADER_KEY}")
    if(_zx_key GREATER 65535)
      message(FATAL_ERROR "ZX_PACKAGE_HEADER_KEY must lie in 0x0000..0xFFFF, got ${ZX_PACKAGE_HEADER_KEY}")
    endif()
    math(EXPR _zx_installed_key "${FirmwareTools_PACKAGE_HEADER_KEY}")
    if(NOT _zx_key EQUAL _zx_installed_key)
      message(FATAL_ERROR "ZX_PACKAGE_HEADER_KEY is ${ZX_PACKAGE_HEADER_KEY}, but the firmware tools of "
        "${FirmwareTools_DIR} were built with the header key ${FirmwareTools_PACKAGE_HEADER_KEY}: install tools "
        "built with ZX_PACKAGE_HEADER_KEY=${ZX_PACKAGE_HEADER_KEY}, or leave ZX_PACKAGE_HEADER_KEY unset "
        "(or give ${FirmwareTools_PACKAGE_HEADER_KEY}) to use these")
    endif()
  endif()
  if(ZX_HOST_TOOLS_PREFIX)
    set(_ZX_HOST_TOOLS_FOUND_IN "${ZX_HOST_TOOLS_PREFIX}" CACHE INTERNAL "The prefix FirmwareTools_DIR was found under")
  endif()
  set(ZX_PROGRAMS "${FirmwareTools_PROGRAMS}")
  foreach(_zx_program IN LISTS ZX_PROGRAMS)
    # Made in this folder by the package; the parent's folders see it too.
    set_property(TARGET FirmwareTools::${_zx_program} PROPERTY IMPORTED_GLOBAL TRUE)
  endforeach()
  message(STATUS "Firmware tools for the build machine: the package of ${FirmwareTools_DIR}")
  return()
endif()

# ZX_PROGRAMS, the programs of the host build, as the full build lists them.
set(ZX_PROGRAMS stitch squeezer loupe)
if(NOT DEFINED ZX_BUILD_EMBERWRAP OR ZX_BUILD_EMBERWRAP)
  list(PREPEND ZX_PROGRAMS emberwrap)
endif()

include(ExternalProject)

# The settings that change what the programs write go to the host build as
# they are here (the parent's -D or set() before add_subdirectory), in an
# initial-cache file: values pass untouched, whatever characters they hold.
set(_zx_host_cache "# Written by cmake/ZxHostTools.cmake: the host build's settings.\n")
string(APPEND _zx_host_cache "set(CMAKE_BUILD_TYPE Release CACHE STRING \"\" FORCE)\n")
foreach(_zx_off ZX_BUILD_TESTS ZX_BUILD_BENCHMARKS ZX_BUILD_FUZZERS ZX_SANITIZE ZX_INSTALL)
  string(APPEND _zx_host_cache "set(${_zx_off} OFF CACHE BOOL \"\" FORCE)\n")
endforeach()
get_cmake_property(_zx_names VARIABLES)
get_cmake_property(_zx_cache_names CACHE_VARIABLES)
list(APPEND _zx_names ${_zx_cache_names})
list(REMOVE_DUPLICATES _zx_names)
list(SORT _zx_names)
set(_zx_host_settings "")
foreach(_zx_name IN LISTS _zx_names)
  if(_zx_name MATCHES "^ZX_(PACKAGE_HEADER_KEY|BUILD_EMBERWRAP|DEPOT_[A-Z0-9_]+)$")
    list(APPEND _zx_host_settings ${_zx_name})
  endif()
endforeach()
# _zx_host_cache_entry(<name> <value> <type>): one setting of the host
# build, appended to _zx_host_cache, its name to _zx_host_given. A bracket
# argument takes the value as it stands (a list, quotes, $ and all); its '='
# run is made longer than any "]=...=]" inside.
function(_zx_host_cache_entry name value type)
  set(equals "=")
  while(value MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  string(APPEND _zx_host_cache "set(${name} [${equals}[\n${value}]${equals}] CACHE ${type} \"\" FORCE)\n")
  list(APPEND _zx_host_given ${name})
  set(_zx_host_cache "${_zx_host_cache}" PARENT_SCOPE)
  set(_zx_host_given "${_zx_host_given}" PARENT_SCOPE)
endfunction()

set(_zx_host_given "")
foreach(_zx_name IN LISTS _zx_host_settings)
  set(_zx_type STRING)
  get_property(_zx_cache_type CACHE ${_zx_name} PROPERTY TYPE)
  if(_zx_cache_type MATCHES "^(BOOL|FILEPATH|PATH)$")
    set(_zx_type ${_zx_cache_type})
  endif()
  _zx_host_cache_entry(${_zx_name} "${${_zx_name}}" ${_zx_type})
endforeach()
foreach(_zx_launcher CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(${_zx_launcher})
    _zx_host_cache_entry(${_zx_launcher} "${${_zx_launcher}}" STRING)
  endif()
endforeach()
# The compilers apart: CMake keeps the compiler a build was first configured
# with, and a different one given later makes it drop its whole cache, these
# settings with it, after they were read. So when the compilers given change
# (given, changed or no longer given), the host build starts afresh (its
# cache and CMakeFiles removed, as cmake --fresh does) and takes them all.
set(_zx_host_compilers "")
foreach(_zx_lang C CXX)
  if(ZX_HOST_${_zx_lang}_COMPILER)
    _zx_host_cache_entry(CMAKE_${_zx_lang}_COMPILER "${ZX_HOST_${_zx_lang}_COMPILER}" FILEPATH)
    string(APPEND _zx_host_compilers "${_zx_lang}=${ZX_HOST_${_zx_lang}_COMPILER}\n")
  endif()
endforeach()
# A setting of those kinds that is not given here (never given, or dropped
# with cmake -U, a compiler launcher cleared) is removed from the host
# build's cache, so the host build takes its default again. The names are
# those the tools' own CMake files define, read from them, so the file is the
# same from one configure to the next whatever the host cache holds, and the
# host build is not configured again for nothing.
set(_zx_host_dir "${CMAKE_CURRENT_BINARY_DIR}/host")
set(_zx_host_known CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
foreach(_zx_file CMakeLists.txt cmake/ZxBuildSettings.cmake cmake/ZxDepotSettings.cmake)
  file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/${_zx_file}" _zx_lines
    REGEX "^ *(set|option)\\(ZX_(PACKAGE_HEADER_KEY|BUILD_EMBERWRAP|DEPOT_[A-Z0-9_]+) ")
  foreach(_zx_line IN LISTS _zx_lines)
    string(REGEX REPLACE "^ *(set|option)\\(([A-Z0-9_]+) .*" "\\2" _zx_name "${_zx_line}")
    list(APPEND _zx_host_known ${_zx_name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _zx_host_known)
list(SORT _zx_host_known)
foreach(_zx_name IN LISTS _zx_host_known)
  if(NOT _zx_name IN_LIST _zx_host_given)
    string(APPEND _zx_host_cache "unset(${_zx_name} CACHE)\n")
  endif()
endforeach()
set(_zx_host_cache_file "${CMAKE_CURRENT_BINARY_DIR}/host-settings.cmake")
set(_zx_host_compilers_file "${CMAKE_CURRENT_BINARY_DIR}/host-compilers.txt")
set(_zx_host_compilers_before "")
if(EXISTS "${_zx_host_compilers_file}")
  file(READ "${_zx_host_compilers_file}" _zx_host_compilers_before)
endif()
if(NOT _zx_host_compilers STREQUAL _zx_host_compilers_before)
  file(REMOVE "${_zx_host_dir}/CMakeCache.txt")
  file(REMOVE_RECURSE "${_zx_host_dir}/CMakeFiles")
  file(WRITE "${_zx_host_compilers_file}" "${_zx_host_compilers}")
endif()
# Rewritten only when it changes: the host build is configured again then.
file(WRITE "${_zx_host_cache_file}.new" "${_zx_host_cache}")
configure_file("${_zx_host_cache_file}.new" "${_zx_host_cache_file}" COPYONLY)

get_property(_zx_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
set(_zx_host_config_dir "")
if(_zx_multi_config)
  set(_zx_host_config_dir "/Release")
endif()
set(_zx_host_suffix "")
if(CMAKE_HOST_WIN32)
  set(_zx_host_suffix ".exe")
endif()
set(_zx_host_files "")
foreach(_zx_program IN LISTS ZX_PROGRAMS)
  set(_zx_host_file_${_zx_program}
    "${_zx_host_dir}/${_zx_program}${_zx_host_config_dir}/${_zx_program}${_zx_host_suffix}")
  list(APPEND _zx_host_files "${_zx_host_file_${_zx_program}}")
endforeach()

# The configure runs without the target's compilers and flags that the
# environment may carry; a toolchain file is never handed on.
set(_zx_host_configure "${CMAKE_COMMAND}" -E env --unset=CC --unset=CXX --unset=CFLAGS --unset=CXXFLAGS
  --unset=CPPFLAGS --unset=LDFLAGS --unset=CMAKE_TOOLCHAIN_FILE --unset=CMAKE_BUILD_TYPE
  "${CMAKE_COMMAND}" -G "${CMAKE_GENERATOR}")
if(CMAKE_MAKE_PROGRAM)
  list(APPEND _zx_host_configure "-DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}")
endif()
list(APPEND _zx_host_configure -C "${_zx_host_cache_file}" ${ZX_HOST_CMAKE_ARGS} -S "${CMAKE_CURRENT_SOURCE_DIR}"
  -B "${_zx_host_dir}")
if(CMAKE_GENERATOR MATCHES "Make")
  # A recursive make shares the parent's job slots.
  set(_zx_host_build "$(MAKE)")
else()
  set(_zx_host_build "${CMAKE_COMMAND}" --build "${_zx_host_dir}" --config Release)
endif()

ExternalProject_Add(zx_host_tools
  SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}"
  BINARY_DIR "${_zx_host_dir}"
  PREFIX "${CMAKE_CURRENT_BINARY_DIR}/host-steps"
  CONFIGURE_COMMAND ${_zx_host_configure}
  BUILD_COMMAND ${_zx_host_build}
  # The host build's own dependencies decide what it remakes; a change of a
  # tool's source is seen only if it runs every time.
  BUILD_ALWAYS ON
  # Ninja must know which step makes the programs the custom commands name.
  BUILD_BYPRODUCTS ${_zx_host_files}
  INSTALL_COMMAND ""
  TEST_COMMAND "")
ExternalProject_Add_StepDependencies(zx_host_tools configure "${_zx_host_cache_file}")

foreach(_zx_program IN LISTS ZX_PROGRAMS)
  add_executable(FirmwareTools::${_zx_program} IMPORTED GLOBAL)
  set_target_properties(FirmwareTools::${_zx_program} PROPERTIES IMPORTED_LOCATION "${_zx_host_file_${_zx_program}}")
  # Followed in the imported target's place by whatever depends on it.
  add_dependencies(FirmwareTools::${_zx_program} zx_host_tools)
endforeach()
message(STATUS "Firmware tools for the build machine: built in ${_zx_host_dir}")
