#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and tests stitch, squeezer and loupe as on a machine that has only a
# C/C++ compiler, CMake, lz4 and libmd: emberwrap off, Qt and pkg-config hidden from
# CMake, and a PATH that holds nothing but the compiler's tools and CMake, so
# neither bash, openssl nor python can be called. Builds into $MINIMAL_DIR
# (default build-minimal/).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES=(cmake g++ make liblz4-dev libmd-dev)
install_missing
BUILD_DIR="${MINIMAL_DIR:-$ROOT/build-minimal}"
# The tools' folder goes on PATH and into the build's cache and makefiles,
# which do not quote it: a fixed folder of its own, without blanks.
TOOLS="/tmp/zx-minimal-tools-$(id -u)"
rm -rf "$TOOLS"
mkdir -p "$TOOLS"
for tool in cmake ctest cc c++ make ar ranlib as ld; do
  ln -s "$(readlink -f "$(command -v "$tool")")" "$TOOLS/$tool"
done
bare() { env -i HOME="$BUILD_DIR" PATH="$TOOLS" "$@"; }
bare cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DZX_BUILD_EMBERWRAP=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON
bare cmake --build "$BUILD_DIR" -j "$(nproc)"
cd "$BUILD_DIR"
bare ctest --output-on-failure -j "$(nproc)"
