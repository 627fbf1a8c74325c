# SPDX-License-Identifier: Apache-2.0
# The build helpers of cmake/FirmwareToolsHelpers.cmake refuse a wrong call
# at configure time, each with a message that says what is wrong: every row
# is a call, run as a CMake script of its own, and the text its error must
# hold. The last rows are right calls (files named 0 and OFF among them)
# in a project without the tools, which get that far.
# (scripts/consumer.sh builds the right calls.)
#
#   cmake -DHELPERS=<FirmwareToolsHelpers.cmake> -DWORK=<scratch folder> -P helpers_checks.cmake
cmake_minimum_required(VERSION 3.16)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(rows
  "firmware_tools_link(BANKS 0x0 a.bin)|firmware_tools_link: OUTPUT <file> is required"
  "firmware_tools_pack(OUTPUT IMAGE a.bin LOAD 0x0)|firmware_tools_pack: OUTPUT needs a value"
  "firmware_tools_link(OUTPUT o.bin BANKS 0x0 a.bin 0x100)|firmware_tools_link: BANKS takes pairs of an address and a file, got 3 value(s)"
  "firmware_tools_link(OUTPUT o.bin)|firmware_tools_link: BANKS takes pairs of an address and a file, got 0 value(s)"
  "firmware_tools_pack(OUTPUT o.lz4 IMAGE a.bin LOAD 0x0 DICTIONARY d.bin)|firmware_tools_pack: DICTIONARY needs the ADDRESS"
  "firmware_tools_pack(OUTPUT o.lz4 IMAGE a.bin LOAD 0x0 ADDRESS 0x0)|firmware_tools_pack: ADDRESS is the dictionary's: it needs DICTIONARY"
  "firmware_tools_pack(OUTPUT o.lz4 IMAGE a.bin)|firmware_tools_pack: LOAD is required"
  "firmware_tools_package(OUTPUT o.pkg IMAGE a.bin)|firmware_tools_package: VERSION_INFO <file> is required"
  "firmware_tools_package(OUTPUT o.pkg IMAGE a.bin VERSION_INFO v.bin VERIFIED)|firmware_tools_package: unknown argument(s): VERIFIED (known: OUTPUT IMAGE VERSION_INFO VERIFY)"
  "firmware_tools_link(OUTPUT o.bin BANKS a.bin 0x08000000)|firmware_tools_link: BANKS address 'a.bin' is not an address"
  "firmware_tools_link(OUTPUT o.bin BANKS 0x0801OOOO a.bin)|firmware_tools_link: BANKS address '0x0801OOOO' is not an address"
  "firmware_tools_pack(OUTPUT o.lz4 IMAGE a.bin LOAD 12k)|firmware_tools_pack: LOAD '12k' is not an address"
  "firmware_tools_pack(OUTPUT o.lz4 IMAGE a.bin LOAD 0x0 DICTIONARY d.bin ADDRESS 0x)|firmware_tools_pack: ADDRESS '0x' is not an address"
  "firmware_tools_link(OUTPUT o.bin BANKS 0x0 a.bin VERIFY)|firmware_tools_link: FirmwareTools::stitch does not exist"
  "firmware_tools_link(OUTPUT 0 BANKS 010 a.bin)|firmware_tools_link: FirmwareTools::stitch does not exist"
  "firmware_tools_package(OUTPUT OFF IMAGE 0 VERSION_INFO v.bin)|firmware_tools_package: FirmwareTools::emberwrap does not exist")

set(failures 0)
set(index 0)
foreach(row IN LISTS rows)
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} call)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${row}" ${start} -1 expected)
  math(EXPR index "${index} + 1")
  set(script "${WORK}/call_${index}.cmake")
  file(WRITE "${script}" "include(\"${HELPERS}\")\n${call}\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${script}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps a long message: compare with the blanks folded.
  string(REGEX REPLACE "[ \n]+" " " folded "${err}")
  string(FIND "${folded}" "${expected}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "${call}: status ${rc}, expected an error with \"${expected}\"; got:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} of ${index} calls did not fail as expected")
endif()
message(STATUS "${index} wrong calls refused with their messages")
