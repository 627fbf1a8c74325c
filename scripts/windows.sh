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
BUILD_DIR="${BUILD_DIR:-$ROOT/build-windows}"
source "$ROOT/scripts/common.sh"
PACKAGES=(cmake make dpkg-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  g++ qtbase5-dev liblz4-dev)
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

WINEPREFIX="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all
trap '"$WINESERVER" -k 2> /dev/null || true; rm -rf "$WINEPREFIX"' EXIT
"$WINE" wineboot -i > /dev/null 2>&1
(cd "$BUILD_DIR/tools" && ctest --output-on-failure -j "$(nproc)")

# The process suites, built for this machine, run the .exe files through wine;
# the rows that only make sense on Linux skip with their reason.
cmake -S "$ROOT" -B "$BUILD_DIR/process-tests" -DCMAKE_BUILD_TYPE=Release -DZX_BUILD_EMBERWRAP=OFF \
  -DZX_BUILD_BENCHMARKS=OFF -DZX_INSTALL=OFF \
  -DZX_TEST_WINDOWS_TOOLS="$BUILD_DIR/tools" -DZX_TEST_RUNNER="$WINE"
cmake --build "$BUILD_DIR/process-tests" -j "$(nproc)"
(cd "$BUILD_DIR/process-tests" && ctest -R '^tst_' --output-on-failure -j "$(nproc)")

# The output rule's library suite as a Windows program, built against a Qt for
# Windows (ZX_WINDOWS_QT, its install prefix; by default $BUILD_DIR/qt) when
# there is one. Qt Test under wine prints nothing to a pipe: its report goes
# to a file.
QT_WINDOWS="${ZX_WINDOWS_QT:-$BUILD_DIR/qt}"
if [ -e "$QT_WINDOWS/lib/cmake/Qt5/Qt5Config.cmake" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR/tool-io" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DZX_BUILD_EMBERWRAP=OFF -DZX_BUILD_BENCHMARKS=OFF -DZX_INSTALL=OFF \
    -DLZ4_INCLUDE_DIR="$LZ4/include" -DLZ4_LIBRARY="$LZ4/lib/liblz4.a" -DQt5_DIR="$QT_WINDOWS/lib/cmake/Qt5" \
    > /dev/null
  cmake --build "$BUILD_DIR/tool-io" --target tst_tool_io -j "$(nproc)"
  report="$WINEPREFIX/tst_tool_io.txt"
  status=0
  (cd "$WINEPREFIX" && "$WINE" "$BUILD_DIR/tool-io/tests/tst_tool_io.exe" -o "Z:${report//\//\\},txt") || status=$?
  cat "$report"
  if [ "$status" -ne 0 ]; then
    echo "windows: tst_tool_io.exe failed under wine (status $status)" >&2
    exit 1
  fi
else
  echo "windows: no Qt for Windows in $QT_WINDOWS: tst_tool_io.exe is not built"
fi
