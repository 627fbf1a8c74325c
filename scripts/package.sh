#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the install and package commands of README.md and docs/*.md and tries
# out what they make, without installing anything system-wide:
#   - the "repo" commands from the top of the tree (README.md's builds by hand
#     and their tests, the install into $HOME/.local, the Debian package;
#     docs/depot.md's fresh development PKI, web-client tests and local depot;
#     docs/developing.md's short benchmark run), with HOME in a scratch folder;
#   - each program of the installed tree, and of the .deb extracted with
#     dpkg-deb -x, on sample inputs, checked by loupe;
#   - that packaging stops when dpkg-shlibdeps is missing (as root).
# The README's commands build in build/, so this script does too; it works
# in build/package-check.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
if [ "$BUILD_DIR" != "$ROOT/build" ]; then
  echo "package: the README's commands build in $ROOT/build; run this without BUILD_DIR" >&2
  exit 2
fi
PACKAGES+=(dpkg-dev file curl)
install_missing

WORK="$BUILD_DIR/package-check"
rm -rf "$WORK"
mkdir -p "$WORK/home"
cd "$ROOT"
# The README's packaging block gives ZX_DEPOT_ALLOW_DEV_PKI=ON itself: this
# build embeds the development PKI, and its packages are trials that never ship.
python3 scripts/readme.py run repo --dir "$ROOT" --env HOME="$WORK/home"

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
PROGRAMS=(emberwrap stitch squeezer loupe)

# The files of an installed tree under <root>/<prefix>.
check_tree() {
  local prefix="$1"
  for program in "${PROGRAMS[@]}"; do
    test -x "$prefix/bin/$program" || { echo "missing: $prefix/bin/$program"; exit 1; }
    grep -q "^\.TH .* $VERSION\"" "$prefix/share/man/man1/$program.1" ||
      { echo "missing or without version $VERSION: $prefix/share/man/man1/$program.1"; exit 1; }
  done
  test -f "$prefix/share/doc/firmware-tools/README.md" || { echo "missing: the README in $prefix"; exit 1; }
  cmp -s "$prefix/share/doc/firmware-tools/LICENSE" "$ROOT/LICENSE" || { echo "missing: the licence in $prefix"; exit 1; }
}

# Each program of <bin> on sample inputs: every output must pass loupe, and
# the packed image must unpack to its input.
try_programs() {
  local bin="$1" dir="$2"
  mkdir -p "$dir"
  (
    cd "$dir"
    printf '\x63\x18\x5a\x0b' > ember.version
    printf 'ember 2.4.1 build 0042\0\0' >> ember.version
    seq 1000 1599 > ember.ember
    seq 10000 16666 > app.bin
    "$bin/emberwrap" --info ember.version --ember ember.ember --output ember.bin > /dev/null
    "$bin/stitch" 0x08000000 ember.version 0x08010000 app.bin linked.bin
    "$bin/squeezer" app.bin app.lz4 0x08010000 0x08010000 none 0 > /dev/null
    for output in ember.bin linked.bin app.lz4; do
      "$bin/loupe" -q "$output" || { echo "$bin/loupe: $output is not valid"; exit 1; }
    done
    "$bin/loupe" --extract unpacked app.lz4 > /dev/null
    cmp unpacked/image.bin app.bin
    test "$("$bin/emberwrap" --version)" = "$VERSION"
  )
  echo "package: the programs of $bin work"
}

PREFIX="$WORK/home/.local"
check_tree "$PREFIX"
try_programs "$PREFIX/bin" "$WORK/try-installed"

DEB=$(ls "$BUILD_DIR"/firmware-tools_"$VERSION"_*.deb)
dpkg-deb -x "$DEB" "$WORK/deb"
check_tree "$WORK/deb/usr"
DEPENDS=$(dpkg-deb --field "$DEB" Depends)
for library in libc6 liblz4-1 libmd0 libqt5core5a libqt5network5; do
  [[ "$DEPENDS" == *"$library"* ]] || { echo "the package does not depend on $library: $DEPENDS"; exit 1; }
done
try_programs "$WORK/deb/usr/bin" "$WORK/try-deb"

# Without dpkg-shlibdeps a package would depend on nothing: cpack must stop.
if [ "$(id -u)" -eq 0 ]; then
  : > "$WORK/not-a-program"
  if unshare -m sh -c "mount --bind '$WORK/not-a-program' \"\$(command -v dpkg-shlibdeps)\" &&
      cd '$BUILD_DIR' && cpack -G DEB -B '$WORK/no-shlibdeps'" > "$WORK/no-shlibdeps.log" 2>&1; then
    echo "package: cpack made a package without dpkg-shlibdeps" >&2
    exit 1
  fi
  grep -q "dpkg-shlibdeps not found" "$WORK/no-shlibdeps.log"
  echo "package: without dpkg-shlibdeps, packaging stops"
fi

echo "package: installed tree and Debian package work ($DEB)"
