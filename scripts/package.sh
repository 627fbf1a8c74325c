#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the install and package commands of README.md and docs/*.md and tries
# out what they make, without installing anything system-wide:
#   - the "repo" commands from the top of the tree (README.md's builds by hand
#     and their tests, the install into $HOME/.local; docs/depot.md's fresh
#     development PKI, web-client tests and local depot; docs/developing.md's
#     short benchmark run), with HOME in a scratch folder;
#   - the "deb" commands (README.md's dpkg-buildpackage) in a clean copy of
#     the tree, build/deb/firmware-tools-<version>, so that the packages land
#     in build/deb; before them, that a package build of the development PKI
#     stops at configure unless allowed;
#   - lintian on the packages (no error, no warning), their fields, hardening
#     and debug-symbol packages;
#   - each program of the installed tree, and of each .deb extracted with
#     dpkg-deb -x, on sample inputs, checked by loupe;
# The README's commands build in build/, so this script does too; it works
# in build/package-check.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
if [ "$BUILD_DIR" != "$ROOT/build" ]; then
  echo "package: the README's commands build in $ROOT/build; run this without BUILD_DIR" >&2
  exit 2
fi
PACKAGES+=(dpkg-dev debhelper lintian build-essential git file curl)
install_missing
cd "$ROOT"

# The one version of the tools (ZX_TOOLS_VERSION) is the packages' version
# too: the top entry of debian/changelog must say the same.
VERSION=$(sed -n 's/^set(ZX_TOOLS_VERSION \([0-9.]*\))$/\1/p' CMakeLists.txt)
DEBIAN_VERSION=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ -z "$VERSION" ] || [ "$VERSION" != "$DEBIAN_VERSION" ]; then
  echo "package: CMakeLists.txt says version '$VERSION', debian/changelog '$DEBIAN_VERSION'" >&2
  exit 1
fi

WORK="$BUILD_DIR/package-check"
rm -rf "$WORK"
mkdir -p "$WORK/home"
python3 scripts/readme.py run repo --dir "$ROOT" --env HOME="$WORK/home"

# The checks below give grep -q a here-string, not a pipe: under pipefail a
# command whose reader stopped early fails.

# <prefix>/bin/<program> and its man page (plain or gzipped) with the version.
check_programs() {
  local prefix="$1" program
  shift
  for program in "$@"; do
    test -x "$prefix/bin/$program" || { echo "missing: $prefix/bin/$program"; exit 1; }
    local page="$prefix/share/man/man1/$program.1"
    [ -f "$page" ] || page="$page.gz"
    [ -f "$page" ] && grep -q "^\.TH .* $VERSION\"" <<< "$(zcat -f "$page")" ||
      { echo "missing or without version $VERSION: $prefix/share/man/man1/$program.1"; exit 1; }
  done
}

# stitch, squeezer and loupe of <bin> on sample inputs: every output must
# pass loupe, and the packed image must unpack to its input.
try_tools() {
  local bin="$1" dir="$2"
  mkdir -p "$dir"
  (
    cd "$dir"
    printf 'boot loader bank' > boot.bin
    seq 10000 16666 > app.bin
    "$bin/stitch" 0x08000000 boot.bin 0x08010000 app.bin linked.bin
    "$bin/squeezer" app.bin app.lz4 0x08010000 0x08010000 none 0 > /dev/null
    for output in linked.bin app.lz4; do
      "$bin/loupe" -q "$output" || { echo "$bin/loupe: $output is not valid"; exit 1; }
    done
    "$bin/loupe" --extract unpacked app.lz4 > /dev/null
    cmp unpacked/image.bin app.bin
    test "$("$bin/loupe" --version)" = "loupe $VERSION"
  )
  echo "package: stitch, squeezer and loupe of $bin work"
}

# emberwrap of <bin> on sample inputs, its package checked by <loupe>.
try_emberwrap() {
  local bin="$1" loupe="$2" dir="$3"
  mkdir -p "$dir"
  (
    cd "$dir"
    printf '\x63\x18\x5a\x0b' > ember.version
    printf 'ember 2.4.1 build 0042\0\0' >> ember.version
    seq 1000 1599 > ember.ember
    "$bin/emberwrap" --info ember.version --ember ember.ember --output ember.bin > /dev/null
    "$loupe" -q ember.bin || { echo "$loupe: ember.bin is not valid"; exit 1; }
    test "$("$bin/emberwrap" --version)" = "$VERSION"
  )
  echo "package: emberwrap of $bin works"
}

PREFIX="$WORK/home/.local"
check_programs "$PREFIX" emberwrap stitch squeezer loupe
test -f "$PREFIX/share/doc/firmware-tools/README.md" || { echo "missing: the README in $PREFIX"; exit 1; }
cmp -s "$PREFIX/share/doc/firmware-tools/LICENSE" "$ROOT/LICENSE" || { echo "missing: the licence in $PREFIX"; exit 1; }
try_tools "$PREFIX/bin" "$WORK/try-installed"
try_emberwrap "$PREFIX/bin" "$PREFIX/bin/loupe" "$WORK/try-installed"

# The Debian packages, from a copy of the tree as it stands (committed files
# and working-tree changes, nothing ignored), so that the files
# dpkg-buildpackage writes into the folder above land in build/deb.
DEB_DIR="$BUILD_DIR/deb"
SOURCE="$DEB_DIR/firmware-tools-$VERSION"
rm -rf "$DEB_DIR"
mkdir -p "$SOURCE"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
  done | tar --null -T - -cf - | tar -xf - -C "$SOURCE"
DEB_SETTINGS=(ZX_DEPOT_ALLOW_DEV_PKI ZX_DEPOT_CLIENT_CERT_PEM ZX_DEPOT_CLIENT_KEY_PEM ZX_DEPOT_CA_CERT_PEM
  ZX_DEPOT_CA_CERT_DER)
export DEB_BUILD_OPTIONS="parallel=$(nproc)"

# Without the TLS files and without ZX_DEPOT_ALLOW_DEV_PKI the package build
# stops at configure, saying why, before anything compiles.
if (cd "$SOURCE" && env "${DEB_SETTINGS[@]/#/-u}" dpkg-buildpackage -us -uc -b) > "$WORK/dev-pki-refused.log" 2>&1; then
  echo "package: dpkg-buildpackage packaged a build of the development PKI" >&2
  exit 1
fi
grep -q "This package build would embed the development PKI" "$WORK/dev-pki-refused.log" ||
  { cat "$WORK/dev-pki-refused.log"; echo "package: the package build stopped without saying why" >&2; exit 1; }
if [ -n "$(find "$SOURCE" -name '*.o' -print -quit)" ] || ls "$DEB_DIR"/*.deb > /dev/null 2>&1; then
  echo "package: the refused package build compiled or packaged something" >&2
  exit 1
fi
echo "package: a package build of the development PKI stops at configure"

# README.md's packaging commands: trial packages of the development PKI.
python3 "$SOURCE/scripts/readme.py" run deb --dir "$SOURCE"

ARCH=$(dpkg --print-architecture)
CHANGES="$DEB_DIR/firmware-tools_${VERSION}_$ARCH.changes"
lintian --fail-on error,warning --info "$CHANGES"
echo "package: lintian finds no error and no warning in $(basename "$CHANGES")"
grep -q "^CMAKE_BUILD_TYPE:STRING=None$" "$SOURCE"/obj-*/CMakeCache.txt ||
  { echo "package: the package build did not keep dh's CMAKE_BUILD_TYPE=None (its flags)" >&2; exit 1; }

# A program as dpkg-buildflags' hardening=+all and dh_strip make it:
# position-independent, bound now, read-only relocations, fortified calls,
# no symbol table and no .comment section.
check_hardened() {
  local program="$1"
  grep -q "Type: *DYN" <<< "$(readelf -hW "$program")" || { echo "not PIE: $program"; exit 1; }
  grep -Eq "BIND_NOW|Flags:.* NOW" <<< "$(readelf -dW "$program")" || { echo "not bound now: $program"; exit 1; }
  grep -q GNU_RELRO <<< "$(readelf -lW "$program")" || { echo "no RELRO: $program"; exit 1; }
  grep -q "__[a-z_]*_chk@" <<< "$(readelf --dyn-syms -W "$program")" || { echo "not fortified: $program"; exit 1; }
  if grep -Eq " \.(symtab|comment) " <<< "$(readelf -SW "$program")"; then
    echo "not stripped (.symtab or .comment): $program"
    exit 1
  fi
}

# Each package: its programs, compressed man pages, copyright, debug symbols,
# dependencies; then its programs at work.
check_package() {
  local package="$1"
  shift
  local deb="$DEB_DIR/${package}_${VERSION}_$ARCH.deb" root="$WORK/deb-$package" program
  test -f "$deb" || { echo "missing: $deb"; exit 1; }
  dpkg-deb -x "$deb" "$root"
  check_programs "$root/usr" "$@"
  for program in "$@"; do
    test -f "$root/usr/share/man/man1/$program.1.gz" || { echo "not compressed: the man page of $program"; exit 1; }
    check_hardened "$root/usr/bin/$program"
  done
  if [ "$(ls "$root/usr/bin")" != "$(printf '%s\n' "$@" | sort)" ]; then
    echo "$package holds other programs than $*: $(ls "$root/usr/bin")"
    exit 1
  fi
  grep -q "/usr/share/common-licenses/Apache-2.0" "$root/usr/share/doc/$package/copyright" ||
    { echo "missing: the copyright file of $package"; exit 1; }
  local dbgsym
  dbgsym=$(ls "$DEB_DIR/$package-dbgsym_${VERSION}_$ARCH".*deb 2>/dev/null) &&
    grep -q '/usr/lib/debug/\.build-id/.*\.debug$' <<< "$(dpkg-deb -c "$dbgsym")" ||
    { echo "missing: the debug symbols of $package"; exit 1; }
}

# The names of the packages a package depends on, one a line.
depends() {
  dpkg-deb --field "$DEB_DIR/${1}_${VERSION}_$ARCH.deb" Depends | sed 's/([^)]*)//g; s/[,|]/\n/g; s/ //g' | grep .
}

check_package firmware-tools stitch squeezer loupe
ls "$WORK/deb-firmware-tools/usr/share/doc/firmware-tools/README.md"* > /dev/null ||
  { echo "missing: the README in firmware-tools"; exit 1; }
# firmware-tools needs the C and C++ runtimes, lz4 and libmd, never Qt.
for program in stitch squeezer loupe; do
  if grep -qi "libqt" <<< "$(ldd "$WORK/deb-firmware-tools/usr/bin/$program")"; then
    echo "firmware-tools: $program loads Qt"
    exit 1
  fi
done
DEPENDS=$(depends firmware-tools)
for library in libc6 liblz4-1 libmd0; do
  grep -qx "$library" <<< "$DEPENDS" || { echo "firmware-tools does not depend on $library:" $DEPENDS; exit 1; }
done
for dependency in $DEPENDS; do
  case "$dependency" in
    libc6 | libgcc-s1 | libstdc++6 | liblz4-1 | libmd0) ;;
    *) echo "firmware-tools depends on $dependency:" $DEPENDS; exit 1 ;;
  esac
done
try_tools "$WORK/deb-firmware-tools/usr/bin" "$WORK/try-deb"

check_package emberwrap emberwrap
DEPENDS=$(depends emberwrap)
for library in libc6 libqt5core5a libqt5network5; do
  grep -qx "$library" <<< "$DEPENDS" || { echo "emberwrap does not depend on $library:" $DEPENDS; exit 1; }
done
try_emberwrap "$WORK/deb-emberwrap/usr/bin" "$WORK/deb-firmware-tools/usr/bin/loupe" "$WORK/try-deb"

# The CMake package each system gets: firmware-tools alone gives stitch,
# squeezer and loupe and refuses emberwrap; with the emberwrap package
# unpacked into the same tree, all four, each pointing into that tree.
find_in_packages() {
  local root="$1" components="$2" project="$WORK/find-$3"
  mkdir -p "$project"
  cat > "$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(find_tools NONE)
find_package(FirmwareTools 1.0 CONFIG REQUIRED COMPONENTS ${COMPONENTS})
foreach(program IN LISTS COMPONENTS)
  get_target_property(file FirmwareTools::${program} LOCATION)
  message(STATUS "program ${program} ${file}")
endforeach()
CMAKE
  cmake -S "$project" -B "$project/build" -DCMAKE_PREFIX_PATH="$root/usr" -DCOMPONENTS="$components" \
    > "$project/log" 2>&1
}
find_in_packages "$WORK/deb-firmware-tools" "stitch;squeezer;loupe" tools ||
  { cat "$WORK/find-tools/log"; echo "package: firmware-tools gives no CMake package"; exit 1; }
grep -q "program loupe $WORK/deb-firmware-tools/usr/bin/loupe$" "$WORK/find-tools/log" ||
  { cat "$WORK/find-tools/log"; echo "package: FirmwareTools::loupe is not firmware-tools' program"; exit 1; }
if find_in_packages "$WORK/deb-firmware-tools" emberwrap no-emberwrap; then
  echo "package: the CMake package of firmware-tools alone gave emberwrap" >&2
  exit 1
fi
cp -a "$WORK/deb-firmware-tools" "$WORK/deb-both"
dpkg-deb -x "$DEB_DIR/emberwrap_${VERSION}_$ARCH.deb" "$WORK/deb-both"
find_in_packages "$WORK/deb-both" "emberwrap;stitch;squeezer;loupe" both ||
  { cat "$WORK/find-both/log"; echo "package: the two packages give no CMake package of all four"; exit 1; }
grep -q "program emberwrap $WORK/deb-both/usr/bin/emberwrap$" "$WORK/find-both/log"
echo "package: the packages' CMake package finds what each system has"

echo "package: installed tree and Debian packages work ($DEB_DIR)"
