# SPDX-License-Identifier: Apache-2.0
# Cross-builds for 32-bit Windows with Debian's mingw-w64 (the POSIX-thread
# flavour of its compilers: g++-mingw-w64-i686-posix), as the x86-64 file
# beside this one does for 64-bit Windows.
#
#   cmake -S . -B build-windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake \
#         -DZX_BUILD_EMBERWRAP=OFF -DLZ4_INCLUDE_DIR=... -DLZ4_LIBRARY=.../liblz4.a
#
# scripts/windows.sh builds the C tools this way too (WINDOWS_I686=1).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZX_MINGW_PREFIX i686-w64-mingw32)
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
# nothing but the system's own DLLs. Large-address-aware: a 32-bit program
# gets 4 GiB of address space on 64-bit Windows rather than 2, which an
# input read whole into memory needs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static -Wl,--large-address-aware")
