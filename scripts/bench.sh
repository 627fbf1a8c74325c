#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds Release and times each program beside its anchor on generated
# firmware-like inputs. benchmarks/bench_pairs runs each pair in alternating
# rounds after warm-up rounds (the anchor first in even rounds, the program
# first in odd ones) and takes the ratio program / anchor in each round; the
# table gives both medians, both peak memories (wait4's rusage), the median
# of the per-round ratios with their 10th-90th percentile, and the goal where
# a job has one.
# ROUNDS (or RUNS) rounds per pair, default 20; WARMUP warm-up rounds, default 3.
# Needs lz4 and time (for loupe_peak_memory.py) from Debian (installed when missing).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES+=(lz4 time)
install_missing
# The build's own output goes to a log, so that standard output is the
# tables alone; a failed build shows it.
mkdir -p "$BUILD_DIR"
if ! build -DZX_BUILD_BENCHMARKS=ON -DZX_SANITIZE=OFF -DZX_BUILD_FUZZERS=OFF > "$BUILD_DIR/bench-build.log" 2>&1; then
  cat "$BUILD_DIR/bench-build.log" >&2
  echo "bench: the build failed (its log: $BUILD_DIR/bench-build.log)" >&2
  exit 1
fi

ROUNDS="${ROUNDS:-${RUNS:-20}}"
WARMUP="${WARMUP:-3}"
B="$BUILD_DIR"
PAIRS="$B/benchmarks/bench_pairs"
WORK="$B/bench"
mkdir -p "$WORK"
cd "$WORK"

# Firmware-like bytes: hex words, instruction text and runs of 0xFF; a
# dictionary from another build of the same code; 1,024 banks of 65,535
# bytes (the first 16 make the small table).
python3 - <<'PY'
def firmware(size, seed=0):
    out = bytearray()
    i = 0
    while len(out) < size:
        out += b"%08x" % (0x20001000 + i * 4 + seed)
        out += b"\xff" * 16 if i % 5 == 0 else b"mov r0, #1;"
        i += 1
    return bytes(out[:size])
for name, size in (("fw16.bin", 16 << 20), ("fw8.bin", 8 << 20), ("fw1m.bin", 1 << 20), ("fw64k.bin", 64 << 10)):
    open(name, "wb").write(firmware(size))
open("common.dict", "wb").write(firmware(64 << 10, 12))
open("version.bin", "wb").write(bytes.fromhex("63185a0b") + b"bench version info")
for k in range(1024):
    open(f"bank{k:04}.bin", "wb").write(firmware(65535, k * 7))
PY
"$B/emberwrap/emberwrap" --info version.bin --ember fw16.bin --output package16.bin > /dev/null
"$B/squeezer/squeezer" fw8.bin packed8.bin 0 0 none 0 > /dev/null
lz4 -9 -q -f fw8.bin fw8.lz4
# banks N: the stitch arguments (address, file) of the first N banks in
# BANKS, their files in BANK_FILES.
banks() {
  BANKS=()
  BANK_FILES=()
  local k
  for ((k = 0; k < $1; k++)); do
    BANK_FILES+=("$(printf bank%04d.bin "$k")")
    BANKS+=("0x$(printf %08X $((0x08000000 + k * 65536)))" "${BANK_FILES[k]}")
  done
}
banks 16
cat "${BANK_FILES[@]}" > banks.cat
banks 1024
"$B/stitch/stitch" "${BANKS[@]}" image1024.bin > /dev/null


# pair <label> <anchor label> <goal or ""> [bench_pairs options] ANCHOR... ::: PROGRAM...
# One table row; a command that fails ends the script, with what it said.
pair() {
  local label="$1" anchor_label="$2" goal="$3"
  shift 3
  if ! "$PAIRS" -r "$ROUNDS" -w "$WARMUP" "$@" > pair.json; then
    echo "bench: the pair '$label' / '$anchor_label' failed" >&2
    exit 1
  fi
  python3 - "$label" "$anchor_label" "$goal" <<'PY'
import json, sys
r = json.load(open("pair.json"))
label, anchor, goal = sys.argv[1:4]
ms = lambda v: (f"{v / 1000:.2f} s" if v >= 1000 else f"{v:.2f} ms" if v < 10 else f"{v:.1f} ms")
met = ""
if goal:
    met = f"≤ {float(goal):.2f}x " + ("(met)" if r["ratio"] <= float(goal) else "(**not met**)")
print(f"| {label} | {ms(r['program_ms'])} | {r['program_kb']:,} KB | {anchor} | {ms(r['anchor_ms'])}"
      f" | {r['anchor_kb']:,} KB | {r['ratio']:.2f}x | {r['ratio_p10']:.2f}-{r['ratio_p90']:.2f}x | {met} |")
PY
}

size_of() { stat -c %s "$1"; }

echo "### Time beside the anchors ($ROUNDS alternating rounds after $WARMUP warm-up rounds)"
echo
echo "| job | median | peak memory | anchor | anchor median | anchor peak | ratio | ratio p10-p90 | goal |"
echo "|---|---|---|---|---|---|---|---|---|"
EMBER=("$B/emberwrap/emberwrap" --info version.bin --output out.bin --ember)
for image in "64 KiB:fw64k.bin" "16 MiB:fw16.bin"; do
  size="${image%%:*}" in="${image#*:}"
  job="emberwrap, $size image"
  pair "$job" "bare Qt program" "" "$B/benchmarks/bare_qt" ::: "${EMBER[@]}" "$in"
  pair "$job" "start-up with bearer plugins" "" "$B/benchmarks/startup_with_bearer" ::: "${EMBER[@]}" "$in"
  goal=""
  [ "$size" = "64 KiB" ] && goal=1.15
  pair "$job" "its start-up alone" "$goal" "$B/benchmarks/startup_only" ::: "${EMBER[@]}" "$in"
done
pair "emberwrap, 16 MiB image" "I/O floor of the image" 1.8 "$B/benchmarks/io_floor" floor.bin fw16.bin ::: \
  "${EMBER[@]}" fw16.bin
pair "emberwrap, 16 MiB image" "read + one CRC pass" "" "$B/benchmarks/read_crc" fw16.bin ::: "${EMBER[@]}" fw16.bin
for count in 16 1024; do
  banks "$count"
  job="stitch, $count x 65,535-byte banks"
  floor_goal=1.3 cat_goal=2.0
  [ "$count" = 1024 ] && floor_goal=1.5 cat_goal=""
  pair "$job" "I/O floor of the banks" "$floor_goal" "$B/benchmarks/io_floor" floor.bin "${BANK_FILES[@]}" ::: \
    "$B/stitch/stitch" "${BANKS[@]}" linked.bin
  pair "$job" "cat of the banks > file" "$cat_goal" -o cat.bin cat "${BANK_FILES[@]}" ::: \
    "$B/stitch/stitch" "${BANKS[@]}" linked.bin
  if [ "$count" = 16 ]; then
    pair "$job" "read + one CRC pass" "" "$B/benchmarks/read_crc" banks.cat ::: "$B/stitch/stitch" "${BANKS[@]}" linked.bin
  fi
done
for image in "64 KiB:fw64k.bin" "1 MiB:fw1m.bin" "8 MiB:fw8.bin"; do
  size="${image%%:*}" in="${image#*:}"
  goal=1.0
  [ "$size" = "64 KiB" ] && goal=""
  pair "squeezer, $size" "lz4 -9" "$goal" lz4 -9 -q -f "$in" "$in.anchor.lz4" ::: \
    "$B/squeezer/squeezer" "$in" "$in.lz4" 0 0 none 0
  pair "squeezer, $size, 64 KiB dictionary" "lz4 -9 -D" "$goal" lz4 -9 -q -f -D common.dict "$in" "$in.anchor-dict.lz4" ::: \
    "$B/squeezer/squeezer" "$in" "$in.dict.lz4" 0 0 common.dict 0
done
# Two read-only passes: streamed through one small buffer (the least any
# reader pays), and read whole into a buffer of the file's size (what a
# reader that holds the file pays, the file's pages touched twice).
for file in "16 MiB package:package16.bin" "1,024-bank image:image1024.bin"; do
  job="loupe, ${file%%:*}" in="${file#*:}"
  goal=""
  [ "$in" = package16.bin ] && goal=2.0
  pair "$job" "read-only pass, streamed" "$goal" "$B/benchmarks/read_pass" "$in" ::: "$B/loupe/loupe" -q "$in"
  pair "$job" "read-only pass, read whole" "$goal" "$B/benchmarks/read_pass" --whole "$in" ::: \
    "$B/loupe/loupe" -q "$in"
done
pair "loupe, 16 MiB package" "read + one CRC pass" "" "$B/benchmarks/read_crc" package16.bin ::: \
  "$B/loupe/loupe" -q package16.bin
pair "loupe, 8 MiB packed image" "lz4 -d of the same image" 1.2 lz4 -d -c fw8.lz4 ::: "$B/loupe/loupe" -q packed8.bin

# Extraction of EXTRACT_BANKS banks of 16 bytes (65,535, the most a table
# holds, for the full figure), into a fresh folder and over the files of the
# last run, beside the least it can cost: the same files written by split
# into a fresh folder, and one sync of the file system.
EXTRACT_BANKS="${EXTRACT_BANKS:-4096}"
EXTRACT_RUNS="${EXTRACT_RUNS:-3}"
python3 - "$B/stitch/stitch" "$EXTRACT_BANKS" <<'PY'
import subprocess, sys
open("b16.bin", "wb").write(b"firmware bank 16")
args = [sys.argv[1]]
for k in range(int(sys.argv[2])):
    args += ["0", "b16.bin"]
subprocess.run(args + ["banks.bin"], check=True, stdout=subprocess.DEVNULL)
PY
for k in $(seq "$EXTRACT_BANKS"); do printf 'firmware bank 16'; done > payloads.cat
SPLIT=(sh -c 'mkdir -p split && split -a 5 -b 16 payloads.cat split/ && sync -f split')
job="loupe --extract, $(python3 -c 'import sys; print(f"{int(sys.argv[1]):,}")' "$EXTRACT_BANKS") banks"
# One warm-up round, so that the second pair starts over a run's files.
ROUNDS="$EXTRACT_RUNS" WARMUP=1 pair "$job, fresh folder" "split + sync -f" "" -p "rm -rf extracted split" \
  "${SPLIT[@]}" ::: "$B/loupe/loupe" -q --extract extracted banks.bin
ROUNDS="$EXTRACT_RUNS" WARMUP=1 pair "$job, over the last run" "split + sync -f" "" -p "rm -rf split" \
  "${SPLIT[@]}" ::: "$B/loupe/loupe" -q --extract extracted banks.bin
rm -rf extracted split

echo
echo "### Output sizes"
echo
echo "| output | bytes | lz4 -9 | ratio |"
echo "|---|---|---|---|"
for image in "64 KiB:fw64k.bin" "1 MiB:fw1m.bin" "8 MiB:fw8.bin"; do
  size="${image%%:*}" in="${image#*:}"
  for kind in "no dictionary:$in.lz4:$in.anchor.lz4" "64 KiB dictionary:$in.dict.lz4:$in.anchor-dict.lz4"; do
    IFS=: read -r what mine theirs <<< "$kind"
    python3 -c "import sys; m,t=int(sys.argv[1]),int(sys.argv[2]); print(f'| squeezer, {sys.argv[3]} | {m:,} | {t:,} | {m/t:.3f}x |')" \
      "$(size_of "$mine")" "$(size_of "$theirs")" "$size, $what"
  done
done

# loupe's peak memory on sparse linked images of 16 MiB and 1 GiB: flat in
# the file's size, as it maps the file and gives each bank back once checked.
echo
echo "### loupe's peak memory"
echo
python3 "$ROOT/benchmarks/loupe_peak_memory.py" "$B/loupe/loupe" "$WORK"

# The CRC-16 routine's variants on this processor, as benchmarks/crc_speed
# prints them.
echo
echo "### CRC variants"
echo
if ! "$B/benchmarks/crc_speed"; then
  echo "bench: benchmarks/crc_speed failed" >&2
  exit 1
fi
rm -f pair.json floor.bin cat.bin
