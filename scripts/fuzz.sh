#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into $FUZZ_DIR (default
# build-fuzz/) and runs each for FUZZ_SECONDS (default 20) on a copy of its
# seed corpus, all at once. A crash, sanitizer report or failed check in any
# target fails the run and leaves its input in build-fuzz/artifacts/.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES+=(clang libclang-rt-dev)
install_missing
BUILD_DIR="${FUZZ_DIR:-$ROOT/build-fuzz}"
CC=clang CXX=clang++ build -DZX_BUILD_FUZZERS=ON -DZX_BUILD_TESTS=OFF -DZX_BUILD_BENCHMARKS=OFF

SECONDS_EACH="${FUZZ_SECONDS:-20}"
export ASAN_OPTIONS="halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export TMPDIR="$WORK" # the targets' own files
mkdir -p "$BUILD_DIR/artifacts"

pids=()
targets=()
for corpus in "$ROOT"/fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  cp -r "$corpus" "$WORK/corpus-$name"
  leaks=1
  # Qt 5's JSON parser leaks a little on a repeated key whose first value is
  # a container ({"":{"":[]},"":""}): not ours to mend, and each reply is
  # bounded in size, so this target runs without leak detection, also at exit.
  [ "$name" = depot_replies ] && leaks=0
  ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=$leaks" \
    "$BUILD_DIR/fuzz/fuzz_$name" -max_total_time="$SECONDS_EACH" -max_len=65536 -detect_leaks="$leaks" \
    -artifact_prefix="$BUILD_DIR/artifacts/$name-" "$WORK/corpus-$name" > "$WORK/$name.log" 2>&1 &
  pids+=($!)
  targets+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz_${targets[$i]}: $(grep -a '^Done' "$WORK/${targets[$i]}.log" | tail -n 1)"
  else
    echo "fuzz_${targets[$i]}: FAILED"
    tail -n 40 "$WORK/${targets[$i]}.log"
    failed=1
  fi
done
exit "$failed"
