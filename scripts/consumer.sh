#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The tools as a firmware project's CMake build uses them: the board project
# of tests/consumer/ (a package, a linked image and a packed image with a
# dictionary, made by the build helpers with VERIFY, and targets of its own
# named loupe and stitch), built with Ninja
#   - against the installed package: $BUILD_DIR (built by scripts/test.sh,
#     built here if need be) installed into a scratch prefix, found through
#     CMAKE_PREFIX_PATH, with a project that enables no language;
#   - with the tools' source tree added (add_subdirectory) and no build type:
#     the tools build with the Release flags, the project's own program with
#     its own flags only; the project sets the header key as a plain variable
#     (its packages have that key from the first configure on) and writes its
#     programs into its bin/, its own as bin/loupe.
# On both: every output passes loupe, as the project's own loupe target
# reports too; a second build runs nothing; a touched input remakes its
# outputs alone; a new stitch remakes the linked image alone; an input stitch
# refuses fails the build and leaves no output. The package's version file
# takes 1.0 and refuses 2.0; without emberwrap installed, the package loads
# with the other three. Then README.md's "Use in a build" CMake example,
# in a project folder of its own, both ways.
# Works in $BUILD_DIR/consumer.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
build

WORK="$BUILD_DIR/consumer"
rm -rf "$WORK"
mkdir -p "$WORK"
# The project's inputs change below: it builds from a copy.
SRC="$WORK/src"
cp -r "$ROOT/tests/consumer" "$SRC"
# The prefix is $HOME/.local of a scratch home, where README.md's example
# looks for it.
PREFIX="$WORK/home/.local"
cmake --install "$BUILD_DIR" --prefix "$PREFIX" > /dev/null
LOUPE="$PREFIX/bin/loupe"
OUTPUTS=(ember.pkg linked.bin images/app.lz4)
# The header key of the packages of the route under test.
PACKAGE_KEY=0xA55A

fail() {
  echo "consumer: $*" >&2
  exit 1
}

# Every output of the build in $1 passes the installed loupe.
check_outputs() {
  "$LOUPE" -q --key "$PACKAGE_KEY" "$1/ember.pkg" "$1/linked.bin" || fail "$1: an output does not pass loupe"
  "$LOUPE" -q --dict "$SRC/inputs/dict.bin" "$1/images/app.lz4" || fail "$1: app.lz4 does not pass loupe"
}

stamps() {
  local output
  for output in "${OUTPUTS[@]}"; do
    echo "$output $(stat -c %y "$1/$output" 2> /dev/null || echo missing)"
  done
}

# remakes <build> <output>...: builds, and exactly the outputs named are
# written again (none: nothing runs at all).
remakes() {
  local dir="$1"
  shift
  local before after remade=() output
  if [ $# -eq 0 ]; then
    cmake --build "$dir" -- -n | grep -qx "ninja: no work to do." || fail "$dir: a second build has work to do"
  fi
  before=$(stamps "$dir")
  cmake --build "$dir" > "$dir/last-build.log" || { cat "$dir/last-build.log"; fail "$dir: the build failed"; }
  after=$(stamps "$dir")
  for output in "${OUTPUTS[@]}"; do
    [ "$(grep "^$output " <<< "$before")" = "$(grep "^$output " <<< "$after")" ] || remade+=("$output")
  done
  [ "${remade[*]}" = "$*" ] || fail "$dir: expected to remake [$*], remade [${remade[*]}]"
}

# The incremental cases on the configured build $1; $2 is the command that
# gives it a new stitch.
incremental() {
  local dir="$1" new_stitch="$2" route="$3"
  cmake --build "$dir" > "$dir/first-build.log" || { cat "$dir/first-build.log"; fail "$dir: the build failed"; }
  check_outputs "$dir"
  # The project's own loupe target: loupe's report on each output.
  [ "$(cmake --build "$dir" --target loupe | grep -c "^result  *valid$")" -eq 3 ] ||
    fail "$dir: the project's loupe target did not report three valid outputs"
  remakes "$dir"
  local case
  for case in "ember.img ember.pkg" "ember.version ember.pkg" "boot.bin linked.bin" "app.bin linked.bin images/app.lz4" \
    "dict.bin images/app.lz4"; do
    set -- $case
    touch "$SRC/inputs/$1"
    shift
    remakes "$dir" "$@"
  done
  $new_stitch
  remakes "$dir" linked.bin
  remakes "$dir"
  # stitch refuses an empty bank: the build fails, and fails again (the last
  # linked image, left as it was, is not taken as up to date); without a
  # linked image it fails leaving none.
  cp "$SRC/inputs/boot.bin" "$WORK/boot.bin"
  : > "$SRC/inputs/boot.bin"
  local attempt
  for attempt in first again without; do
    [ "$attempt" = without ] && rm "$dir/linked.bin"
    if cmake --build "$dir" > "$dir/refused.log" 2>&1; then
      fail "$dir: the build passed with an empty bank ($attempt)"
    fi
    grep -q "crc == 0" "$dir/refused.log" || { cat "$dir/refused.log"; fail "$dir: stitch did not refuse the bank"; }
  done
  [ ! -e "$dir/linked.bin" ] || fail "$dir: a refused bank left linked.bin"
  cp "$WORK/boot.bin" "$SRC/inputs/boot.bin"
  remakes "$dir" linked.bin
  check_outputs "$dir"
  echo "consumer: $route: outputs valid, no-op, touched inputs, new stitch and refused input as expected"
}

# Installed: a project with no language finds the package, whose files name
# no library and no Qt.
step_start=$SECONDS
! grep -n -e "add_library(" -e "Qt5" -e "find_dependency" "$PREFIX"/share/cmake/FirmwareTools/*.cmake ||
  fail "the package needs more than its programs"
INSTALLED="$WORK/installed"
cmake -S "$SRC" -B "$INSTALLED" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" > "$WORK/installed-configure.log"
installed_new_stitch() { touch "$PREFIX/bin/stitch"; }
incremental "$INSTALLED" installed_new_stitch "installed package"
# The version file: any 1.x for 1.0, not 2.0.
if cmake -S "$SRC" -B "$WORK/version-2" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" -DFIRMWARE_TOOLS_VERSION=2.0 \
  > "$WORK/version-2.log" 2>&1; then
  fail "find_package(FirmwareTools 2.0) passed"
fi
grep -q 'compatible with requested version "2.0"' "$WORK/version-2.log" || { cat "$WORK/version-2.log"; fail "version 2.0 refused for another reason"; }
# emberwrap installed apart, and not here: the package loads with the other
# three, and the project, which asks for the component emberwrap, stops.
rm -f "$PREFIX/bin/emberwrap" "$PREFIX"/share/cmake/FirmwareTools/FirmwareToolsEmberwrapTargets*.cmake
if cmake -S "$SRC" -B "$WORK/no-emberwrap" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" > "$WORK/no-emberwrap.log" 2>&1; then
  fail "the project configured without emberwrap"
fi
grep -q "FirmwareTools [0-9.]*: stitch;squeezer;loupe " "$WORK/no-emberwrap.log" &&
  tr -s ' \n' '  ' < "$WORK/no-emberwrap.log" |
  grep -qF "not installed in $PREFIX: emberwrap (installed: stitch;squeezer;loupe)" ||
  { cat "$WORK/no-emberwrap.log"; fail "the package did not load without emberwrap, or took the component"; }
# A project of old policies that asks for emberwrap only as an optional
# component: the package loads, under its own policies, and leaves no refusal.
OLD="$WORK/old-policies"
mkdir -p "$OLD"
cat > "$OLD/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.0)
project(old_board NONE)
find_package(FirmwareTools 1.0 CONFIG REQUIRED COMPONENTS loupe OPTIONAL_COMPONENTS emberwrap)
if(DEFINED FirmwareTools_NOT_FOUND_MESSAGE)
  message(FATAL_ERROR "found, yet refused: ${FirmwareTools_NOT_FOUND_MESSAGE}")
endif()
CMAKE
cmake -S "$OLD" -B "$OLD/build" -DCMAKE_PREFIX_PATH="$PREFIX" > "$OLD.log" 2>&1 ||
  { cat "$OLD.log"; fail "a project of CMake 3.0's policies did not load the package"; }
echo "consumer: installed package: 1.0 found, 2.0 refused, loaded without emberwrap ($((SECONDS - step_start)) s)"

# Added with add_subdirectory, without a build type: the tools' sources
# compile with the Release flags, the project's own program with its flags
# alone, and the project's cache keeps no build type. The board's key, not
# the default, after one configure; the board's own bin/loupe beside the
# tools' loupe.
step_start=$SECONDS
ALONG="$WORK/along"
PACKAGE_KEY=0x1D2C
cmake -S "$SRC" -B "$ALONG" -G Ninja -DFIRMWARE_TOOLS_SOURCE="$ROOT" -DCMAKE_C_FLAGS=-DBOARD_OWN_FLAG \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBOARD_HEADER_KEY="$PACKAGE_KEY" > "$WORK/along-configure.log"
grep -qx "CMAKE_BUILD_TYPE:STRING=" "$ALONG/CMakeCache.txt" || fail "the project's build type was set"
grep -qx "CMAKE_C_FLAGS:STRING=-DBOARD_OWN_FLAG" "$ALONG/CMakeCache.txt" || fail "the project's C flags changed"
COMMANDS="$ALONG/compile_commands.json"
along_new_stitch() { rm "$ALONG/firmware-tools/stitch/CMakeFiles/zx_stitch.dir/main.cpp.o"; }
incremental "$ALONG" along_new_stitch "add_subdirectory"
[ "$("$ALONG/bin/loupe")" = board_images ] || fail "bin/loupe is not the project's own program"
board=$(grep '"command": .*board_id\.c' "$COMMANDS")
[[ "$board" == *-DBOARD_OWN_FLAG* && "$board" != *-O* && "$board" != *NDEBUG* ]] ||
  fail "the project's own program was built with other flags: $board"
tools=$(grep '"command":' "$COMMANDS" | grep -v board_id)
[ -n "$tools" ] || fail "no compile command of the tools"
if grep -v -e "-O3 -DNDEBUG" <<< "$tools"; then
  fail "the tools' sources above were built without the Release flags"
fi
# A Release build of the project, whose bin/ is also that of the Release
# configuration, generates one rule a program (ninja -n reads them all).
cmake -S "$SRC" -B "$WORK/along-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFIRMWARE_TOOLS_SOURCE="$ROOT" \
  > "$WORK/along-release.log" 2>&1 && cmake --build "$WORK/along-release" -- -n >> "$WORK/along-release.log" 2>&1 ||
  { cat "$WORK/along-release.log" >&2; fail "a Release build of the project does not generate"; }
echo "consumer: add_subdirectory: tools with the Release flags, the project's flags untouched ($((SECONDS - step_start)) s)"

# README.md's CMake example, in a project folder of its own: against the
# installed package, and with the tools' sources added to it.
step_start=$SECONDS
PROJECT="$WORK/project"
mkdir -p "$PROJECT"
seq 10000 16666 > "$PROJECT/app.bin"
printf 'boot loader bank' > "$PROJECT/boot.bin"
python3 "$ROOT/scripts/readme.py" run package --dir "$PROJECT" --env HOME="$WORK/home" --env FIRMWARE_TOOLS="$ROOT" \
  --env CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)"
for build in build build-along; do
  for output in linked.bin app.lz4; do
    "$LOUPE" -q "$PROJECT/$build/$output" || fail "README example: $build/$output does not pass loupe"
  done
done
echo "consumer: README.md's CMake example works both ways ($((SECONDS - step_start)) s)"
