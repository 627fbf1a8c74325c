#!/usr/bin/env bash
# Builds Release and times the programs side by side with their anchors on
# generated firmware-like inputs: median wall time of each and the ratio.
# Needs hyperfine and lz4 from Debian (installed when missing).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES+=(hyperfine lz4)
install_missing
build -DZX_BUILD_BENCHMARKS=ON

RUNS="${RUNS:-30}"
WORK="$BUILD_DIR/bench"
mkdir -p "$WORK"
cd "$WORK"

# Firmware-like bytes: hex words, instruction text and runs of 0xFF.
python3 - <<'PY'
out = bytearray()
i = 0
while len(out) < 16 << 20:
    out += b"%08x" % (0x20001000 + i * 4)
    out += b"\xff" * 16 if i % 5 == 0 else b"mov r0, #1;"
    i += 1
open("fw16.bin", "wb").write(out[: 16 << 20])
open("fw8.bin", "wb").write(out[: 8 << 20])
open("version.bin", "wb").write(bytes.fromhex("63185a0b") + b"bench version info")
PY
"$BUILD_DIR/emberwrap/emberwrap" --info version.bin --ember fw16.bin --output package16.bin > /dev/null
"$BUILD_DIR/squeezer/squeezer" fw8.bin packed8.bin 0 0 none 0 > /dev/null
lz4 -9 -q -f fw8.bin fw8.lz4

LOUPE="$BUILD_DIR/loupe/loupe"
READ_CRC="$BUILD_DIR/benchmarks/read_crc"

# pair <label> <anchor label> <anchor command> <command>: one hyperfine run
# of both, so they share the machine's state; prints medians and the ratio.
pair() {
  local label="$1" anchor_label="$2" anchor="$3" command="$4"
  hyperfine -N -w 3 -r "$RUNS" --export-json pair.json "$anchor" "$command" > /dev/null
  python3 - "$label" "$anchor_label" <<'PY'
import json, sys
a, b = json.load(open("pair.json"))["results"]
print(f"| {sys.argv[1]} | {b['median'] * 1000:.1f} ms | {sys.argv[2]} | {a['median'] * 1000:.1f} ms | {b['median'] / a['median']:.2f}x |")
PY
}

echo "| job | median | anchor | anchor median | ratio |"
echo "|---|---|---|---|---|"
pair "loupe, 16 MiB package" "read + one CRC pass" "$READ_CRC package16.bin" "$LOUPE -q package16.bin"
pair "loupe, 8 MiB packed image" "lz4 -d of the same image" "lz4 -d -c fw8.lz4" "$LOUPE -q packed8.bin"
rm -f pair.json
