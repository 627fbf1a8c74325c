#!/usr/bin/env bash
# Installs what is missing, builds the tools and runs each one on small
# sample inputs generated into build/samples.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
build

SAMPLES="$BUILD_DIR/samples"
mkdir -p "$SAMPLES"
cd "$SAMPLES"

# A version-info file: leading value 0x0B5A1863 (little-endian), then text.
printf '\x63\x18\x5a\x0b' > ember.version
printf 'ember 2.4.1 build 0042\0\0' >> ember.version
# A stand-in ember image: 3000 bytes of a repeating pattern.
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 256) & 0xFF for i in range(3000)))" > ember.ember

echo "== emberwrap"
"$BUILD_DIR/emberwrap/emberwrap" --info ember.version --ember ember.ember --output ember.bin

echo "== stitch"
printf 'boot loader bank' > bank0.bin
printf 'application bank, a little longer' > bank1.bin
"$BUILD_DIR/stitch/stitch" 0x8000 bank0.bin 0x10000 bank1.bin linked.bin

echo "== squeezer"
"$BUILD_DIR/squeezer/squeezer" ember.ember ember.lz4 0x08004000 0x08004000 none 0
head -c 1024 ember.ember > common.dict
"$BUILD_DIR/squeezer/squeezer" ember.ember ember-dict.lz4 0 0x08004000 common.dict 0x20000000

LOUPE="$BUILD_DIR/loupe/loupe"
echo "== loupe: each output checked"
"$LOUPE" ember.bin
"$LOUPE" linked.bin
"$LOUPE" ember.lz4
"$LOUPE" --dict common.dict ember-dict.lz4

echo "== loupe: a copy of the package with one byte of the ember image changed"
cp ember.bin damaged.bin
printf '\x00' | dd of=damaged.bin bs=1 seek=200 conv=notrunc status=none
status=0
"$LOUPE" damaged.bin || status=$?
echo "loupe exit status: $status"

echo "== loupe: the packed image unpacked, and the command that rebuilds it"
"$LOUPE" --dict common.dict --extract unpacked ember-dict.lz4 | tail -n 4
cmp unpacked/image.bin ember.ember && echo "unpacked/image.bin is ember.ember"
