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
    math(EXPR _zx_key "${ZX_PACKAGE_HEADER_KEY}")
    math(EXPR _zx_installed_key "${FirmwareTools_PACKAGE_HEADER_KEY}")
    if(NOT _zx_key EQUAL _zx_installed_key)
      message(FATAL_ERROR "ZX_PACKAGE_HEADER_KEY is ${ZX_PACKAGE_HEADER_KEY}, but the firmware tools of "
        "${FirmwareTools_DIR} were built with the header key ${FirmwareTools_PACKAGE_HEADER_KEY}: install tools "
        "built with ZX_PACKAGE_HEADER_KEY=${ZX_PACKAGE_HEADER_KEY}, or leave ZX_PACKAGE_HEADER_KEY unset "
        "(or give ${FirmwareTools_PACKAGE_HEADER_KEY}) to use these")
    endif()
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
set(_zx_host_compilers "")
if(ZX_HOST_C_COMPILER)
  list(APPEND _zx_host_compilers "CMAKE_C_COMPILER=${ZX_HOST_C_COMPILER}")
endif()
if(ZX_HOST_CXX_COMPILER)
  list(APPEND _zx_host_compilers "CMAKE_CXX_COMPILER=${ZX_HOST_CXX_COMPILER}")
endif()
foreach(_zx_launcher CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(${_zx_launcher})
    list(APPEND _zx_host_compilers "${_zx_launcher}=${${_zx_launcher}}")
  endif()
endforeach()
foreach(_zx_entry IN LISTS _zx_host_settings _zx_host_compilers)
  set(_zx_type STRING)
  if(_zx_entry MATCHES "^([A-Z0-9_]+)=(.*)$")
    set(_zx_name "${CMAKE_MATCH_1}")
    set(_zx_value "${CMAKE_MATCH_2}")
  else()
    set(_zx_name "${_zx_entry}")
    set(_zx_value "${${_zx_entry}}")
    get_property(_zx_cache_type CACHE ${_zx_name} PROPERTY TYPE)
    if(_zx_cache_type MATCHES "^(BOOL|FILEPATH|PATH)$")
      set(_zx_type ${_zx_cache_type})
    endif()
  endif()
  # A bracket argument takes the value as it stands; its '=' run is made
  # longer than any "]=...=]" inside.
  set(_zx_equals "=")
  while(_zx_value MATCHES "]${_zx_equals}]")
    string(APPEND _zx_equals "=")
  endwhile()
  string(APPEND _zx_host_cache
    "set(${_zx_name} [${_zx_equals}[\n${_zx_value}]${_zx_equals}] CACHE ${_zx_type} \"\" FORCE)\n")
endforeach()
# A setting of those kinds that the host build's cache holds but that is no
# longer given here (dropped with cmake -U, a compiler launcher cleared) is
# removed from that cache, so the host build takes its default again. Once
# the host build has been configured, its cache holds the names it defines
# itself, given or not: the list stays the same from one configure to the
# next, and the host build is not configured again for nothing.
set(_zx_host_dir "${CMAKE_CURRENT_BINARY_DIR}/host")
set(_zx_host_given "")
foreach(_zx_entry IN LISTS _zx_host_settings _zx_host_compilers)
  string(REGEX REPLACE "=.*" "" _zx_name "${_zx_entry}")
  list(APPEND _zx_host_given ${_zx_name})
endforeach()
if(EXISTS "${_zx_host_dir}/CMakeCache.txt")
  file(STRINGS "${_zx_host_dir}/CMakeCache.txt" _zx_host_entries REGEX "^[A-Z0-9_]+:[A-Z]+=")
  foreach(_zx_entry IN LISTS _zx_host_entries)
    string(REGEX REPLACE ":.*" "" _zx_name "${_zx_entry}")
    if(_zx_name MATCHES "^(ZX_(PACKAGE_HEADER_KEY|BUILD_EMBERWRAP|DEPOT_[A-Z0-9_]+)|CMAKE_(C|CXX)_COMPILER_LAUNCHER)$"
        AND NOT _zx_name IN_LIST _zx_host_given)
      string(APPEND _zx_host_cache "unset(${_zx_name} CACHE)\n")
    endif()
  endforeach()
endif()
# A compiler once given and now not: CMake keeps the compiler a build was
# first configured with, so the host build starts afresh (its cache and
# CMakeFiles removed, as cmake --fresh does) to find its own.
set(_zx_host_cache_file "${CMAKE_CURRENT_BINARY_DIR}/host-settings.cmake")
if(EXISTS "${_zx_host_cache_file}")
  foreach(_zx_lang C CXX)
    file(STRINGS "${_zx_host_cache_file}" _zx_given_before REGEX "^set\\(CMAKE_${_zx_lang}_COMPILER ")
    if(_zx_given_before AND NOT "CMAKE_${_zx_lang}_COMPILER" IN_LIST _zx_host_given)
      file(REMOVE "${_zx_host_dir}/CMakeCache.txt")
      file(REMOVE_RECURSE "${_zx_host_dir}/CMakeFiles")
    endif()
  endforeach()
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
