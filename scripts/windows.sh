#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds stitch, squeezer, loupe and emberwrap for 64-bit Windows with
# Debian's mingw-w64 into $BUILD_DIR (default build-windows/). Debian has no
# Windows build of lz4, Qt or OpenSSL: their sources come from Debian's source
# packages and are built static with the same toolchain (Qt and OpenSSL in
# scripts/windows_qt.sh, kept for later runs). Then checks that each .exe
# imports nothing but system DLLs, and runs under wine, in a wine prefix of
# the run's own (a temporary folder, removed at the end): the command-line
# checks and the framework and depot suites built as Windows programs, the
# process suites of the four programs (built for this machine) against the
# .exe files, and a comparison of emberwrap.exe's package with the Linux
# build's.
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
JOBS="${JOBS:-$(nproc)}"
source "$ROOT/scripts/common.sh"
PACKAGES=(cmake make dpkg-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  g++ qtbase5-dev liblz4-dev libmd-dev libssl3 openssl python3 python3-lz4 python3-jsonschema ccache)
# The 32-bit build of the C tools (checked below, WINDOWS_I686=0 leaves it out).
PACKAGES+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686)
install_missing

TOOLCHAIN="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
mkdir -p "$BUILD_DIR"

# lz4's sources from Debian's source package (scripts/common.sh).
LZ4_SOURCE="$BUILD_DIR/lz4-source"
if ! ls -d "$LZ4_SOURCE"/lz4-*/build/cmake > /dev/null 2>&1; then
  apt_source lz4 "$LZ4_SOURCE" > "$BUILD_DIR/lz4-source.log" 2>&1 || {
    cat "$BUILD_DIR/lz4-source.log" >&2
    exit 1
  }
fi
LZ4_CMAKE=$(ls -d "$LZ4_SOURCE"/lz4-*/build/cmake | head -n 1)
LZ4="$BUILD_DIR/lz4"
cmake -S "$LZ4_CMAKE" -B "$BUILD_DIR/lz4-build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF \
  -DCMAKE_INSTALL_PREFIX="$LZ4" > /dev/null
cmake --build "$BUILD_DIR/lz4-build" -j "$JOBS" > /dev/null
cmake --install "$BUILD_DIR/lz4-build" > /dev/null

# Qt and OpenSSL for Windows (scripts/windows_qt.sh): QT_PREFIX, OPENSSL_PREFIX.
source "$ROOT/scripts/windows_qt.sh"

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

# One wine server runs for the whole run (-p, persistent), started before
# the prefix is made so that wine's own services hang off it and not off a
# test's pipes. Left to itself the server quits the moment no Windows program
# runs; with the suites starting programs one after another it then comes and
# goes all through the run, and a program that starts while it shuts down
# loses its connection and exits 1 ("wine client error", before it runs).
# The prefix is made before the build: the build already runs a Windows
# program (the depot's TLS material is scrambled by a tool of the build).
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

step_start=$SECONDS
cmake -S "$ROOT" -B "$BUILD_DIR/tools" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DZX_BUILD_EMBERWRAP=ON -DZX_BUILD_BENCHMARKS=OFF -DCMAKE_PREFIX_PATH="$QT_PREFIX" \
  -DLZ4_INCLUDE_DIR="$LZ4/include" -DLZ4_LIBRARY="$LZ4/lib/liblz4.a" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE"
cmake --build "$BUILD_DIR/tools" -j "$JOBS"
echo "windows: the programs and their Windows suites built in $((SECONDS - step_start)) s"

# Each program needs only the system's own DLLs: lz4, Qt, OpenSSL and the
# compiler's runtimes are linked in.
check_imports() {
  local exe="$1" imports expected
  shift
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | LC_ALL=C sort -f | tr '\n' ' ')
  expected=$(printf '%s\n' "$@" | LC_ALL=C sort -f | tr '\n' ' ')
  if [ "$imports" != "$expected" ]; then
    echo "windows: $(basename "$exe") imports $imports, not only $expected" >&2
    exit 1
  fi
  echo "windows: $(basename "$exe") imports $expected"
}
for program in stitch squeezer; do
  check_imports "$BUILD_DIR/tools/$program/$program.exe" KERNEL32.dll msvcrt.dll
done
# loupe's SHA-256 comes from Windows' own CNG.
check_imports "$BUILD_DIR/tools/loupe/loupe.exe" bcrypt.dll KERNEL32.dll msvcrt.dll
# Qt's and OpenSSL's needs: sockets, certificates, user and network
# information, COM, timers.
check_imports "$BUILD_DIR/tools/emberwrap/emberwrap.exe" KERNEL32.dll msvcrt.dll ADVAPI32.dll CRYPT32.dll \
  IPHLPAPI.DLL NETAPI32.dll ole32.dll SHELL32.dll USER32.dll USERENV.dll VERSION.dll WINMM.dll WS2_32.dll
x86_64-w64-mingw32-strip -o "$BUILD_DIR/emberwrap-stripped.exe" "$BUILD_DIR/tools/emberwrap/emberwrap.exe"
echo "windows: emberwrap.exe is $(stat -c %s "$BUILD_DIR/emberwrap-stripped.exe") bytes stripped"

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/tools/CMakeCache.txt")
for program in stitch squeezer loupe emberwrap; do
  check_resources "$BUILD_DIR/tools/$program/$program.exe" "$VERSION" || exit 1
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
  cmake --build "$I686/lz4-build" -j "$JOBS" > /dev/null
  cmake --install "$I686/lz4-build" > /dev/null
  cmake -S "$ROOT" -B "$I686/tools" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_I686" -DCMAKE_BUILD_TYPE=Release \
    -DZX_BUILD_EMBERWRAP=OFF -DZX_BUILD_BENCHMARKS=OFF -DZX_BUILD_TESTS=OFF -DZX_INSTALL=OFF \
    -DLZ4_INCLUDE_DIR="$I686/lz4/include" -DLZ4_LIBRARY="$I686/lz4/lib/liblz4.a" > /dev/null
  cmake --build "$I686/tools" -j "$JOBS" > /dev/null
  for program in stitch squeezer loupe; do
    exe="$I686/tools/$program/$program.exe"
    header=$(i686-w64-mingw32-objdump -p "$exe")
    if ! grep -q '^Magic.*(PE32)$' <<< "$header" || ! grep -q '^\s*large address aware$' <<< "$header"; then
      echo "windows: the 32-bit $program.exe is not large-address-aware" >&2
      exit 1
    fi
    imports=$(sed -n 's/^\s*DLL Name: //p' <<< "$header" | LC_ALL=C sort -f | tr '\n' ' ')
    expected="KERNEL32.dll msvcrt.dll "
    [ "$program" = loupe ] && expected="bcrypt.dll $expected"
    if [ "$imports" != "$expected" ]; then
      echo "windows: the 32-bit $program.exe imports $imports, not only $expected" >&2
      exit 1
    fi
    check_resources "$exe" "$VERSION" || exit 1
  done
  echo "windows: the 32-bit stitch.exe, squeezer.exe and loupe.exe are large-address-aware, import" \
    "KERNEL32.dll and msvcrt.dll only (loupe also bcrypt.dll) and carry the manifest"
fi

# The command-line checks and the suites built as Windows programs, run
# through wine; the depot suites get their TLS servers from a broker on this
# machine (a program under wine cannot start python3).
step_start=$SECONDS
python3 "$ROOT/tests/depot_server_broker.py" "$BUILD_DIR/tools/depot-broker" &
BROKER_PID=$!
trap 'kill "$BROKER_PID" 2> /dev/null || true; wine_cleanup' EXIT
(cd "$BUILD_DIR/tools" && ctest --output-on-failure -j "$JOBS")
kill "$BROKER_PID"
wait "$BROKER_PID" 2> /dev/null || true
echo "windows: the Windows suites ran in $((SECONDS - step_start)) s"

# The process suites, built for this machine, run the .exe files through wine;
# the rows that only make sense on Linux skip with their reason.
step_start=$SECONDS
cmake -S "$ROOT" -B "$BUILD_DIR/process-tests" -DCMAKE_BUILD_TYPE=Release -DZX_BUILD_EMBERWRAP=ON \
  -DZX_BUILD_BENCHMARKS=OFF -DZX_INSTALL=OFF \
  -DZX_TEST_WINDOWS_TOOLS="$BUILD_DIR/tools" -DZX_TEST_RUNNER="$WINE"
cmake --build "$BUILD_DIR/process-tests" -j "$JOBS" --target zx_emberwrap tst_stitch tst_squeezer tst_loupe \
  tst_loupe_diff tst_loupe_detect tst_loupe_checks tst_emberwrap tst_outputs
# tst_loupe_memory measures loupe's own peak memory, which a run under wine does not show.
(cd "$BUILD_DIR/process-tests" &&
  ctest -R '^tst_(stitch|squeezer|loupe|loupe_diff|loupe_detect|loupe_checks|emberwrap|outputs)$' --output-on-failure -j "$JOBS")
echo "windows: the process suites ran in $((SECONDS - step_start)) s"

# The same inputs give the same package on both systems, byte for byte.
PACKAGE_WORK="$BUILD_DIR/package-check"
rm -rf "$PACKAGE_WORK"
mkdir -p "$PACKAGE_WORK"
printf 'c\030Z\013version 1.2.3\0\0\0' > "$PACKAGE_WORK/info.bin"
head -c 100000 "$ROOT/README.md" > "$PACKAGE_WORK/ember.bin"
(cd "$PACKAGE_WORK" && "$BUILD_DIR/process-tests/emberwrap/emberwrap" -i info.bin -u ember.bin -o linux.pkg > /dev/null &&
  "$WINE" "$BUILD_DIR/tools/emberwrap/emberwrap.exe" -i info.bin -u ember.bin -o windows.pkg > /dev/null)
cmp "$PACKAGE_WORK/linux.pkg" "$PACKAGE_WORK/windows.pkg"
echo "windows: emberwrap.exe wrote the package the Linux build writes, byte for byte"
