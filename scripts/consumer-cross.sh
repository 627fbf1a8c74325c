#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The board project of tests/consumer/ under a cross toolchain, MinGW's
# (cmake/toolchains/mingw-w64-x86_64.cmake) standing in for a firmware
# target: the tools its build runs must be programs of this machine.
#   along     the tools' source tree added with add_subdirectory, built for
#             this machine as an external project, with Ninja and with
#             Makefiles, CC and CXX naming the target's compilers: each
#             output checked by the host loupe, every tool the build ran an
#             ELF program of the host build, none built as .exe, the
#             package written with the board's key; a build with nothing
#             changed remakes nothing; a touched stitch source remakes the
#             linked image and nothing else; another key in the board's
#             cache gives a package of that key, and the key dropped from it
#             one of the default key, the host build's settings then staying
#             as they are
#   installed $BUILD_DIR (default build/, built if missing) installed into a
#             scratch prefix, under the toolchain made to look for packages
#             in the target's root only: given by FirmwareTools_DIR to the
#             board's find_package, and along the source tree by
#             FirmwareTools_DIR or ZX_HOST_TOOLS_PREFIX (with the installed
#             tools' header key, taken; another key stops the configure)
#   no compiler: a project whose toolchain names compilers that do not exist
#             still configures with the tools added (never probed), and
#             fails with ZX_BUILD_FOR_TARGET=ON
# Works in $CROSS_DIR (default build-consumer-cross/), on a copy of the
# source tree, since it touches a source.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES+=(ninja-build g++-mingw-w64-x86-64-posix)
install_missing

WORK="$(realpath -m "${CROSS_DIR:-$ROOT/build-consumer-cross}")"
# Makefiles share these job slots with the host build; Ninja's host build
# takes its own.
JOBS="${JOBS:-$(nproc)}"
TOOLCHAIN="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake"
CONSUMER="$ROOT/tests/consumer"
KEY=0x1D2C # not the default key, so that the host build is seen to take it
KEY2=0x2B3A # and then another
rm -rf "$WORK"
mkdir -p "$WORK/tools"
tar -C "$ROOT" --exclude=./.git --exclude='./build*' --exclude=./out -cf - . | tar -C "$WORK/tools" -xf -
TOOLS="$WORK/tools"
started=$SECONDS

fail() {
  echo "consumer-cross: $*" >&2
  exit 1
}

# The board's outputs, relative to its build folder, each with what loupe
# needs besides to check it.
OUTPUTS=(ember.pkg linked.bin images/app.lz4)
declare -A LOUPE_ARGS=([images/app.lz4]="--dict $CONSUMER/inputs/dict.bin")
# What the helpers run, and loupe checks each output.
PROGRAMS=(emberwrap stitch squeezer loupe)

# check_programs <log> <folder>: every tool the build log shows run by a
# path (relative ones, as Makefiles write them, from the build folder, where
# the commands run) is an ELF program of <folder> (the host build or prefix),
# each of PROGRAMS is among them, and no tool was built as a Windows program.
check_programs() {
  local log="$1" folder="$2" path program seen=" "
  local pattern
  pattern="[^ \"';&]*/($(IFS='|' && echo "${PROGRAMS[*]}"))(\.exe)?( |$)"
  while read -r path; do
    [[ "$path" == /* ]] || path="$(dirname "$log")/$path"
    [ -f "$path" ] || continue # a folder of that name, or a name the log gives relative to another folder
    case "$path" in
    "$folder"/*) ;;
    *) fail "the build ran $path, not a program of $folder" ;;
    esac
    [ "$(head -c 4 "$path" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || fail "$path is no ELF program"
    seen+="$(basename "$path") "
  done < <(grep -oE "$pattern" "$log" | sort -u)
  for program in "${PROGRAMS[@]}"; do
    [[ "$seen" == *" $program "* ]] || fail "the build log shows no run of $program from $folder"
  done
  local names=() exe
  for program in "${PROGRAMS[@]}"; do
    names+=(-o -name "$program.exe")
  done
  exe=$(find "$(dirname "$log")" -false "${names[@]}" -print -quit)
  [ -z "$exe" ] || fail "a tool was built for the target: $exe"
}

# check_outputs <build> <loupe>: each output is there and <loupe> finds it valid.
check_outputs() {
  local build="$1" loupe="$2" output
  for output in "${OUTPUTS[@]}"; do
    [ -f "$build/$output" ] || fail "$build/$output was not made"
    # shellcheck disable=SC2086 # the arguments are words without blanks
    "$loupe" -q ${LOUPE_ARGS[$output]:-} "$build/$output" || fail "loupe finds $build/$output invalid"
  done
}

# changed_outputs <build> <stamp>: the outputs newer than <stamp>.
changed_outputs() {
  local build="$1" stamp="$2" output list=""
  for output in "${OUTPUTS[@]}"; do
    [ "$build/$output" -nt "$stamp" ] && list+="$output "
  done
  echo "${list% }"
}

# The tools' source tree along the board's, under the toolchain: one row a
# generator. The environment names the target's compilers, as a cross
# build's may: the host build must not take them.
export CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix
for generator in Ninja "Unix Makefiles"; do
  step_start=$SECONDS
  build="$WORK/along-${generator// /-}"
  host="$build/firmware-tools/host"
  # A compiler launcher that is a list (a command and its arguments) reaches
  # the host build whole.
  launcher="env;ZX_LAUNCHED=1"
  cmake -S "$CONSUMER" -B "$build" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DFIRMWARE_TOOLS_SOURCE="$TOOLS" -DZX_PACKAGE_HEADER_KEY="$KEY" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
    > "$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; fail "$generator: the board did not configure"; }
  cmake --build "$build" -j "$JOBS" --verbose > "$build/build.log" 2>&1 ||
    { tail -n 40 "$build/build.log" >&2; fail "$generator: the first build failed"; }
  check_outputs "$build" "$host/loupe/loupe"
  check_programs "$build/build.log" "$host"
  grep -q '^CMAKE_TOOLCHAIN_FILE:' "$host/CMakeCache.txt" && fail "$generator: the host build has a toolchain file"
  grep -qxF "CMAKE_CXX_COMPILER_LAUNCHER:STRING=$launcher" "$host/CMakeCache.txt" ||
    fail "$generator: the host build did not take the launcher $launcher whole"
  "$host/loupe/loupe" -q --key "$KEY" "$build/ember.pkg" || fail "$generator: the package is not one of key $KEY"
  if "$host/loupe/loupe" -q --key 0xA55A "$build/ember.pkg" 2> /dev/null; then
    fail "$generator: the package is read with the default key: the host build did not take ZX_PACKAGE_HEADER_KEY"
  fi

  touch "$build/stamp"
  cmake --build "$build" -j "$JOBS" > "$build/rebuild.log" 2>&1 || { cat "$build/rebuild.log" >&2; fail "$generator: the rebuild failed"; }
  changed=$(changed_outputs "$build" "$build/stamp")
  [ -z "$changed" ] || fail "$generator: a build with nothing changed remade $changed"

  touch "$TOOLS/stitch/main.cpp"
  cmake --build "$build" -j "$JOBS" > "$build/touched.log" 2>&1 || { cat "$build/touched.log" >&2; fail "$generator: the build after the touch failed"; }
  changed=$(changed_outputs "$build" "$build/stamp")
  [ "$changed" = linked.bin ] ||
    fail "$generator: after a touch of stitch's source the build remade '$changed', not 'linked.bin' alone"
  check_outputs "$build" "$host/loupe/loupe"

  # Another key in the board's cache reaches the host build.
  cmake "$build" -DZX_PACKAGE_HEADER_KEY="$KEY2" > "$build.reconfigure.log" 2>&1 ||
    { cat "$build.reconfigure.log" >&2; fail "$generator: the board did not configure with another key"; }
  cmake --build "$build" -j "$JOBS" > "$build/rekeyed.log" 2>&1 || { cat "$build/rekeyed.log" >&2; fail "$generator: the build with another key failed"; }
  "$host/loupe/loupe" -q --key "$KEY2" "$build/ember.pkg" ||
    fail "$generator: after the key changed to $KEY2 the package is not one of it"
  # Host compilers given after the host build was configured (ones it did
  # not find itself): it starts afresh with them and keeps the other
  # settings, the key among them; taken back, it finds its own again.
  if [ "$generator" = Ninja ]; then
    # The stamp of the host build's configure step: built alone, it
    # configures the host build and compiles nothing.
    configured=firmware-tools/host-steps/src/zx_host_tools-stamp/zx_host_tools-configure
    cmake "$build" -DZX_HOST_C_COMPILER="$(command -v gcc)" -DZX_HOST_CXX_COMPILER="$(command -v g++)" \
      > "$build.compilers.log" 2>&1 && ninja -C "$build" "$configured" >> "$build.compilers.log" 2>&1 ||
      { cat "$build.compilers.log" >&2; fail "$generator: the host build did not configure with the compilers given"; }
    grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$(command -v g++)" "$host/CMakeCache.txt" ||
      fail "$generator: the host build did not take the C++ compiler given"
    grep -qx "ZX_PACKAGE_HEADER_KEY:STRING=$KEY2" "$host/CMakeCache.txt" ||
      fail "$generator: with the compilers given the host build lost the key $KEY2"
    cmake "$build" -UZX_HOST_C_COMPILER -UZX_HOST_CXX_COMPILER > "$build.compilers.log" 2>&1 ||
      { cat "$build.compilers.log" >&2; fail "$generator: the board did not configure without the compilers"; }
  fi
  # Dropped from the board's cache, the key is the host build's default
  # again; configured once more, the board hands the host build the same
  # settings.
  cmake "$build" -UZX_PACKAGE_HEADER_KEY > "$build.unkeyed.log" 2>&1 ||
    { cat "$build.unkeyed.log" >&2; fail "$generator: the board did not configure without the key"; }
  cmake --build "$build" -j "$JOBS" > "$build/unkeyed.log" 2>&1 || { cat "$build/unkeyed.log" >&2; fail "$generator: the build without the key failed"; }
  "$host/loupe/loupe" -q --key 0xA55A "$build/ember.pkg" ||
    fail "$generator: after the key was dropped the package is not one of the default key"
  touch "$build/stamp"
  cmake "$build" > "$build.again.log" 2>&1 || { cat "$build.again.log" >&2; fail "$generator: the board did not configure again"; }
  [ "$build/firmware-tools/host-settings.cmake" -nt "$build/stamp" ] &&
    fail "$generator: configured again with nothing changed, the board changed the host build's settings"
  echo "consumer-cross: $generator: built along the board for this machine, outputs checked by its loupe," \
    "rebuilt for stitch's source alone, for a new key and for the key dropped, in $((SECONDS - step_start)) s"
done

unset CC CXX

# The installed tools of $BUILD_DIR under the toolchain, which here looks for
# packages only under the target's root, as many do: found through
# FirmwareTools_DIR by the board's find_package, and by the tools' source tree
# added to the board (no host build then) through FirmwareTools_DIR or
# ZX_HOST_TOOLS_PREFIX.
step_start=$SECONDS
ROOTED_TOOLCHAIN="$WORK/rooted-toolchain.cmake"
cat > "$ROOTED_TOOLCHAIN" << EOF
include("$TOOLCHAIN")
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
[ -x "$BUILD_DIR/stitch/stitch" ] && [ -x "$BUILD_DIR/emberwrap/emberwrap" ] || build > "$WORK/build.log" 2>&1 ||
  { tail -n 40 "$WORK/build.log" >&2; fail "building $BUILD_DIR failed"; }
PREFIX="$WORK/prefix"
cmake --install "$BUILD_DIR" --prefix "$PREFIX" > /dev/null
PACKAGE_DIR="$PREFIX/share/cmake/FirmwareTools"
[ -f "$PACKAGE_DIR/FirmwareToolsConfig.cmake" ] || fail "the install of $BUILD_DIR holds no $PACKAGE_DIR"
# The key the installed tools were built with, as the package records it;
# the board gives it along the prefix, in decimal.
INSTALLED_KEY=$(sed -n 's/^set(FirmwareTools_PACKAGE_HEADER_KEY "\(0x[0-9A-F]\{4\}\)")$/\1/p' \
  "$PACKAGE_DIR/FirmwareToolsConfig.cmake")
[ -n "$INSTALLED_KEY" ] || fail "the package records no header key"
for row in "installed -DFirmwareTools_DIR=$PACKAGE_DIR" \
  "along-installed -DFirmwareTools_DIR=$PACKAGE_DIR -DFIRMWARE_TOOLS_SOURCE=$TOOLS" \
  "along-prefix -DZX_HOST_TOOLS_PREFIX=$PREFIX -DFIRMWARE_TOOLS_SOURCE=$TOOLS -DZX_PACKAGE_HEADER_KEY=$((INSTALLED_KEY))"; do
  read -r name arguments <<< "$row"
  build="$WORK/$name"
  # shellcheck disable=SC2086 # the arguments are words without blanks
  cmake -S "$CONSUMER" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOTED_TOOLCHAIN" $arguments \
    > "$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; fail "$name: the board did not configure"; }
  cmake --build "$build" -j "$JOBS" --verbose > "$build/build.log" 2>&1 ||
    { tail -n 40 "$build/build.log" >&2; fail "$name: the build failed"; }
  check_outputs "$build" "$PREFIX/bin/loupe"
  check_programs "$build/build.log" "$PREFIX/bin"
  [ ! -e "$build/firmware-tools/host" ] || fail "$name: the tools were built although installed ones were given"
done
# Another key than the installed tools', or one that is no 16-bit number,
# stops the board's configure, saying which.
OTHER_KEY=$(printf '0x%04X' $((INSTALLED_KEY ^ 0x0F0F)))
for row in "$OTHER_KEY|were built with the header key $INSTALLED_KEY" \
  "0x1A55A|ZX_PACKAGE_HEADER_KEY must lie in 0x0000..0xFFFF" \
  "zz|ZX_PACKAGE_HEADER_KEY must be a number in 0x0000..0xFFFF"; do
  key="${row%%|*}"
  if cmake -S "$CONSUMER" -B "$WORK/bad-key" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOTED_TOOLCHAIN" \
    -DZX_HOST_TOOLS_PREFIX="$PREFIX" -DFIRMWARE_TOOLS_SOURCE="$TOOLS" -DZX_PACKAGE_HEADER_KEY="$key" \
    > "$WORK/bad-key.log" 2>&1; then
    fail "the board configured with the key $key and installed tools of the key $INSTALLED_KEY"
  fi
  tr -s ' \n' '  ' < "$WORK/bad-key.log" | grep -qF "${row#*|}" ||
    { cat "$WORK/bad-key.log" >&2; fail "the key $key was refused for another reason"; }
done
# The prefix taken back: the board's next configure builds the tools here.
cmake "$WORK/along-prefix" -DZX_HOST_TOOLS_PREFIX= > "$WORK/along-prefix.unset.log" 2>&1 ||
  { cat "$WORK/along-prefix.unset.log" >&2; fail "the board did not configure without the prefix"; }
grep -qF "Firmware tools for the build machine: built in $WORK/along-prefix/firmware-tools/host" \
  "$WORK/along-prefix.unset.log" || { cat "$WORK/along-prefix.unset.log" >&2; fail "without the prefix the package stayed"; }
echo "consumer-cross: the installed tools found by find_package (FirmwareTools_DIR) and along the source" \
  "tree (FirmwareTools_DIR, ZX_HOST_TOOLS_PREFIX, their key given), another key refused, in $((SECONDS - step_start)) s"

# A toolchain whose compilers do not exist and a project of no language:
# adding the tools must not ask for a compiler of the target.
bare="$WORK/no-compiler"
mkdir -p "$bare/project"
cat > "$bare/toolchain.cmake" << 'EOF'
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER /nonexistent/arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER /nonexistent/arm-none-eabi-g++)
EOF
cat > "$bare/project/CMakeLists.txt" << 'EOF'
cmake_minimum_required(VERSION 3.16)
project(bare_board LANGUAGES NONE)
add_subdirectory("${TOOLS}" firmware-tools)
foreach(program emberwrap stitch squeezer loupe)
  if(NOT TARGET FirmwareTools::${program})
    message(FATAL_ERROR "no FirmwareTools::${program}")
  endif()
endforeach()
EOF
cmake -S "$bare/project" -B "$bare/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$bare/toolchain.cmake" \
  -DTOOLS="$TOOLS" > "$bare/configure.log" 2>&1 ||
  { cat "$bare/configure.log" >&2; fail "a project whose target has no compiler did not configure"; }
# Built for the target on request, the tools need its compiler.
if cmake -S "$bare/project" -B "$bare/for-target" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$bare/toolchain.cmake" \
  -DTOOLS="$TOOLS" -DZX_BUILD_FOR_TARGET=ON > "$bare/for-target.log" 2>&1; then
  fail "ZX_BUILD_FOR_TARGET=ON configured without the target's compiler"
fi
grep -q 'arm-none-eabi-gcc' "$bare/for-target.log" ||
  { cat "$bare/for-target.log" >&2; fail "ZX_BUILD_FOR_TARGET=ON failed for another reason than the compiler"; }
echo "consumer-cross: a project whose target compilers do not exist configures with the tools added," \
  "and fails with ZX_BUILD_FOR_TARGET=ON"
echo "consumer-cross: all checks passed in $((SECONDS - started)) s"
