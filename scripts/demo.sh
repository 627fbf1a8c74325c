#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds the tools and runs the examples of
# README.md and docs/*.md on the README's sample inputs in build/samples, then
# those of the man pages, with the built programs on PATH: each example's
# output is compared with what the document or the page shows.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES+=(python3-lz4 lz4)
install_missing
build

SAMPLES="$BUILD_DIR/samples"
rm -rf "$SAMPLES"
# Debian's python3 comes before any other on PATH: it has python3-lz4.
TOOLS=(--path "$BUILD_DIR/emberwrap" --path "$BUILD_DIR/stitch" --path "$BUILD_DIR/squeezer"
  --path "$BUILD_DIR/loupe" --path /usr/bin)
python3 "$ROOT/scripts/readme.py" run demo --dir "$SAMPLES" "${TOOLS[@]}"
python3 "$ROOT/scripts/readme.py" man --dir "$SAMPLES" --cache "$BUILD_DIR/CMakeCache.txt" "${TOOLS[@]}"
echo "demo: every example of README.md, docs/*.md and the man pages printed what it shows; the files are in $SAMPLES"
