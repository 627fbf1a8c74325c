#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds Release and times each program beside its anchor on generated
# firmware-like inputs, in one hyperfine run per pair (the anchor's runs
# first, then the program's): both medians with their spread, both peak
# memories (/usr/bin/time) and the ratio of the medians.
# Needs hyperfine, lz4 and time from Debian (installed when missing).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES+=(hyperfine lz4 time)
if [[ "$BUILD_DIR" =~ [[:space:]] ]]; then
  echo "bench: BUILD_DIR must not contain blanks: hyperfine splits its commands on them" >&2
  exit 2
fi
install_missing
build -DZX_BUILD_BENCHMARKS=ON -DZX_SANITIZE=OFF -DZX_BUILD_FUZZERS=OFF

RUNS="${RUNS:-30}"
WORK="$BUILD_DIR/bench"
mkdir -p "$WORK"
cd "$WORK"

# Firmware-like bytes: hex words, instruction text and runs of 0xFF; a
# dictionary from another build of the same code; 16 banks of 65,535 bytes.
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
for k in range(16):
    open(f"bank{k:02}.bin", "wb").write(firmware(65535, k * 7))
PY
B="$BUILD_DIR"
"$B/emberwrap/emberwrap" --info version.bin --ember fw16.bin --output package16.bin > /dev/null
"$B/squeezer/squeezer" fw8.bin packed8.bin 0 0 none 0 > /dev/null
lz4 -9 -q -f fw8.bin fw8.lz4
BANKS=()
BANK_FILES=()
for k in $(seq 0 15); do
  BANK_FILES+=("$(printf bank%02d.bin "$k")")
  BANKS+=("0x$(printf %08X $((0x08000000 + k * 65536)))" "${BANK_FILES[k]}")
done
cat "${BANK_FILES[@]}" > banks.cat

peak_kb() { /usr/bin/time -f %M sh -c "exec $1 > /dev/null" 2>&1 | tail -n 1; }

# pair <label> <anchor label> <anchor command> <command>
pair() {
  local label="$1" anchor_label="$2" anchor="$3" command="$4"
  if ! hyperfine -N -w 3 -r "$RUNS" --export-json pair.json "$anchor" "$command" > /dev/null 2> pair.err; then
    echo "bench: hyperfine failed on '$anchor' / '$command':" >&2
    cat pair.err >&2
    exit 1
  fi
  python3 - "$label" "$anchor_label" "$(peak_kb "$command")" "$(peak_kb "$anchor")" <<'PY'
import json, sys
a, b = json.load(open("pair.json"))["results"]
label, anchor, peak, anchor_peak = sys.argv[1:5]
ms = lambda r: f"{r['median'] * 1000:.1f} ± {(r['stddev'] or 0) * 1000:.1f} ms"
print(f"| {label} | {ms(b)} | {int(peak):,} KB | {anchor} | {ms(a)} | {int(anchor_peak):,} KB"
      f" | {b['median'] / a['median']:.2f}x |")
PY
}

size_of() { stat -c %s "$1"; }

echo "| job | median ± σ | peak memory | anchor | anchor median ± σ | anchor peak | ratio |"
echo "|---|---|---|---|---|---|---|"
EMBER="$B/emberwrap/emberwrap --info version.bin --output out.bin --ember"
BEFORE="start-up with bearer plugins"
for image in "64 KiB:fw64k.bin" "16 MiB:fw16.bin"; do
  pair "emberwrap, ${image%%:*} image" "bare Qt program" "$B/benchmarks/bare_qt" "$EMBER ${image#*:}"
  pair "emberwrap, ${image%%:*} image" "$BEFORE" "$B/benchmarks/startup_with_bearer" "$EMBER ${image#*:}"
  pair "emberwrap, ${image%%:*} image" "its start-up alone" "$B/benchmarks/startup_only" "$EMBER ${image#*:}"
done
pair "stitch, 16 x 65,535-byte banks" "cat of the banks" "cat ${BANK_FILES[*]}" "$B/stitch/stitch ${BANKS[*]} linked.bin"
pair "stitch, 16 x 65,535-byte banks" "read + one CRC pass" "$B/benchmarks/read_crc banks.cat" \
  "$B/stitch/stitch ${BANKS[*]} linked.bin"
for image in "64 KiB:fw64k.bin" "1 MiB:fw1m.bin" "8 MiB:fw8.bin"; do
  size="${image%%:*}" in="${image#*:}"
  pair "squeezer, $size" "lz4 -9" "lz4 -9 -q -f $in $in.anchor.lz4" "$B/squeezer/squeezer $in $in.lz4 0 0 none 0"
  pair "squeezer, $size, 64 KiB dictionary" "lz4 -9 -D" "lz4 -9 -q -f -D common.dict $in $in.anchor-dict.lz4" \
    "$B/squeezer/squeezer $in $in.dict.lz4 0 0 common.dict 0"
done
pair "loupe, 16 MiB package" "read + one CRC pass" "$B/benchmarks/read_crc package16.bin" "$B/loupe/loupe -q package16.bin"
pair "loupe, 8 MiB packed image" "lz4 -d of the same image" "lz4 -d -c fw8.lz4" "$B/loupe/loupe -q packed8.bin"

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
extract_pair() {
  local label="$1" prepare="$2"
  if ! hyperfine -N -r "$EXTRACT_RUNS" --prepare "$prepare" --export-json pair.json \
    "sh -c 'mkdir -p split && split -a 5 -b 16 payloads.cat split/ && sync -f split'" \
    "$B/loupe/loupe -q --extract extracted banks.bin" > /dev/null 2> pair.err; then
    echo "bench: hyperfine failed on the extraction:" >&2
    cat pair.err >&2
    exit 1
  fi
  python3 - "$label" "$EXTRACT_BANKS" <<'PY'
import json, sys
a, b = json.load(open("pair.json"))["results"]
s = lambda r: f"{r['median']:.2f} ± {(r['stddev'] or 0):.2f} s"
print(f"| loupe --extract, {int(sys.argv[2]):,} banks, {sys.argv[1]} | {s(b)} | | split + sync -f | {s(a)} | | {b['median'] / a['median']:.2f}x |")
PY
}
extract_pair "fresh folder" "rm -rf extracted split"
extract_pair "over the last run" "rm -rf split"
rm -rf extracted split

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
python3 "$ROOT/benchmarks/loupe_peak_memory.py" "$B/loupe/loupe" "$WORK"
rm -f pair.json pair.err
