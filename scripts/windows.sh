#!/usr/bin/env bash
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
BUILD_DIR="${BUILD_DIR:-$ROOT/build-windows}"
source "$ROOT/scripts/common.sh"
PACKAGES=(cmake make dpkg-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  g++ qtbase5-dev liblz4-dev libssl3 openssl python3 ccache)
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
cmake --build "$BUILD_DIR/lz4-build" -j "$(nproc)" > /dev/null
cmake --install "$BUILD_DIR/lz4-build" > /dev/null

# Qt and OpenSSL for Windows (scripts/windows_qt.sh): QT_PREFIX, OPENSSL_PREFIX.
source "$ROOT/scripts/windows_qt.sh"

# A wine prefix of the run's own: the build already runs a Windows program
# (the depot's TLS material is scrambled by a tool of the build).
WINEPREFIX="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all
trap '"$WINESERVER" -k 2> /dev/null || true; rm -rf "$WINEPREFIX"' EXIT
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
for program in stitch squeezer loupe; do
  check_imports "$BUILD_DIR/tools/$program/$program.exe" KERNEL32.dll msvcrt.dll
done
# Qt's and OpenSSL's needs: sockets, certificates, user and network
# information, COM, timers.
check_imports "$BUILD_DIR/tools/emberwrap/emberwrap.exe" KERNEL32.dll msvcrt.dll ADVAPI32.dll CRYPT32.dll \
  IPHLPAPI.DLL NETAPI32.dll ole32.dll SHELL32.dll USER32.dll USERENV.dll VERSION.dll WINMM.dll WS2_32.dll
x86_64-w64-mingw32-strip -o "$BUILD_DIR/emberwrap-stripped.exe" "$BUILD_DIR/tools/emberwrap/emberwrap.exe"
echo "windows: emberwrap.exe is $(stat -c %s "$BUILD_DIR/emberwrap-stripped.exe") bytes stripped"

# The command-line checks and the suites built as Windows programs, run
# through wine; the depot suites get their TLS servers from a broker on this
# machine (a program under wine cannot start python3).
step_start=$SECONDS
python3 "$ROOT/tests/depot_server_broker.py" "$BUILD_DIR/tools/depot-broker" &
BROKER_PID=$!
trap 'kill "$BROKER_PID" 2> /dev/null || true; "$WINESERVER" -k 2> /dev/null || true; rm -rf "$WINEPREFIX"' EXIT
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
cmake --build "$BUILD_DIR/process-tests" -j "$JOBS" --target emberwrap tst_stitch tst_squeezer tst_loupe tst_emberwrap
(cd "$BUILD_DIR/process-tests" && ctest -R '^tst_(stitch|squeezer|loupe|emberwrap)$' --output-on-failure -j "$JOBS")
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
