# SPDX-License-Identifier: Apache-2.0
# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the POSIX-thread
# flavour of its compilers: g++-mingw-w64-x86-64-posix).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#         -DZX_BUILD_EMBERWRAP=OFF -DLZ4_INCLUDE_DIR=... -DLZ4_LIBRARY=.../liblz4.a
#
# scripts/windows.sh does all of it, lz4 included.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZX_MINGW_PREFIX}-windres)

# Libraries and headers only from the Windows tree (and the folders given
# explicitly); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The C and C++ runtimes of the compiler linked in, so that a program needs
# nothing but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
