# SPDX-License-Identifier: Apache-2.0
# A package build (ZX_PACKAGE_BUILD=ON, as debian/rules configures) that
# would embed the development PKI stops at configure, before the PKI is made
# or any build file written, unless ZX_DEPOT_ALLOW_DEV_PKI=ON
# (cmake/ZxDepotSettings.cmake). Each case configures the source tree in a
# folder of its own, with the tests and benchmarks left out.
#   cmake -DSOURCE=<tree> -DGENERATOR=<generator> -DMAKE_PROGRAM=<program> -DCC=<c compiler> -DCXX=<c++ compiler>
#         -DPKI=<the build's dev-pki folder> -DWORK=<folder> -P package_build_check.cmake
cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE "${WORK}")
# Stand-ins for a package's own TLS files: copies of the development PKI's.
foreach(_file client.pem client.key ca.pem ca2.der)
  file(COPY "${PKI}/${_file}" DESTINATION "${WORK}/own-tls")
endforeach()
set(_own_tls
  "-DZX_DEPOT_CLIENT_CERT_PEM=${WORK}/own-tls/client.pem" "-DZX_DEPOT_CLIENT_KEY_PEM=${WORK}/own-tls/client.key"
  "-DZX_DEPOT_CA_CERT_PEM=${WORK}/own-tls/ca.pem" "-DZX_DEPOT_CA_CERT_DER=${WORK}/own-tls/ca2.der")

# name | ZX_PACKAGE_BUILD | ZX_DEPOT_ALLOW_DEV_PKI | TLS files (NONE: the development PKI) | configures
set(_cases
  "package build with the development PKI|ON|OFF|NONE|NO"
  "package build with the development PKI, allowed|ON|ON|NONE|YES"
  "package build with the development PKI, allowed in lower case|ON|yes|NONE|YES"
  "package build with its own TLS files|ON|OFF|OWN|YES"
  "development build with the development PKI|OFF|OFF|NONE|YES")
set(_index 0)
foreach(_row IN LISTS _cases)
  string(REPLACE "|" ";" _case "${_row}")
  list(GET _case 0 _name)
  list(GET _case 1 _package)
  list(GET _case 2 _allowed)
  list(GET _case 3 _tls)
  list(GET _case 4 _configures)
  math(EXPR _index "${_index} + 1")
  set(_dir "${WORK}/case${_index}")
  set(_args -DZX_PACKAGE_BUILD=${_package} -DZX_DEPOT_ALLOW_DEV_PKI=${_allowed})
  if(_tls STREQUAL "OWN")
    list(APPEND _args ${_own_tls})
  endif()
  if(_configures)
    # The PKI the tests use is made at every configure that goes on; a copy
    # saves making it anew.
    file(COPY "${PKI}/" DESTINATION "${_dir}/dev-pki")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${_dir}" -G "${GENERATOR}"
      "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_CXX_COMPILER=${CXX}"
      -DZX_BUILD_TESTS=OFF -DZX_BUILD_BENCHMARKS=OFF ${_args}
    RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(_configures)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "${_name}: configure should have gone on (status ${_result}):\n${_out}")
    endif()
    if(_tls STREQUAL "NONE" AND NOT _out MATCHES "This build embeds the development PKI")
      message(FATAL_ERROR "${_name}: configure did not warn of the development PKI:\n${_out}")
    endif()
    if(_tls STREQUAL "OWN" AND _out MATCHES "development PKI")
      message(FATAL_ERROR "${_name}: configure speaks of the development PKI:\n${_out}")
    endif()
  else()
    if(_result EQUAL 0)
      message(FATAL_ERROR "${_name}: configure went on:\n${_out}")
    endif()
    string(REGEX REPLACE "[ \n]+" " " _said "${_out}")
    foreach(_words "This package build would embed the development PKI" "no package is made of it"
                   "ZX_DEPOT_CLIENT_CERT_PEM" "ZX_DEPOT_CA_CERT_DER" "ZX_DEPOT_ALLOW_DEV_PKI=ON")
      string(FIND "${_said}" "${_words}" _at)
      if(_at LESS 0)
        message(FATAL_ERROR "${_name}: configure stopped without saying '${_words}':\n${_out}")
      endif()
    endforeach()
    # Stopped before the PKI was made and before any build file was written.
    foreach(_made dev-pki Makefile build.ninja)
      if(EXISTS "${_dir}/${_made}")
        message(FATAL_ERROR "${_name}: configure stopped too late: ${_dir}/${_made} was made")
      endif()
    endforeach()
  endif()
  message(STATUS "${_name}: configures ${_configures}, as it should")
endforeach()
