# SPDX-License-Identifier: Apache-2.0
# Read by cpack before it packages: the checks a package needs.

# No package of a build that embeds the development PKI, whatever the
# generator (the Debian package, any archive, the source package too),
# unless it was configured with ZX_DEPOT_ALLOW_DEV_PKI=ON.
if(CPACK_ZX_DEV_PKI AND NOT CPACK_ZX_ALLOW_DEV_PKI)
  message(FATAL_ERROR "This build embeds the development PKI, whose CA private key lies in its build folder: "
    "no package is made of it. Configure it with the real TLS files (ZX_DEPOT_CLIENT_CERT_PEM, "
    "ZX_DEPOT_CLIENT_KEY_PEM, ZX_DEPOT_CA_CERT_PEM, ZX_DEPOT_CA_CERT_DER), or with -DZX_DEPOT_ALLOW_DEV_PKI=ON "
    "for a trial package that must never ship.")
elseif(CPACK_ZX_DEV_PKI)
  message(WARNING "This package embeds the development PKI (ZX_DEPOT_ALLOW_DEV_PKI=ON): a trial that must never ship.")
endif()
if(POLICY CMP0109)
  cmake_policy(SET CMP0109 NEW) # a program must be executable to be found
endif()
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(_zx_tool dpkg-shlibdeps file)
    find_program(_zx_found_${_zx_tool} ${_zx_tool})
    if(NOT _zx_found_${_zx_tool})
      message(FATAL_ERROR "${_zx_tool} not found: the package's dependencies come from it "
        "(Debian packages dpkg-dev and file)")
    endif()
  endforeach()
endif()
