#!/usr/bin/env python3
"""Checks a version-info package written by emberwrap and lists its entries.

Descrambles the file header and each entry header with the build's header
key, then checks headerCrc, tableCrc, fileSize, every dataCrc and the 0xFF
fill. Exit status 0 when the package is sound, 1 otherwise.
"""
import argparse
import re
import struct
import sys


def crc16_xmodem(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def descramble(block, key):
    out = bytearray(block)
    state = key & 0xFFFF  # headers are scrambled at address 0
    for i in range(len(out)):
        if i:
            state = ((state << 1) ^ 0x1021) & 0xFFFF if state & 0x8000 else (state << 1) & 0xFFFF
        out[i] ^= state & 0xFF
    return bytes(out)


def key_from_config(path):
    with open(path, encoding="ascii") as f:
        match = re.search(r"#define\s+ZX_PACKAGE_HEADER_KEY\s+(0x[0-9a-fA-F]+|\d+)", f.read())
    if not match:
        sys.exit(f"no ZX_PACKAGE_HEADER_KEY in {path}")
    return int(match.group(1), 0)


def verify(data, key):
    problems = []
    header = descramble(data[:32], key)
    _, header_crc, table_crc, file_size, count = struct.unpack_from("<IHHII", header)
    if header_crc != crc16_xmodem(header[6:32]):
        problems.append("headerCrc does not match")
    if file_size != len(data):
        problems.append(f"fileSize {file_size} differs from the file's {len(data)} bytes")
    table = data[32:32 * (count + 1)]
    if table_crc != crc16_xmodem(table):
        problems.append("tableCrc does not match")
    print(f"package: {len(data)} bytes, {count} entries, headerCrc 0x{header_crc:04X}, tableCrc 0x{table_crc:04X}")
    for i in range(count):
        entry = descramble(table[32 * i:32 * (i + 1)], key)
        etype, _, data_crc, offset, length, index = struct.unpack_from("<BBHIII", entry)
        name = entry[16:].split(b"\0")[0].decode("utf-8", "replace")
        payload = data[offset:offset + length]
        ok = len(payload) == length and crc16_xmodem(payload) == data_crc
        padded_end = (offset + length + 31) // 32 * 32
        fill_ok = data[offset + length:padded_end] == b"\xff" * (padded_end - offset - length)
        print(f"  entry {index}: type {etype} name {name!r} offset {offset} length {length} "
              f"dataCrc 0x{data_crc:04X} {'ok' if ok and fill_ok else 'BAD'}")
        if not ok:
            problems.append(f"entry {i}: dataCrc does not match")
        if not fill_ok:
            problems.append(f"entry {i}: fill is not 0xFF")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--key", type=lambda s: int(s, 0), help="header key, e.g. 0xA55A")
    group.add_argument("--config", help="the build's generated zx_build_config.h")
    args = parser.parse_args()
    key = args.key if args.key is not None else key_from_config(args.config)
    with open(args.package, "rb") as f:
        data = f.read()
    if len(data) < 32:
        print("not a package: shorter than one header")
        return 1
    problems = verify(data, key)
    for problem in problems:
        print("BAD:", problem)
    print("package OK" if not problems else "package BROKEN")
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
