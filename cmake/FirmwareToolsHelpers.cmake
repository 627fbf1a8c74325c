# SPDX-License-Identifier: Apache-2.0
# Build helpers for a firmware project that runs the tools from CMake: each
# adds one custom command that writes one output with one tool and, with
# VERIFY, checks it with loupe in the same command. Shipped with the
# installed package (FirmwareToolsConfig.cmake includes it) and included by
# the tools' own CMakeLists.txt, so that a project that adds their source
# tree with add_subdirectory has the same helpers.
#
#   firmware_tools_package(OUTPUT o IMAGE img VERSION_INFO v [VERIFY])
#     emberwrap --info v --ember img --output o
#   firmware_tools_link(OUTPUT o BANKS addr file [addr file ...] [VERIFY])
#     stitch addr file ... o
#   firmware_tools_pack(OUTPUT o IMAGE img LOAD addr [DICTIONARY file ADDRESS addr] [VERIFY])
#     squeezer img o addr addr dict|none addr|0
#     (VERIFY: loupe -q --dict dict o, with a dictionary)
#
# A relative OUTPUT lies in the current binary folder and a relative input in
# the current source folder, as add_custom_command takes them; give an input
# that another command makes (an output of one of these helpers) with its
# full path, ${CMAKE_CURRENT_BINARY_DIR}/linked.bin say. The command depends
# on its inputs and on the tool's program, so it runs again when either
# changes. The tools are reached only as FirmwareTools::<tool> (an imported
# target of the package, or an alias of the tools' own target), whose file
# the command runs. Each tool writes its output itself (no shell redirection)
# and, when it fails, leaves no partial output (an earlier one stays as it
# was, older than the input that changed). An output that fails VERIFY is
# not taken as up to date either: Make removes it, Ninja runs the command
# again.
include_guard(GLOBAL)

# _firmware_tools_parse(<function> <one-value keywords> <list keywords> ARGN):
# cmake_parse_arguments with the option VERIFY into ARG_*, stopping with a
# message that names the function for an unknown argument or a missing OUTPUT.
macro(_firmware_tools_parse function single multi)
  cmake_parse_arguments(ARG "VERIFY" "${single}" "${multi}" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    string(REPLACE ";" " " _firmware_tools_known "${single};${multi};VERIFY")
    message(FATAL_ERROR "${function}: unknown argument(s): ${ARG_UNPARSED_ARGUMENTS} "
      "(known: ${_firmware_tools_known})")
  endif()
  foreach(_firmware_tools_keyword IN LISTS ARG_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "${function}: ${_firmware_tools_keyword} needs a value")
  endforeach()
  # A file may be named 0 or OFF: only an empty value is missing.
  if("${ARG_OUTPUT}" STREQUAL "")
    message(FATAL_ERROR "${function}: OUTPUT <file> is required")
  endif()
endmacro()

# _firmware_tools_run(<function> <tool> <comment> <output> <inputs> <arguments> [<loupe options>]):
# the custom command that runs FirmwareTools::<tool> with <arguments> to
# write <output> from <inputs> (full paths), and loupe -q [<loupe options>]
# <output> after it when ARG_VERIFY is set.
function(_firmware_tools_run function tool comment output inputs arguments)
  set(tools ${tool})
  if(ARG_VERIFY)
    list(APPEND tools loupe)
  endif()
  set(depends "")
  foreach(name IN LISTS tools)
    if(NOT TARGET FirmwareTools::${name})
      message(FATAL_ERROR "${function}: FirmwareTools::${name} does not exist: find the package "
        "(find_package(FirmwareTools CONFIG)) or add the tools' source tree first, with ${name} built")
    endif()
    # The target, so that a tool of this build is built first, and its file,
    # so that a new program (built here, or installed anew) runs the command again.
    list(APPEND depends FirmwareTools::${name} "$<TARGET_FILE:FirmwareTools::${name}>")
  endforeach()
  set(verify "")
  if(ARG_VERIFY)
    set(verify COMMAND "$<TARGET_FILE:FirmwareTools::loupe>" -q ${ARGN} "${output}")
  endif()
  get_filename_component(folder "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "$<TARGET_FILE:FirmwareTools::${tool}>" ${arguments}
    ${verify}
    DEPENDS ${inputs} ${depends}
    COMMENT "${comment}"
    VERBATIM)
endfunction()

# _firmware_tools_address(<function> <what> <value>): stops unless <value> is
# a whole number as the tools read one (0x hexadecimal, a leading 0 octal,
# else decimal; a sign allowed). The tools ignore text after a number, so
# 0x0801OOOO (letters O) would link at 0x801, and a file given where its
# address belongs would read as 0.
function(_firmware_tools_address function what value)
  if(NOT value MATCHES "^[+-]?(0[xX][0-9A-Fa-f]+|0[0-7]*|[1-9][0-9]*)$")
    message(FATAL_ERROR "${function}: ${what} '${value}' is not an address: a number with nothing after it "
      "(0x for hexadecimal, a leading 0 for octal, else decimal)")
  endif()
endfunction()

# _firmware_tools_path(<variable> <path> <base>): <path> made absolute
# against <base> when relative.
function(_firmware_tools_path variable path base)
  get_filename_component(full "${path}" ABSOLUTE BASE_DIR "${base}")
  set(${variable} "${full}" PARENT_SCOPE)
endfunction()

# firmware_tools_package(OUTPUT o IMAGE img VERSION_INFO v [VERIFY])
function(firmware_tools_package)
  _firmware_tools_parse(firmware_tools_package "OUTPUT;IMAGE;VERSION_INFO" "" ${ARGN})
  foreach(keyword IMAGE VERSION_INFO)
    if("${ARG_${keyword}}" STREQUAL "")
      message(FATAL_ERROR "firmware_tools_package: ${keyword} <file> is required")
    endif()
  endforeach()
  _firmware_tools_path(output "${ARG_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
  _firmware_tools_path(image "${ARG_IMAGE}" "${CMAKE_CURRENT_SOURCE_DIR}")
  _firmware_tools_path(info "${ARG_VERSION_INFO}" "${CMAKE_CURRENT_SOURCE_DIR}")
  _firmware_tools_run(firmware_tools_package emberwrap "Packaging ${ARG_OUTPUT}" "${output}"
    "${image};${info}" "--info;${info};--ember;${image};--output;${output}")
endfunction()

# firmware_tools_link(OUTPUT o BANKS addr file [addr file ...] [VERIFY])
function(firmware_tools_link)
  _firmware_tools_parse(firmware_tools_link "OUTPUT" "BANKS" ${ARGN})
  list(LENGTH ARG_BANKS count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "firmware_tools_link: BANKS takes pairs of an address and a file, "
      "got ${count} value(s): ${ARG_BANKS}")
  endif()
  _firmware_tools_path(output "${ARG_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
  set(arguments "")
  set(inputs "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET ARG_BANKS ${index} address)
    list(GET ARG_BANKS ${next} file)
    _firmware_tools_address(firmware_tools_link "BANKS address" "${address}")
    _firmware_tools_path(file "${file}" "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND arguments "${address}" "${file}")
    list(APPEND inputs "${file}")
  endforeach()
  list(APPEND arguments "${output}")
  _firmware_tools_run(firmware_tools_link stitch "Linking ${ARG_OUTPUT}" "${output}" "${inputs}" "${arguments}")
endfunction()

# firmware_tools_pack(OUTPUT o IMAGE img LOAD addr [DICTIONARY file ADDRESS addr] [VERIFY])
# The image runs where it is loaded (squeezer's run and load addresses both
# LOAD); VERIFY checks an image packed with a dictionary against it.
function(firmware_tools_pack)
  _firmware_tools_parse(firmware_tools_pack "OUTPUT;IMAGE;LOAD;DICTIONARY;ADDRESS" "" ${ARGN})
  foreach(keyword IMAGE LOAD)
    if("${ARG_${keyword}}" STREQUAL "")
      message(FATAL_ERROR "firmware_tools_pack: ${keyword} is required")
    endif()
  endforeach()
  if(DEFINED ARG_DICTIONARY AND NOT DEFINED ARG_ADDRESS)
    message(FATAL_ERROR "firmware_tools_pack: DICTIONARY needs the ADDRESS the device holds it at")
  endif()
  if(DEFINED ARG_ADDRESS AND NOT DEFINED ARG_DICTIONARY)
    message(FATAL_ERROR "firmware_tools_pack: ADDRESS is the dictionary's: it needs DICTIONARY")
  endif()
  _firmware_tools_address(firmware_tools_pack LOAD "${ARG_LOAD}")
  if(DEFINED ARG_ADDRESS)
    _firmware_tools_address(firmware_tools_pack ADDRESS "${ARG_ADDRESS}")
  endif()
  _firmware_tools_path(output "${ARG_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}")
  _firmware_tools_path(image "${ARG_IMAGE}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(inputs "${image}")
  set(dictionary none)
  set(address 0)
  set(check "")
  if(DEFINED ARG_DICTIONARY)
    _firmware_tools_path(dictionary "${ARG_DICTIONARY}" "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND inputs "${dictionary}")
    set(address "${ARG_ADDRESS}")
    # loupe decodes the block only against the same dictionary.
    set(check --dict "${dictionary}")
  endif()
  _firmware_tools_run(firmware_tools_pack squeezer "Packing ${ARG_OUTPUT}" "${output}" "${inputs}"
    "${image};${output};${ARG_LOAD};${ARG_LOAD};${dictionary};${address}" ${check})
endfunction()
