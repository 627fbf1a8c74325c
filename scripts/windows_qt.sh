# SPDX-License-Identifier: Apache-2.0
# Sourced by scripts/windows.sh: OpenSSL and qtbase 5.15 (Core, Network, Test)
# built static for 64-bit Windows with Debian's mingw-w64, from Debian's own
# source packages, into openssl/ and qt/ of $WINDOWS_DEPS. emberwrap.exe
# links both in and so needs nothing but the system's DLLs.
#
# Both are kept for later runs in $WINDOWS_DEPS (default
# ~/.cache/firmware-tools/windows-deps, outside any clone, so that CI's fresh
# clones share them; WINDOWS_DEPS= keeps them in $BUILD_DIR). A stamp of the
# source versions the index lists, the configure lines, the patch and the
# compiler says whether the installed ones are still what this script would
# build; then the sources are not even fetched. With ccache installed the
# compilers run through it, so a rebuild of the same sources is mostly cache
# hits.
#
# Sets QT_PREFIX and OPENSSL_PREFIX.

DEPS="${WINDOWS_DEPS-${XDG_CACHE_HOME:-$HOME/.cache}/firmware-tools/windows-deps}"
DEPS="${DEPS:-$BUILD_DIR}"
mkdir -p "$DEPS"
QT_PREFIX="$DEPS/qt"
OPENSSL_PREFIX="$DEPS/openssl"
# Two runs at once (two clones) would build into the same prefixes: the
# second waits until the first has built or kept them.
exec {DEPS_LOCK}> "$DEPS/.lock"
flock "$DEPS_LOCK"

# Debian's plain x86_64-w64-mingw32-g++ is the win32-thread flavour, without
# std::thread; both builds take a cross prefix, so a folder of wrappers gives
# them the POSIX-thread compilers (through ccache when there is one) under
# the plain names. They sit beside the prefixes: their path is part of the
# configure lines, and so of the stamp, and Qt's installed files name it.
MINGW_BIN="$DEPS/mingw-posix"
rm -rf "$MINGW_BIN"
mkdir -p "$MINGW_BIN"
for tool in gcc g++; do
  if command -v ccache > /dev/null; then
    printf '#!/bin/sh\nexec ccache x86_64-w64-mingw32-%s-posix "$@"\n' "$tool" > "$MINGW_BIN/x86_64-w64-mingw32-$tool"
    chmod +x "$MINGW_BIN/x86_64-w64-mingw32-$tool"
  else
    ln -s "$(command -v "x86_64-w64-mingw32-$tool-posix")" "$MINGW_BIN/x86_64-w64-mingw32-$tool"
  fi
done
for tool in ar ranlib windres objdump strip nm ld as dlltool; do
  ln -s "$(command -v "x86_64-w64-mingw32-$tool")" "$MINGW_BIN/x86_64-w64-mingw32-$tool"
done
# Qt's own tools (qmake, moc, rcc) are built for this machine with the plain
# gcc and g++ found on PATH: through ccache too, with wrappers of those names
# first on PATH for configure and make.
HOST_BIN="$MINGW_BIN/host"
HOST_PATH="$PATH"
if command -v ccache > /dev/null; then
  mkdir -p "$HOST_BIN"
  for tool in gcc g++; do
    printf '#!/bin/sh\nexec ccache %s "$@"\n' "$(command -v "$tool")" > "$HOST_BIN/$tool"
    chmod +x "$HOST_BIN/$tool"
  done
  HOST_PATH="$HOST_BIN:$PATH"
fi
CROSS="$MINGW_BIN/x86_64-w64-mingw32-"
# Cache hits across build folders (CI builds in a fresh clone each time), and
# for Qt's precompiled headers.
export CCACHE_BASEDIR="$BUILD_DIR" CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

OPENSSL_CONFIGURE=(mingw64 no-shared no-tests --release --cross-compile-prefix="$CROSS"
  --prefix="$OPENSSL_PREFIX" --libdir=lib)
QT_CONFIGURE=(-platform linux-g++ -xplatform win32-g++ -device-option CROSS_COMPILE="$CROSS"
  -prefix "$QT_PREFIX" -release -opensource -confirm-license -static
  -nomake examples -nomake tests -no-gui -no-widgets -no-opengl -no-dbus -no-icu
  -no-feature-sql -no-feature-xml -no-feature-concurrent -no-feature-bearermanagement
  -qt-zlib -qt-pcre -no-schannel -openssl-linked OPENSSL_PREFIX="$OPENSSL_PREFIX"
  # Absolute paths: the toolchain file's find-root mode re-roots -L folders.
  OPENSSL_LIBS="$OPENSSL_PREFIX/lib/libssl.a $OPENSSL_PREFIX/lib/libcrypto.a -lws2_32 -lgdi32 -lcrypt32 -luser32 -ladvapi32")
# Changes made to Debian's sources before building (none so far); part of the
# stamp.
QT_PATCH=""

apt_source_setup
QT_STAMP=$(
  for package in openssl qtbase-opensource-src; do
    echo "$package $(apt-cache "${APT_OPTIONS[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -urV | tr '\n' ' ')"
  done
  echo "openssl: ${OPENSSL_CONFIGURE[*]}"
  echo "qt: ${QT_CONFIGURE[*]}"
  echo "patch: $QT_PATCH"
  x86_64-w64-mingw32-g++-posix --version | head -n 1
)

# An index that lists no version of either (the update reached no server)
# cannot say the built ones are stale: they are kept.
if [ -f "$QT_PREFIX/stamp" ] && grep -q '^openssl [^ ]' <<< "$QT_STAMP" &&
  grep -q '^qtbase-opensource-src [^ ]' <<< "$QT_STAMP"; then
  :
elif [ -f "$QT_PREFIX/stamp" ]; then
  QT_STAMP=$(cat "$QT_PREFIX/stamp")
  echo "windows: the source index lists no version of OpenSSL or qtbase: the built ones are kept"
fi
if [ -f "$QT_PREFIX/stamp" ] && [ "$(cat "$QT_PREFIX/stamp")" = "$QT_STAMP" ]; then
  echo "windows: Qt and OpenSSL for Windows kept from an earlier run ($QT_PREFIX, $OPENSSL_PREFIX)"
else
  rm -rf "$QT_PREFIX" "$OPENSSL_PREFIX" "$BUILD_DIR/openssl-build" "$BUILD_DIR/qt-build"
  step_start=$SECONDS
  for source in openssl:openssl-source qtbase-opensource-src:qt-source; do
    apt_source "${source%%:*}" "$BUILD_DIR/${source#*:}" > "$BUILD_DIR/${source#*:}.log" 2>&1 || {
      cat "$BUILD_DIR/${source#*:}.log" >&2
      exit 1
    }
  done
  echo "windows: sources of OpenSSL and qtbase fetched in $((SECONDS - step_start)) s"

  step_start=$SECONDS
  mkdir -p "$BUILD_DIR/openssl-build"
  (cd "$BUILD_DIR/openssl-build" &&
    "$(ls -d "$BUILD_DIR"/openssl-source/openssl-*/ | head -n 1)Configure" "${OPENSSL_CONFIGURE[@]}" > configure.log 2>&1 &&
    make -j "$JOBS" build_libs > build.log 2>&1 && make install_dev > install.log 2>&1) ||
    {
      tail -n 40 "$(ls -t "$BUILD_DIR"/openssl-build/*.log | head -n 1)" >&2
      exit 1
    }
  echo "windows: OpenSSL built in $((SECONDS - step_start)) s"

  step_start=$SECONDS
  mkdir -p "$BUILD_DIR/qt-build"
  # MAKEFLAGS: configure builds qmake first, serially without it.
  (cd "$BUILD_DIR/qt-build" && PATH="$HOST_PATH" MAKEFLAGS="-j$JOBS" \
    "$(ls -d "$BUILD_DIR"/qt-source/qtbase-*/ | head -n 1)configure" "${QT_CONFIGURE[@]}" > configure.log 2>&1) ||
    {
      tail -n 40 "$BUILD_DIR/qt-build/configure.log" >&2
      exit 1
    }
  echo "windows: qtbase configured in $((SECONDS - step_start)) s"
  step_start=$SECONDS
  (cd "$BUILD_DIR/qt-build" && export PATH="$HOST_PATH" && make -j "$JOBS" > build.log 2>&1 &&
    make install > install.log 2>&1) ||
    {
      tail -n 40 "$(ls -t "$BUILD_DIR"/qt-build/*.log | head -n 1)" >&2
      exit 1
    }
  echo "windows: qtbase built in $((SECONDS - step_start)) s"
  echo "$QT_STAMP" > "$QT_PREFIX/stamp"
  # Only the installed Qt and OpenSSL are needed from here on.
  rm -rf "$BUILD_DIR/openssl-source" "$BUILD_DIR/qt-source" "$BUILD_DIR/openssl-build" "$BUILD_DIR/qt-build"
fi
flock -u "$DEPS_LOCK"
exec {DEPS_LOCK}>&-
