# SPDX-License-Identifier: Apache-2.0
# Shared by the scripts in this folder: install what is missing, configure, build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Absolute, since the scripts change folder.
BUILD_DIR="$(realpath -m "${BUILD_DIR:-$ROOT/build}")"

# Debian packages the build and the tests need.
# python3-lz4: tst_squeezer compares squeezer's blocks with its level-9 ones.
# python3-jsonschema: loupe_json_schema validates loupe's JSON outputs.
PACKAGES=(cmake g++ make ninja-build pkg-config qtbase5-dev liblz4-dev libmd-dev libssl3 openssl python3 python3-lz4
  python3-jsonschema tzdata strace util-linux mount)

install_missing() {
  local missing=()
  for pkg in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Debian source packages through an apt configuration of $BUILD_DIR/apt: deb-src
# entries made from the machine's own Debian sources, so that nothing of the
# system's apt set-up changes and no host is named here. Sets APT_OPTIONS; the
# index is fetched once a run.
APT_OPTIONS=()
apt_source_setup() {
  [ ${#APT_OPTIONS[@]} -ne 0 ] && return 0
  local apt="$BUILD_DIR/apt"
  rm -rf "$apt"
  mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache"
  for sources in /etc/apt/sources.list.d/*.sources; do
    [ -e "$sources" ] && sed 's/^Types: deb$/Types: deb-src/' "$sources" > "$apt/parts/$(basename "$sources")"
  done
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$list" ] && sed -n 's/^deb /deb-src /p' "$list" > "$apt/parts/$(basename "$list").list"
  done
  APT_OPTIONS=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/parts"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  # Offline, the last index (if any) stands: sources already built are kept,
  # and a fetch that needs the network fails by itself, saying why.
  apt-get "${APT_OPTIONS[@]}" update -qq || echo "apt: the source index was not updated" >&2
}

# The source package $1 unpacked into the folder $2 (made anew). The index
# may list versions whose files the archive no longer has, so each listed
# version is tried, newest first.
apt_source() {
  local package="$1" dest="$2"
  apt_source_setup
  rm -rf "$dest"
  mkdir -p "$dest"
  local version
  for version in $(apt-cache "${APT_OPTIONS[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -urV); do
    if (cd "$dest" && apt-get "${APT_OPTIONS[@]}" source -qq "$package=$version"); then
      return 0
    fi
    rm -rf "${dest:?}"/*
  done
  echo "no version of the source package $package could be fetched" >&2
  return 1
}

build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}
