# SPDX-License-Identifier: Apache-2.0
set(ZX_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Warnings for one target, never as global flags.
function(zx_target_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  endif()
endfunction()

# zx_add_program(program source ...): one of the programs the tools install,
# as the target zx_<program> (a project that adds the tools may have targets
# of the programs' own names) that writes <program>[.exe] into its folder of
# the build (whatever CMAKE_RUNTIME_OUTPUT_DIRECTORY says), is exported as
# <program> and is named FirmwareTools::<program> by whoever runs it, in this
# build or from the installed package.
function(zx_add_program program)
  add_executable(zx_${program} ${ARGN})
  set_target_properties(zx_${program} PROPERTIES OUTPUT_NAME ${program} EXPORT_NAME ${program})
  add_executable(FirmwareTools::${program} ALIAS zx_${program})
  if(NOT ZX_TOP_LEVEL)
    # Added to another project, the program stays in its own folder
    # (<tools build>/<program>/<program>, where the tools' scripts look for
    # it) whatever CMAKE_RUNTIME_OUTPUT_DIRECTORY that project sets, which
    # may hold a program of its own of the same name; the same for each
    # configuration's CMAKE_RUNTIME_OUTPUT_DIRECTORY_<CONFIG>, where a
    # multi-configuration generator adds the configuration's folder.
    set_target_properties(zx_${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    foreach(config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE)
      string(TOUPPER "${config}" upper)
      set(folder "${CMAKE_CURRENT_BINARY_DIR}")
      if(multi_config)
        string(APPEND folder "/${config}")
      endif()
      set_target_properties(zx_${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY_${upper} "${folder}")
    endforeach()
  endif()
  zx_target_warnings(zx_${program})
endfunction()

# zx_program_target(<variable> name): the target that builds the program or
# probe <name>: zx_<name> for a program of zx_add_program, else <name>
# itself; "" when the build has neither.
function(zx_program_target variable name)
  set(target "")
  if(TARGET zx_${name})
    set(target zx_${name})
  elseif(TARGET ${name})
    set(target ${name})
  endif()
  set(${variable} "${target}" PARENT_SCOPE)
endfunction()

# zx_add_test(name SOURCES ... LIBS ... [PROGRAMS program ...] [ENV var=value ...])
# One Qt Test executable registered with CTest under the same name. Each of
# PROGRAMS, the programs the suite runs as processes (by their file names:
# loupe, console_probe), is handed to it as <PROGRAM>_PATH (upper case):
# ZX_TEST_<PROGRAM> where the caller sets it (a Windows build's .exe, say),
# else the file of the program's target (zx_program_target), which is then
# built first; "" when there is neither (its rows skip).
function(zx_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROGRAMS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
  zx_target_warnings(${name})
  foreach(program IN LISTS ARG_PROGRAMS)
    string(TOUPPER "${program}" upper)
    zx_program_target(target ${program})
    set(path "")
    if(DEFINED ZX_TEST_${upper})
      set(path "${ZX_TEST_${upper}}")
    elseif(target)
      set(path "$<TARGET_FILE:${target}>")
    endif()
    target_compile_definitions(${name} PRIVATE ${upper}_PATH="${path}")
    if(target)
      add_dependencies(${name} ${target})
    endif()
  endforeach()
  if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    # A Windows build's suite, run through the emulator (wine) with its
    # results written to a file (tests/windows_suite.cmake).
    add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" "-DRUNNER=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -DSUITE=$<TARGET_FILE:${name}> -DLOG=${CMAKE_CURRENT_BINARY_DIR}/${name}.txt
      -P "${PROJECT_SOURCE_DIR}/tests/windows_suite.cmake")
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;${ARG_ENV}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  # loupe's suites (tst_loupe*) keep its JSON outputs in ZX_LOUPE_JSON_DIR,
  # where one is set, for the schema check that runs after them
  # (tests/CMakeLists.txt).
  if(ZX_LOUPE_JSON_DIR AND name MATCHES "^tst_loupe" AND "loupe" IN_LIST ARG_PROGRAMS)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "ZX_LOUPE_JSON_DIR=${ZX_LOUPE_JSON_DIR}")
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED loupe_json)
  endif()
endfunction()

# zx_parse_u16(<variable>): checks that the cache variable holds a number in
# 0..0xFFFF (any form math() reads) and sets <variable>_NUM (decimal) and
# <variable>_HEX (0x and four upper-case hexadecimal digits) in the caller's scope.
function(zx_parse_u16 variable)
  math(EXPR value "${${variable}}")
  if(value LESS 0 OR value GREATER 65535)
    message(FATAL_ERROR "${variable} must lie in 0x0000..0xFFFF, got ${${variable}}")
  endif()
  # Four upper-case digits, as the programs print a key (0xA55A).
  math(EXPR hex "${value} + 65536" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 3 -1 digits)
  string(TOUPPER "${digits}" digits)
  set(hex "0x${digits}")
  set(${variable}_NUM "${value}" PARENT_SCOPE)
  set(${variable}_HEX "${hex}" PARENT_SCOPE)
endfunction()

# The resource compiler (on MinGW its windres) for the manifest and version
# resource of every Windows program.
if(WIN32)
  enable_language(RC)
endif()

# zx_windows_resources(target description): on Windows, links the project's
# manifest (cmake/zx_windows.manifest: long paths, UTF-8 as the ANSI code
# page, Windows 7 to 11, asInvoker) and a version resource with the
# project's version and the description into the program; elsewhere nothing.
# The manifest is the program's only one: a compiler that links a default
# manifest of its own (default-manifest.o) would give it a second, which
# scripts/windows.sh refuses.
function(zx_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  # The program's file name (OUTPUT_NAME of zx_add_program), not its target's.
  get_target_property(ZX_RC_NAME ${target} OUTPUT_NAME)
  if(NOT ZX_RC_NAME)
    set(ZX_RC_NAME "${target}")
  endif()
  set(ZX_RC_DESCRIPTION "${description}")
  set(ZX_RC_MANIFEST "${ZX_CMAKE_DIR}/zx_windows.manifest")
  # FILEVERSION takes four numbers: 1.0.1 is 1,0,1,0.
  set(ZX_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR}")
  foreach(part PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      string(APPEND ZX_RC_VERSION_COMMAS ",0")
    else()
      string(APPEND ZX_RC_VERSION_COMMAS ",${PROJECT_VERSION_${part}}")
    endif()
  endforeach()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
  configure_file("${ZX_CMAKE_DIR}/zx_windows.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  # The manifest is read by the resource compiler, not by CMake's scanner.
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${ZX_RC_MANIFEST}")
endfunction()

# stitch, squeezer and loupe start at wmain on Windows (TOOL_MAIN of
# tool_io.h), which MinGW links only when asked.
function(zx_tool_program target description)
  if(MINGW)
    target_link_options(${target} PRIVATE -municode)
  endif()
  zx_windows_resources(${target} "${description}")
endfunction()
