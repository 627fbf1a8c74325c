# SPDX-License-Identifier: Apache-2.0
# cpack makes no package of a build that embeds the development PKI unless
# that build was configured with ZX_DEPOT_ALLOW_DEV_PKI=ON
# (cmake/ZxCPackChecks.cmake). Each case runs cpack on the build's own
# configuration with the case's two settings over it and one small folder to
# package in place of the install, so a package, where one is made, takes no
# time.
#   cmake -DCPACK=<cpack> -DCONFIG=<build>/CPackConfig.cmake -DDEV_PKI=<ON|OFF> -DWORK=<folder>
#         -P dev_pki_package_check.cmake
# DEV_PKI: whether the configure step found no TLS files of the build's own.
cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/content/README" "a stand-in for the installed files\n")

if(NOT DEV_PKI)
  message("SKIPPED: this build embeds real TLS material; the refusal is for development PKI builds")
  return()
endif()
# The build's own wiring: a build without the real TLS files embeds the
# development PKI, and its cpack configuration says so.
include("${CONFIG}")
if(NOT CPACK_ZX_DEV_PKI)
  message(FATAL_ERROR "${CONFIG} does not say that the build embeds the development PKI")
endif()

# name | development PKI (AS-BUILT: as the build's configuration says) | allowed | packaged
set(_cases
  "dev PKI as built, not allowed|AS-BUILT|OFF|NO"
  "dev PKI, allowed|ON|ON|YES"
  "real TLS files|OFF|OFF|YES")
set(_index 0)
foreach(_row IN LISTS _cases)
  string(REPLACE "|" ";" _case "${_row}")
  list(GET _case 0 _name)
  list(GET _case 1 _dev)
  list(GET _case 2 _allowed)
  list(GET _case 3 _packaged)
  math(EXPR _index "${_index} + 1")
  set(_dir "${WORK}/case${_index}")
  set(_overrides "set(CPACK_ZX_ALLOW_DEV_PKI ${_allowed})\n")
  if(NOT _dev STREQUAL "AS-BUILT")
    string(APPEND _overrides "set(CPACK_ZX_DEV_PKI ${_dev})\n")
  endif()
  file(WRITE "${_dir}/config.cmake"
    "include(\"${CONFIG}\")\n${_overrides}"
    "set(CPACK_INSTALL_CMAKE_PROJECTS \"\")\n"
    "set(CPACK_INSTALLED_DIRECTORIES \"${WORK}/content;.\")\n"
    "set(CPACK_PACKAGE_FILE_NAME \"case\")\n")
  execute_process(COMMAND "${CPACK}" --config "${_dir}/config.cmake" -G TGZ -B "${_dir}/out"
    RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  set(_made NO)
  if(EXISTS "${_dir}/out/case.tar.gz")
    set(_made YES)
  endif()
  if(_packaged)
    if(NOT _result EQUAL 0 OR NOT _made)
      message(FATAL_ERROR "${_name}: cpack should have made the package (status ${_result}):\n${_out}")
    endif()
  else()
    if(_result EQUAL 0 OR _made)
      message(FATAL_ERROR "${_name}: cpack made a package (status ${_result}):\n${_out}")
    endif()
    if(NOT _out MATCHES "embeds the development PKI" OR NOT _out MATCHES "ZX_DEPOT_ALLOW_DEV_PKI=ON")
      message(FATAL_ERROR "${_name}: cpack stopped without saying why:\n${_out}")
    endif()
  endif()
  message(STATUS "${_name}: packaged ${_made}, as it should")
endforeach()
