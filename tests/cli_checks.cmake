# SPDX-License-Identifier: Apache-2.0
# Command-line checks of stitch, squeezer and loupe that need nothing but
# CMake: each program runs as a build would run it, and its output is compared
# byte for byte. The byte-exact examples of stitch and squeezer live here
# only, so that minimal and Windows builds check them too.
#
#   cmake -DCHECK=<name> -DSTITCH=... -DSQUEEZER=... -DLOUPE=... -DDATA=<tests/data>
#         -DWORK=<scratch folder> [-DRUNNER=<command that runs a program>] [-DWINDOWS=1]
#         -P cli_checks.cmake
cmake_minimum_required(VERSION 3.16)

if(RUNNER AND NOT DEFINED ENV{WINEDEBUG})
  set(ENV{WINEDEBUG} "-all") # wine's own diagnostics are no output of the programs
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# run(<program> <args>...): runs in WORK and sets RC, OUT and ERR.
function(run program)
  execute_process(COMMAND ${RUNNER} "${program}" ${ARGN}
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # Text written in text mode on some systems ends its lines with CR LF.
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
  set(RC "${rc}" PARENT_SCOPE)
  set(OUT "${out}" PARENT_SCOPE)
  set(ERR "${err}" PARENT_SCOPE)
endfunction()

function(expect_status what expected)
  if(NOT RC STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: exit status ${RC}, expected ${expected}\nstdout: ${OUT}\nstderr: ${ERR}")
  endif()
endfunction()

function(hex_of file variable)
  file(READ "${WORK}/${file}" hex HEX)
  set(${variable} "${hex}" PARENT_SCOPE)
endfunction()

# expect_bytes(<what> <file> <hex>...): the pieces of hex are joined.
function(expect_bytes what file)
  hex_of("${file}" actual)
  string(CONCAT expected ${ARGN})
  string(TOLOWER "${expected}" expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: ${file} holds\n  ${actual}\nexpected\n  ${expected}")
  endif()
endfunction()

function(expect_same what file_a file_b)
  hex_of("${file_a}" a)
  hex_of("${file_b}" b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "${what}: ${file_a} and ${file_b} differ")
  endif()
endfunction()

# The rebuild command loupe printed, run with the real program: the rebuilt
# file must equal the original.
function(expect_rebuild what original)
  if(NOT OUT MATCHES "\nrebuild +([^\n]+)\n")
    message(FATAL_ERROR "${what}: no rebuild command in\n${OUT}")
  endif()
  separate_arguments(command UNIX_COMMAND "${CMAKE_MATCH_1}")
  list(POP_FRONT command tool)
  string(TOUPPER "${tool}" tool)
  set(rebuilt ${command})
  list(FILTER rebuilt INCLUDE REGEX "rebuilt[^/]*$")
  run("${${tool}}" ${command})
  expect_status("${what}, rebuild" 0)
  expect_same("${what}, rebuild" "${original}" "${rebuilt}")
endfunction()

if(CHECK STREQUAL "stitch_examples")
  file(WRITE "${WORK}/abc" "abc")
  file(WRITE "${WORK}/hello" "hello")
  run("${STITCH}" 0x8000 abc out.bin)
  expect_status("one bank" 0)
  expect_bytes("one bank" out.bin "0100030000800000100000" "00D69D5D36616263")
  run("${STITCH}" 0x8000 abc 0x10000 hello out.bin)
  expect_status("two banks" 0)
  expect_bytes("two banks" out.bin
    "020003000080000020000000D69D7294" "00000500000001002300000062C3FD36" "61626368656C6C6F")
  if(NOT OUT STREQUAL "" OR NOT ERR STREQUAL "")
    message(FATAL_ERROR "stitch printed on success:\n${OUT}${ERR}")
  endif()

  # The number syntax is the tools' own, whatever the C library reads: "0b"
  # is no prefix, so 0b1000 stores 0.
  run("${STITCH}" 0b1000 abc out0b.bin)
  expect_status("base 0b1000" 0)
  hex_of(out0b.bin linked)
  string(SUBSTRING "${linked}" 8 8 base)
  if(NOT base STREQUAL "00000000")
    message(FATAL_ERROR "base 0b1000 is stored as ${base}, not 00000000")
  endif()

  # Line ends, end-of-file and NUL bytes pass through unchanged.
  file(COPY "${DATA}/control_bytes.bin" DESTINATION "${WORK}")
  run("${STITCH}" 0x20000000 control_bytes.bin control.bin)
  expect_status("control bytes" 0)
  hex_of(control.bin linked)
  hex_of(control_bytes.bin bank)
  string(SUBSTRING "${linked}" 32 -1 payload)
  if(NOT payload STREQUAL bank)
    message(FATAL_ERROR "control bytes: the bank reads back as ${payload}, not ${bank}")
  endif()

  # Windows' null device is written like a device, never replaced by a file.
  if(WINDOWS)
    run("${STITCH}" 0x8000 abc NUL)
    expect_status("stitch to NUL" 0)
    run("${STITCH}" 0x8000 abc "\\\\.\\NUL")
    expect_status("stitch to \\\\.\\NUL" 0)
    if(EXISTS "${WORK}/NUL")
      message(FATAL_ERROR "stitch made a file named NUL")
    endif()
    # A folder named with a separator at its end is still a folder.
    file(MAKE_DIRECTORY "${WORK}/adir")
    run("${STITCH}" 0x8000 adir/ out2.bin)
    expect_status("a bank folder named adir/" 1)
    if(NOT ERR MATCHES "is a directory")
      message(FATAL_ERROR "a bank folder named adir/: ${ERR}")
    endif()
    # A name beyond the code page is printed as it is, in UTF-8: neither a
    # look-alike ("8.bin") nor '?'.
    run("${STITCH}" 0x8000 "∞.bin" out2.bin)
    expect_status("a missing bank named ∞.bin" 1)
    if(NOT ERR MATCHES "^∞\\.bin: ")
      message(FATAL_ERROR "a missing bank named ∞.bin is reported as: ${ERR}")
    endif()
  endif()

  # Names beyond ASCII (and, on Windows, beyond the ANSI code page) reach
  # the files they name.
  file(WRITE "${WORK}/库.bin" "abc")
  run("${STITCH}" 0x8000 库.bin 输出.bin)
  expect_status("names beyond ASCII" 0)
  expect_bytes("names beyond ASCII" 输出.bin "0100030000800000100000" "00D69D5D36616263")

  run("${STITCH}" 0x8000 missing.bin out.bin)
  expect_status("a missing bank" 1)
  expect_bytes("a missing bank leaves the output" out.bin
    "020003000080000020000000D69D7294" "00000500000001002300000062C3FD36" "61626368656C6C6F")

elseif(CHECK STREQUAL "squeezer_examples")
  file(WRITE "${WORK}/abcd" "abcd")
  file(WRITE "${WORK}/empty" "")
  # squeezer_example(<what> <input> <load address> <packed file, hex> <summary>)
  function(squeezer_example what input load packed summary)
    run("${SQUEEZER}" ${input} out.lz4 0 ${load} no-dict.bin 0)
    expect_status("${what}" 0)
    expect_bytes("${what}" out.lz4 "${packed}")
    if(NOT OUT STREQUAL "${summary}\n" OR NOT ERR STREQUAL "")
      message(FATAL_ERROR "${what}: the summary is\n${OUT}\nand standard error\n${ERR}")
    endif()
  endfunction()
  squeezer_example("four bytes" abcd 0x1000 "000000000000000000100000040000004061626364"
    "compress abcd (4) ----> out.lz4 (5) ratio=125.0%  no dict ")
  squeezer_example("empty input" empty 0 "0000000000000000000000000000000000"
    "compress empty (0) ----> out.lz4 (1) ratio=0.0%  no dict ")
  # A name beyond the code page is printed in UTF-8, on Windows too.
  file(WRITE "${WORK}/Ω-库" "abcd")
  squeezer_example("a name beyond the code page" Ω-库 0x1000 "000000000000000000100000040000004061626364"
    "compress Ω-库 (4) ----> out.lz4 (5) ratio=125.0%  no dict ")
  if(WINDOWS)
    file(MAKE_DIRECTORY "${WORK}/adir")
    run("${SQUEEZER}" abcd out.lz4 0 0x1000 adir/ 0)
    expect_status("a dictionary folder named adir/" 1)
    run("${SQUEEZER}" abcd NUL 0 0x1000 no-dict.bin 0)
    expect_status("squeezer to NUL" 0)
    if(EXISTS "${WORK}/NUL")
      message(FATAL_ERROR "squeezer made a file named NUL")
    endif()
  endif()

elseif(CHECK STREQUAL "loupe_checks")
  file(WRITE "${WORK}/abc" "abc")
  file(WRITE "${WORK}/abcd" "abcd")
  file(WRITE "${WORK}/common.dict" "abcdabcd")
  file(COPY "${DATA}/control_bytes.bin" DESTINATION "${WORK}")
  run("${STITCH}" 0x8000 abc 0x10000 control_bytes.bin banks.bin)
  expect_status("stitch" 0)
  run("${SQUEEZER}" abcd packed.lz4 0x2000 0x1000 common.dict 0x3000)
  expect_status("squeezer" 0)

  foreach(file banks.bin packed.lz4)
    set(dict "")
    if(file STREQUAL "packed.lz4")
      set(dict --dict common.dict)
    endif()
    run("${LOUPE}" ${dict} "${file}")
    expect_status("loupe ${file}" 0)
    if(NOT OUT MATCHES "\nresult +valid\n")
      message(FATAL_ERROR "loupe ${file}: no valid result in\n${OUT}")
    endif()
    run("${LOUPE}" ${dict} --extract "x-${file}" "${file}")
    expect_status("loupe --extract ${file}" 0)
    expect_rebuild("loupe --extract ${file}" "${file}")
  endforeach()
  expect_same("extracted bank 1" control_bytes.bin x-banks.bin/bank01.bin)
  if(WINDOWS)
    run("${LOUPE}" -q --extract "new\\sub" banks.bin)
    expect_status("loupe --extract new\\sub" 0)
  endif()
  run("${LOUPE}" -q --extract 目录 banks.bin)
  expect_status("loupe --extract into a folder named beyond ASCII" 0)
  expect_same("extracted into 目录" control_bytes.bin 目录/bank01.bin)
  expect_same("extracted image" abcd x-packed.lz4/image.bin)

  # A damaged file, a usage error and a missing file each have their status.
  file(COPY "${WORK}/banks.bin" DESTINATION "${WORK}/damaged")
  file(APPEND "${WORK}/damaged/banks.bin" "x")
  run("${LOUPE}" -q damaged/banks.bin)
  expect_status("an appended byte" 1)
  run("${LOUPE}" --format nonsense banks.bin)
  expect_status("an unknown format" 2)
  run("${LOUPE}" missing.bin)
  expect_status("a missing file" 3)

else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
