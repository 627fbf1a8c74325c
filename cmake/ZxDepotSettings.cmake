# SPDX-License-Identifier: Apache-2.0
# Settings of the depot client. Paths, resource names and the API credentials
# are stored in the binary only enciphered, by the build tool
# zx_depot_scramble (depot/), which also scrambles the TLS material into Qt
# resources and writes the one settings header, zx_depot_config.h.

set(ZX_DEPOT_BASE_URL "https://depot.example.com" CACHE STRING
  "Base URL of the firmware depot (https); request paths are appended to it without a separator")
set(ZX_DEPOT_TIME_PATH "/api/v1/time" CACHE STRING "Depot path of the server-time query")
set(ZX_DEPOT_FILE_LIST_PATH "/api/v1/files" CACHE STRING "Depot path of the file-list query")
set(ZX_DEPOT_DOWNLOAD_PATH "/download/" CACHE STRING "Depot path prefix of file downloads (the entry's link follows)")
set(ZX_DEPOT_API_KEY "ABCD-0000AAAA-1111BBBB-WXYZ" CACHE STRING
  "Depot API key: groups of 4, 8, 8 and 4 letters or digits joined by '-'. The default is a placeholder.")
set(ZX_DEPOT_API_SECRET "0123456789abcdef" CACHE STRING
  "Depot API secret, 16 letters or digits. The default is a placeholder.")
set(ZX_DEPOT_CUSTOMER_ID "6F9619FF-8B86-D011-B42D-00C04FC964FF" CACHE STRING
  "Customer identifier (upper-case GUID) the depot knows; enters only the file-list request digest")
set(ZX_DEPOT_CIPHER_KEY "0x3C7E" CACHE STRING
  "16-bit key (and address) that enciphers the depot paths, credentials, resource names and TLS material in the binary")
set(ZX_DEPOT_CLIENT_CERT_PEM "" CACHE FILEPATH "Client certificate (PEM); empty: a throwaway development PKI is made")
set(ZX_DEPOT_CLIENT_KEY_PEM "" CACHE FILEPATH "Client RSA private key (PEM, no pass phrase); empty: development PKI")
set(ZX_DEPOT_CA_CERT_PEM "" CACHE FILEPATH "First CA certificate the server must chain to (PEM); empty: development PKI")
set(ZX_DEPOT_CA_CERT_DER "" CACHE FILEPATH "Second CA certificate the server may chain to (DER); empty: development PKI")

set(ZX_DEPOT_RES_CLIENT_CERT ":/depot/tls/client_cert" CACHE STRING "Resource name of the scrambled client certificate")
set(ZX_DEPOT_RES_CLIENT_KEY ":/depot/tls/client_key" CACHE STRING "Resource name of the scrambled client key")
set(ZX_DEPOT_RES_CA_PEM ":/depot/tls/ca_pem" CACHE STRING "Resource name of the scrambled PEM CA certificate")
set(ZX_DEPOT_RES_CA_DER ":/depot/tls/ca_der" CACHE STRING "Resource name of the scrambled DER CA certificate")
mark_as_advanced(ZX_DEPOT_RES_CLIENT_CERT ZX_DEPOT_RES_CLIENT_KEY ZX_DEPOT_RES_CA_PEM ZX_DEPOT_RES_CA_DER)

set(ZX_DEPOT_INACTIVITY_TIMEOUT "60" CACHE STRING
  "Seconds a depot request may go without moving a byte before it ends as cancelled (1 to 86400)")
set(ZX_DEPOT_MAX_REPLY_SIZE "16777216" CACHE STRING
  "Largest depot reply, in bytes, the client keeps; downloads are bounded by their entry's size instead")
if(NOT ZX_DEPOT_INACTIVITY_TIMEOUT MATCHES "^[0-9]+$" OR ZX_DEPOT_INACTIVITY_TIMEOUT LESS 1
   OR ZX_DEPOT_INACTIVITY_TIMEOUT GREATER 86400)
  message(FATAL_ERROR "ZX_DEPOT_INACTIVITY_TIMEOUT must be a number of seconds in 1..86400, got ${ZX_DEPOT_INACTIVITY_TIMEOUT}")
endif()
if(NOT ZX_DEPOT_MAX_REPLY_SIZE MATCHES "^[0-9]+$" OR ZX_DEPOT_MAX_REPLY_SIZE LESS 1024)
  message(FATAL_ERROR "ZX_DEPOT_MAX_REPLY_SIZE must be a number of bytes, at least 1024, got ${ZX_DEPOT_MAX_REPLY_SIZE}")
endif()

# Bounds on what the depot controls besides the body: a request's whole time,
# the response header, and a download's size.
set(ZX_DEPOT_DOWNLOAD_TIMEOUT "600" CACHE STRING
  "Seconds a download may take in all from its sending, on top of the inactivity limit (1 to 86400)")
set(ZX_DEPOT_REQUEST_TIMEOUT "120" CACHE STRING
  "Seconds any other depot request may take in all from its sending, on top of the inactivity limit (1 to 86400)")
set(ZX_DEPOT_MAX_HEADER_LINE "65536" CACHE STRING
  "Largest response header line, in bytes, the client accepts (1024 to 16777216)")
set(ZX_DEPOT_MAX_HEADER_SIZE "262144" CACHE STRING
  "Largest response header block, in bytes, the client accepts (ZX_DEPOT_MAX_HEADER_LINE to 67108864)")
set(ZX_DEPOT_MAX_DOWNLOAD_SIZE "268435456" CACHE STRING
  "Largest download, in bytes; an entry whose size is larger is refused before any request (1024 to 2147483647)")
foreach(_zx_setting DOWNLOAD_TIMEOUT REQUEST_TIMEOUT)
  if(NOT ZX_DEPOT_${_zx_setting} MATCHES "^[0-9]+$" OR ZX_DEPOT_${_zx_setting} LESS 1
     OR ZX_DEPOT_${_zx_setting} GREATER 86400)
    message(FATAL_ERROR "ZX_DEPOT_${_zx_setting} must be a number of seconds in 1..86400, got ${ZX_DEPOT_${_zx_setting}}")
  endif()
endforeach()
if(NOT ZX_DEPOT_MAX_HEADER_LINE MATCHES "^[0-9]+$" OR ZX_DEPOT_MAX_HEADER_LINE LESS 1024
   OR ZX_DEPOT_MAX_HEADER_LINE GREATER 16777216)
  message(FATAL_ERROR "ZX_DEPOT_MAX_HEADER_LINE must be a number of bytes in 1024..16777216, got ${ZX_DEPOT_MAX_HEADER_LINE}")
endif()
if(NOT ZX_DEPOT_MAX_HEADER_SIZE MATCHES "^[0-9]+$" OR ZX_DEPOT_MAX_HEADER_SIZE LESS ZX_DEPOT_MAX_HEADER_LINE
   OR ZX_DEPOT_MAX_HEADER_SIZE GREATER 67108864)
  message(FATAL_ERROR "ZX_DEPOT_MAX_HEADER_SIZE must be a number of bytes in "
    "ZX_DEPOT_MAX_HEADER_LINE (${ZX_DEPOT_MAX_HEADER_LINE})..67108864, got ${ZX_DEPOT_MAX_HEADER_SIZE}")
endif()
# At most ten digits before the comparison, so no overlong number reaches it;
# an entry's size is a 32-bit signed number, hence the upper end.
if(NOT ZX_DEPOT_MAX_DOWNLOAD_SIZE MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$" OR ZX_DEPOT_MAX_DOWNLOAD_SIZE LESS 1024
   OR ZX_DEPOT_MAX_DOWNLOAD_SIZE GREATER 2147483647)
  message(FATAL_ERROR "ZX_DEPOT_MAX_DOWNLOAD_SIZE must be a number of bytes in 1024..2147483647, got ${ZX_DEPOT_MAX_DOWNLOAD_SIZE}")
endif()

# The two settings written as C string literals, and the enciphered ones,
# must stay on their line of the settings file.
if(NOT ZX_DEPOT_BASE_URL MATCHES "^https://[A-Za-z0-9._~:/?#@!$&'()*+,;=%-]+$")
  message(FATAL_ERROR "ZX_DEPOT_BASE_URL must be an https URL without quotes, spaces or backslashes, got ${ZX_DEPOT_BASE_URL}")
endif()
if(NOT ZX_DEPOT_CUSTOMER_ID MATCHES "^[0-9A-Fa-f-]+$")
  message(FATAL_ERROR "ZX_DEPOT_CUSTOMER_ID must be a GUID (hexadecimal digits and '-'), got ${ZX_DEPOT_CUSTOMER_ID}")
endif()
foreach(_zx_setting TIME_PATH FILE_LIST_PATH DOWNLOAD_PATH API_KEY API_SECRET
                    RES_CLIENT_CERT RES_CLIENT_KEY RES_CA_PEM RES_CA_DER)
  if(ZX_DEPOT_${_zx_setting} MATCHES "[
]")
    message(FATAL_ERROR "ZX_DEPOT_${_zx_setting} must be one line")
  endif()
endforeach()

zx_parse_u16(ZX_DEPOT_CIPHER_KEY)

# The folder of the development PKI, made below when missing.
set(ZX_DEV_PKI_DIR "${PROJECT_BINARY_DIR}/dev-pki")
# All four TLS files, or none: a build given some would present or trust
# development material beside the real one.
set(_zx_tls_given "")
foreach(_zx_name CLIENT_CERT_PEM CLIENT_KEY_PEM CA_CERT_PEM CA_CERT_DER)
  if(ZX_DEPOT_${_zx_name})
    list(APPEND _zx_tls_given ZX_DEPOT_${_zx_name})
  endif()
endforeach()
list(LENGTH _zx_tls_given _zx_tls_count)
if(_zx_tls_count GREATER 0 AND _zx_tls_count LESS 4)
  message(FATAL_ERROR "Give all four of ZX_DEPOT_CLIENT_CERT_PEM, ZX_DEPOT_CLIENT_KEY_PEM, ZX_DEPOT_CA_CERT_PEM and "
    "ZX_DEPOT_CA_CERT_DER, or none for the development PKI; given: ${_zx_tls_given}")
endif()
# A build with none of them embeds the development PKI, whose CA private key
# lies in the build folder: anyone with that folder can make a depot the
# program trusts. Such a build says so at every configure. A package build
# (ZX_PACKAGE_BUILD, which debian/rules sets) of it stops here, before the
# PKI is made and anything compiles, unless ZX_DEPOT_ALLOW_DEV_PKI is ON: a
# trial package that must never ship.
set(ZX_DEPOT_ALLOW_DEV_PKI OFF CACHE BOOL
  "Allow a package build (ZX_PACKAGE_BUILD) that embeds the development PKI; for trial packages only")
# CMake's booleans, in any case; anything else (a path, a typo) is refused
# rather than read as OFF or ON.
string(TOUPPER "${ZX_DEPOT_ALLOW_DEV_PKI}" _zx_allow_dev_pki)
if(NOT _zx_allow_dev_pki MATCHES "^(ON|OFF|TRUE|FALSE|YES|NO|Y|N|1|0)$")
  message(FATAL_ERROR "ZX_DEPOT_ALLOW_DEV_PKI must be ON or OFF, got ${ZX_DEPOT_ALLOW_DEV_PKI}")
endif()
option(ZX_PACKAGE_BUILD "This build is made into packages (debian/rules sets it): it stops at configure \
if it would embed the development PKI, unless ZX_DEPOT_ALLOW_DEV_PKI is ON" OFF)
set(ZX_DEPOT_DEV_PKI_EMBEDDED OFF)
if(_zx_tls_count EQUAL 0)
  set(ZX_DEPOT_DEV_PKI_EMBEDDED ON)
  if(ZX_PACKAGE_BUILD AND NOT ZX_DEPOT_ALLOW_DEV_PKI)
    message(FATAL_ERROR "This package build would embed the development PKI, whose CA private key lies in its "
      "build folder: no package is made of it. Give the real TLS files (ZX_DEPOT_CLIENT_CERT_PEM, "
      "ZX_DEPOT_CLIENT_KEY_PEM, ZX_DEPOT_CA_CERT_PEM, ZX_DEPOT_CA_CERT_DER), or ZX_DEPOT_ALLOW_DEV_PKI=ON "
      "for a trial package that must never ship.")
  endif()
  if(ZX_PACKAGE_BUILD)
    set(_zx_package_note "ZX_DEPOT_ALLOW_DEV_PKI is ON: this package build is a trial that must never ship.")
  else()
    set(_zx_package_note "A package build of it (ZX_PACKAGE_BUILD) stops unless ZX_DEPOT_ALLOW_DEV_PKI=ON.")
  endif()
  message(WARNING "This build embeds the development PKI of ${ZX_DEV_PKI_DIR} (its CA private key lies there): "
    "emberwrap trusts any depot certificate made with it. Give ZX_DEPOT_CLIENT_CERT_PEM, ZX_DEPOT_CLIENT_KEY_PEM, "
    "ZX_DEPOT_CA_CERT_PEM and ZX_DEPOT_CA_CERT_DER for a program to ship. ${_zx_package_note}")
endif()

# The development PKI: a test CA, a server certificate for 127.0.0.1 and
# localhost, a client certificate and key, and a second CA with a server
# certificate of its own. The tests always use it; the build uses it only for
# the TLS files left empty above.
if(NOT EXISTS "${ZX_DEV_PKI_DIR}/wildcard-server.pem")
  find_program(ZX_OPENSSL openssl)
  if(NOT ZX_OPENSSL)
    message(FATAL_ERROR "openssl not found: it makes the development PKI (Debian package openssl)")
  endif()
  execute_process(
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/make_dev_pki.sh" "${ZX_DEV_PKI_DIR}"
    RESULT_VARIABLE _zx_pki_result OUTPUT_QUIET ERROR_VARIABLE _zx_pki_error)
  if(NOT _zx_pki_result EQUAL 0)
    message(FATAL_ERROR "Making the development PKI failed: ${_zx_pki_error}")
  endif()
endif()
foreach(_zx_pair "CLIENT_CERT_PEM;client.pem" "CLIENT_KEY_PEM;client.key" "CA_CERT_PEM;ca.pem" "CA_CERT_DER;ca2.der")
  list(GET _zx_pair 0 _zx_name)
  list(GET _zx_pair 1 _zx_file)
  if(ZX_DEPOT_${_zx_name})
    set(ZX_DEPOT_TLS_${_zx_name} "${ZX_DEPOT_${_zx_name}}")
  else()
    set(ZX_DEPOT_TLS_${_zx_name} "${ZX_DEV_PKI_DIR}/${_zx_file}")
  endif()
endforeach()

# The settings as the tool reads them, in the build folder only (the cache
# holds the same values).
set(ZX_DEPOT_SETTINGS_FILE "${PROJECT_BINARY_DIR}/depot-settings/zx_depot_settings.txt")
configure_file("${CMAKE_CURRENT_LIST_DIR}/zx_depot_settings.txt.in" "${ZX_DEPOT_SETTINGS_FILE}" @ONLY)
