#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets of fuzz/ with clang into $FUZZ_DIR (default
# build-fuzz/) and runs each for FUZZ_SECONDS (default 60), FUZZ_JOBS targets
# at a time (default: one per core).
#
# Each target starts from its seeds in fuzz/corpus/<target>/ and from the
# corpus earlier runs on this machine grew in $FUZZ_CORPUS_CACHE/<target>/
# (default $XDG_CACHE_HOME/firmware-tools/fuzz-corpus, ~/.cache without it;
# FUZZ_CORPUS_CACHE= keeps nothing). Only inputs that reach code the kept ones do not are added
# (libFuzzer's -merge=1). With FUZZ_UPDATE_SEEDS=1 they are added to
# fuzz/corpus/ instead, to be committed.
#
# A crash, sanitizer report, timeout (10 s an input) or failed check fails the
# run; the input is kept in $FUZZ_DIR/artifacts/ and printed in base64 so
# that it can be rebuilt from a CI log:
#   base64 -d > input <<< '...' && $FUZZ_DIR/fuzz/fuzz_<target> input
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES+=(clang libclang-rt-dev)
install_missing
BUILD_DIR="${FUZZ_DIR:-$ROOT/build-fuzz}"
CC=clang CXX=clang++ build -DZX_BUILD_FUZZERS=ON -DZX_BUILD_TESTS=OFF -DZX_BUILD_BENCHMARKS=OFF

SECONDS_EACH="${FUZZ_SECONDS:-60}"
JOBS="${FUZZ_JOBS:-$(nproc)}"
CACHE="${FUZZ_CORPUS_CACHE-${XDG_CACHE_HOME:-$HOME/.cache}/firmware-tools/fuzz-corpus}"
export ASAN_OPTIONS="halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp"
# The targets that write files run several times faster on a memory file
# system; /dev/shm is taken where it has a gigabyte to spare.
if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm 2> /dev/null | awk 'NR == 2 { print $4 }')" -ge 1048576 ] 2> /dev/null; then
  WORK="$(mktemp -d -p /dev/shm)"
else
  WORK="$(mktemp -d)"
fi
trap 'rm -rf "$WORK"' EXIT
ARTIFACTS="$BUILD_DIR/artifacts"
mkdir -p "$ARTIFACTS"

# Qt 5's JSON parser leaks a little on a repeated key whose first value is a
# container ({"":{"":[]},"":""}): not ours to mend, and each reply is bounded
# in size, so the target on the web client's reply decoders runs without leak
# detection, also at exit.
leak_detection() {
  case "$1" in
  depot_replies) echo 0 ;;
  *) echo 1 ;;
  esac
}

# Runs one target for SECONDS_EACH on a fresh folder (where it writes what it
# finds) after its seeds and its cached corpus, then adds to the kept corpus
# what it found that reaches new code. Its own temporary files go to a folder of
# its own.
run_target() {
  local name="$1" leaks fuzzer="$BUILD_DIR/fuzz/fuzz_$1" dir="$WORK/$1"
  leaks=$(leak_detection "$name")
  mkdir -p "$dir/found" "$dir/tmp"
  local inputs=("$dir/found" "$ROOT/fuzz/corpus/$name")
  local kept=""
  if [ "${FUZZ_UPDATE_SEEDS:-0}" = 1 ]; then
    kept="$ROOT/fuzz/corpus/$name"
  elif [ -n "$CACHE" ]; then
    kept="$CACHE/$name"
    mkdir -p "$kept"
    inputs+=("$kept")
  fi
  export TMPDIR="$dir/tmp" ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=$leaks"
  "$fuzzer" -max_total_time="$SECONDS_EACH" -timeout=10 -max_len=65536 -detect_leaks="$leaks" \
    -artifact_prefix="$ARTIFACTS/$name-" "${inputs[@]}" > "$dir/log" 2>&1 || return 1
  [ -n "$kept" ] || return 0
  # The merge keeps every input the kept corpus holds (the seeds' hand-made
  # cases among them) and adds those found now that reach code it does not.
  # Two runs at once (two clones) take turns at the cache.
  if [ "$kept" = "$CACHE/$name" ]; then
    exec {lock}> "$CACHE/.$name.lock"
    flock "$lock"
  fi
  "$fuzzer" -merge=1 -timeout=10 -max_len=65536 -detect_leaks="$leaks" "$kept" "$dir/found" \
    > "$dir/merge.log" 2>&1 || {
    echo "merge failed" >> "$dir/log"
    cat "$dir/merge.log" >> "$dir/log"
    return 1
  }
}

report_failure() {
  local name="$1" artifact
  echo "fuzz_$name: FAILED"
  tail -n 60 "$WORK/$name/log"
  for artifact in "$ARTIFACTS/$name"-*; do
    [ -f "$artifact" ] && [ "$artifact" -nt "$WORK" ] || continue
    echo "fuzz_$name: input $(basename "$artifact"), $(stat -c %s "$artifact") bytes, base64:"
    base64 -w 0 "$artifact"
    echo
  done
}

targets=()
for corpus in "$ROOT"/fuzz/corpus/*/; do
  targets+=("$(basename "$corpus")")
done

declare -A pid_of=()
failed=0
finish_one() {
  local done_pid name
  local status=0
  wait -n -p done_pid "${pid_of[@]}" || status=$?
  for name in "${!pid_of[@]}"; do
    [ "${pid_of[$name]}" = "$done_pid" ] || continue
    unset "pid_of[$name]"
    if [ "$status" = 0 ]; then
      echo "fuzz_$name: $(grep -a '^Done' "$WORK/$name/log" | tail -n 1)"
    else
      report_failure "$name"
      failed=1
    fi
  done
}

for name in "${targets[@]}"; do
  while [ "${#pid_of[@]}" -ge "$JOBS" ]; do finish_one; done
  run_target "$name" &
  pid_of[$name]=$!
done
while [ "${#pid_of[@]}" -gt 0 ]; do finish_one; done
exit "$failed"
