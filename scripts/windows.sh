#!/usr/bin/env bash
# Cross-builds stitch, squeezer and loupe for 64-bit Windows with Debian's
# mingw-w64 into $BUILD_DIR (default build-windows/), lz4 included: Debian has
# no Windows build of it, so its sources come from Debian's source package of
# lz4 and are built static with the same toolchain. Then checks that each
# .exe imports nothing but KERNEL32 and the C runtime, and runs the
# command-line checks and the process suites of the three (built for this
# machine) against the .exe files under wine, in a wine prefix of the run's
# own (a temporary folder, removed at the end).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Debian's wine64 has no preloader: it reserves the Windows address range only
# after the C library is up, and by then the program break, placed at random
# within 1 GB above wine64, now and then lies on the page Windows keeps at
# 0x7ffe0000, and the program exits with status 1 before it runs ("failed to
# map the shared user data", silent under WINEDEBUG=-all). Without address
# randomization the break sits right after wine64, every time.
# 0x0040000: ADDR_NO_RANDOMIZE, already set when the script runs under setarch -R.
if (((0x$(cat /proc/self/personality) & 0x0040000) == 0)) && setarch "$(uname -m)" -R true 2> /dev/null; then
  exec setarch "$(uname -m)" --addr-no-randomize "$BASH" "${BASH_SOURCE[0]}" "$@"
fi
BUILD_DIR="${BUILD_DIR:-$ROOT/build-windows}"
source "$ROOT/scripts/common.sh"
PACKAGES=(cmake make dpkg-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  g++ qtbase5-dev liblz4-dev)
# The 32-bit build of the C tools (checked below, WINDOWS_I686=0 leaves it out).
PACKAGES+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686)
install_missing

TOOLCHAIN="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
mkdir -p "$BUILD_DIR"

# lz4's sources, through an apt configuration of this folder's own: deb-src
# entries made from the machine's own Debian sources, so that nothing of the
# system's apt set-up changes and no host is named here.
LZ4_SOURCE="$BUILD_DIR/lz4-source"
if ! ls -d "$LZ4_SOURCE"/lz4-*/build/cmake > /dev/null 2>&1; then
  APT="$BUILD_DIR/apt"
  rm -rf "$APT" "$LZ4_SOURCE"
  mkdir -p "$APT/parts" "$APT/lists/partial" "$APT/cache" "$LZ4_SOURCE"
  for sources in /etc/apt/sources.list.d/*.sources; do
    [ -e "$sources" ] && sed 's/^Types: deb$/Types: deb-src/' "$sources" > "$APT/parts/$(basename "$sources")"
  done
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$list" ] && sed -n 's/^deb /deb-src /p' "$list" > "$APT/parts/$(basename "$list").list"
  done
  APT_OPTIONS=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APT/parts"
    -o Dir::State::Lists="$APT/lists" -o Dir::Cache="$APT/cache")
  apt-get "${APT_OPTIONS[@]}" update -qq
  (cd "$LZ4_SOURCE" && apt-get "${APT_OPTIONS[@]}" source -qq lz4)
fi
LZ4_CMAKE=$(ls -d "$LZ4_SOURCE"/lz4-*/build/cmake | head -n 1)
LZ4="$BUILD_DIR/lz4"
cmake -S "$LZ4_CMAKE" -B "$BUILD_DIR/lz4-build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF \
  -DCMAKE_INSTALL_PREFIX="$LZ4" > /dev/null
cmake --build "$BUILD_DIR/lz4-build" -j "$(nproc)" > /dev/null
cmake --install "$BUILD_DIR/lz4-build" > /dev/null

cmake -S "$ROOT" -B "$BUILD_DIR/tools" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DZX_BUILD_EMBERWRAP=OFF -DZX_BUILD_BENCHMARKS=OFF \
  -DLZ4_INCLUDE_DIR="$LZ4/include" -DLZ4_LIBRARY="$LZ4/lib/liblz4.a" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE"
cmake --build "$BUILD_DIR/tools" -j "$(nproc)"

# Each program needs only the system's own DLLs: lz4 and the compiler's
# runtimes are linked in.
for program in stitch squeezer loupe; do
  exe="$BUILD_DIR/tools/$program/$program.exe"
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
  if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
    echo "windows: $program.exe imports $imports, not only KERNEL32.dll and msvcrt.dll" >&2
    exit 1
  fi
done
echo "windows: stitch.exe, squeezer.exe and loupe.exe import KERNEL32.dll and msvcrt.dll only"

# Each program carries the project's manifest as its only one (resource 1 of
# type 24) and a version resource with the project's version.
check_resources() {
  local exe="$1" version="$2" resources
  resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc)
  local problem=""
  [ "$(grep -cE '^[0-9]+ 24 ' <<< "$resources")" = 1 ] && grep -q '^1 24 ' <<< "$resources" ||
    problem="not exactly one manifest, resource 1"
  local want
  for want in '<longPathAware[^>]*>true</longPathAware>' '<activeCodePage[^>]*>UTF-8</activeCodePage>' \
    'requestedExecutionLevel level=""asInvoker""' '35138b9a-5d96-4fbd-8e2d-a2440225f93a' \
    '4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38' '1f676c76-80e1-4239-95bb-83d0f6d0da78' \
    '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' "VALUE \"FileVersion\", \"$version\"" \
    "VALUE \"ProductVersion\", \"$version\""; do
    grep -qE "$want" <<< "$resources" || problem="${problem:-no $want}"
  done
  if [ -n "$problem" ]; then
    echo "windows: $(basename "$exe"): $problem" >&2
    return 1
  fi
}
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/tools/CMakeCache.txt")
for exe in "$BUILD_DIR"/tools/*/*.exe; do
  check_resources "$exe" "$VERSION" || exit 1
done
echo "windows: every .exe carries the manifest and version $VERSION"

# The C tools for 32-bit Windows, built the same way with lz4 of the same
# sources, and checked without running them (wine64 runs no 32-bit program):
# large-address-aware (4 GiB of address space on 64-bit Windows, not 2, for
# inputs read whole), system DLLs only, the manifest and version resource.
if [ "${WINDOWS_I686:-1}" != 0 ]; then
  I686="$BUILD_DIR/i686"
  TOOLCHAIN_I686="$ROOT/cmake/toolchains/mingw-w64-i686.cmake"
  cmake -S "$LZ4_CMAKE" -B "$I686/lz4-build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_I686" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF \
    -DCMAKE_INSTALL_PREFIX="$I686/lz4" > /dev/null
  cmake --build "$I686/lz4-build" -j "$(nproc)" > /dev/null
  cmake --install "$I686/lz4-build" > /dev/null
  cmake -S "$ROOT" -B "$I686/tools" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_I686" -DCMAKE_BUILD_TYPE=Release \
    -DZX_BUILD_EMBERWRAP=OFF -DZX_BUILD_BENCHMARKS=OFF -DZX_BUILD_TESTS=OFF -DZX_INSTALL=OFF \
    -DLZ4_INCLUDE_DIR="$I686/lz4/include" -DLZ4_LIBRARY="$I686/lz4/lib/liblz4.a" > /dev/null
  cmake --build "$I686/tools" -j "$(nproc)" > /dev/null
  for program in stitch squeezer loupe; do
    exe="$I686/tools/$program/$program.exe"
    header=$(i686-w64-mingw32-objdump -p "$exe")
    if ! grep -q '^Magic.*(PE32)$' <<< "$header" || ! grep -q '^\s*large address aware$' <<< "$header"; then
      echo "windows: the 32-bit $program.exe is not large-address-aware" >&2
      exit 1
    fi
    imports=$(sed -n 's/^\s*DLL Name: //p' <<< "$header" | sort | tr '\n' ' ')
    if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
      echo "windows: the 32-bit $program.exe imports $imports, not only KERNEL32.dll and msvcrt.dll" >&2
      exit 1
    fi
    check_resources "$exe" "$VERSION" || exit 1
  done
  echo "windows: the 32-bit stitch.exe, squeezer.exe and loupe.exe are large-address-aware, import" \
    "KERNEL32.dll and msvcrt.dll only and carry the manifest"
fi

# One wine server runs for the whole run (-p, persistent), started before
# the prefix is made so that wine's own services hang off it and not off a
# test's pipes. Left to itself the server quits the moment no Windows program
# runs; with the suites starting programs one after another it then comes and
# goes all through the run, and a program that starts while it shuts down
# loses its connection and exits 1 ("wine client error", before it runs).
WINEPREFIX="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all
wine_cleanup() {
  "$WINESERVER" -k 2> /dev/null || true
  "$WINESERVER" -w 2> /dev/null || true
  # The server's socket folder, named in the prefix, outlives the server.
  local server_dir
  server_dir=$(cat "$WINEPREFIX/wineserver" 2> /dev/null || true)
  case "$server_dir" in
  wine-??????) rm -rf "${TMPDIR:-/tmp}/$server_dir" ;;
  esac
  rm -rf "$WINEPREFIX"
}
trap wine_cleanup EXIT
"$WINESERVER" -p
"$WINE" wineboot -i > /dev/null 2>&1
(cd "$BUILD_DIR/tools" && ctest --output-on-failure -j "$(nproc)")

# The process suites, built for this machine, run the .exe files through wine;
# the rows that only make sense on Linux skip with their reason.
cmake -S "$ROOT" -B "$BUILD_DIR/process-tests" -DCMAKE_BUILD_TYPE=Release -DZX_BUILD_EMBERWRAP=OFF \
  -DZX_BUILD_BENCHMARKS=OFF -DZX_INSTALL=OFF \
  -DZX_TEST_WINDOWS_TOOLS="$BUILD_DIR/tools" -DZX_TEST_RUNNER="$WINE"
cmake --build "$BUILD_DIR/process-tests" -j "$(nproc)"
(cd "$BUILD_DIR/process-tests" && ctest -R '^tst_' --output-on-failure -j "$(nproc)")
