#!/usr/bin/env bash
# Builds Release and times each program side by side with its anchor on
# generated firmware-like inputs, in one hyperfine run per pair: the medians,
# the program's peak memory (/usr/bin/time) and the ratio.
# Needs hyperfine, lz4 and time from Debian (installed when missing).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES+=(hyperfine lz4 time)
install_missing
build -DZX_BUILD_BENCHMARKS=ON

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
open("fw16.bin", "wb").write(firmware(16 << 20))
open("fw8.bin", "wb").write(firmware(8 << 20))
open("fw64k.bin", "wb").write(firmware(64 << 10))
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
for k in $(seq 0 15); do BANKS+=("0x$(printf %08X $((0x08000000 + k * 65536)))" "$(printf bank%02d.bin "$k")"); done

# pair <label> <anchor label> <anchor command> <command>
pair() {
  local label="$1" anchor_label="$2" anchor="$3" command="$4"
  hyperfine -N -w 3 -r "$RUNS" --export-json pair.json "$anchor" "$command" > /dev/null 2> pair.err
  local peak
  peak=$(/usr/bin/time -f %M sh -c "exec $command > /dev/null" 2>&1 | tail -n 1)
  python3 - "$label" "$anchor_label" "$peak" <<'PY'
import json, sys
a, b = json.load(open("pair.json"))["results"]
label, anchor, peak = sys.argv[1:4]
print(f"| {label} | {b['median'] * 1000:.1f} ms | {int(peak):,} KB | {anchor} | {a['median'] * 1000:.1f} ms | {b['median'] / a['median']:.2f}x |")
PY
}

size_of() { stat -c %s "$1"; }

echo "| job | median | peak memory | anchor | anchor median | ratio |"
echo "|---|---|---|---|---|---|"
EMBER="$B/emberwrap/emberwrap --info version.bin --output out.bin --ember"
pair "emberwrap, 64 KiB image" "bare Qt program" "$B/benchmarks/bare_qt" "$EMBER fw64k.bin"
pair "emberwrap, 64 KiB image" "its start-up alone" "$B/benchmarks/startup_only" "$EMBER fw64k.bin"
pair "emberwrap, 16 MiB image" "its start-up alone" "$B/benchmarks/startup_only" "$EMBER fw16.bin"
pair "stitch, 16 x 65,535-byte banks" "cat of the banks" "cat $(printf 'bank%02d.bin ' $(seq 0 15))" \
  "$B/stitch/stitch ${BANKS[*]} linked.bin"
pair "squeezer, 8 MiB" "lz4 -9" "lz4 -9 -q -f fw8.bin anchor.lz4" "$B/squeezer/squeezer fw8.bin out.lz4 0 0 none 0"
pair "squeezer, 8 MiB, 64 KiB dictionary" "lz4 -9 -D" "lz4 -9 -q -f -D common.dict fw8.bin anchor-dict.lz4" \
  "$B/squeezer/squeezer fw8.bin out-dict.lz4 0 0 common.dict 0"
pair "loupe, 16 MiB package" "read + one CRC pass" "$B/benchmarks/read_crc package16.bin" "$B/loupe/loupe -q package16.bin"
pair "loupe, 8 MiB packed image" "lz4 -d of the same image" "lz4 -d -c fw8.lz4" "$B/loupe/loupe -q packed8.bin"
echo
echo "| output | bytes | lz4 -9 | ratio |"
echo "|---|---|---|---|"
for pairing in "out.lz4 anchor.lz4 no dictionary" "out-dict.lz4 anchor-dict.lz4 64 KiB dictionary"; do
  set -- $pairing
  mine=$(size_of "$1"); theirs=$(size_of "$2"); shift 2
  python3 -c "import sys; m,t=int(sys.argv[1]),int(sys.argv[2]); print(f'| squeezer, {sys.argv[3]} | {m:,} | {t:,} | {m/t:.3f}x |')" "$mine" "$theirs" "$*"
done
rm -f pair.json pair.err
