# Read by cpack before it packages: the checks a package needs.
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
