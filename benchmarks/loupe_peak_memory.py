#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Peak memory of `loupe -q` on sparse linked bank images of 16 MiB and 1 GiB.

Each image is 65,535-byte banks of zeros: their headers are written and the
file is then extended with a hole, so it costs no disk. Zeros give a data
CRC of 0, which loupe reports as a fault (status 1) after computing it, so
every bank's bytes are read. Prints one Markdown row per image: its size and
the peak resident memory of the loupe run (GNU time's figure).

Usage: loupe_peak_memory.py LOUPE [FOLDER]   (FOLDER: where the images go, default .)
"""
import os
import struct
import subprocess
import sys
import tempfile

BANK = 65535


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def sparse_banks(path, count):
    """A linked image of count zero-filled banks; no header CRC is 0 (the
    base moves on until it is not), no two banks' addresses overlap."""
    headers = bytearray()
    for k in range(count):
        base = 0x08000000 + k * 0x10000
        while True:
            head = struct.pack("<HHII", count if k == 0 else k - 1, BANK, base, 16 * count + BANK * k) + b"\0\0"
            crc = crc16(head[:14])
            if crc != 0:
                break
            base += 1
        headers += head[:14] + struct.pack("<H", crc)
    with open(path, "wb") as f:
        f.write(headers)
        f.truncate(16 * count + BANK * count)


def peak_kib(command):
    """The command's exit status and peak resident memory. Linux counts in a
    child's peak the memory of the process it was started from, up to its
    exec, so the command runs under GNU time (about 1 MB), not under Python
    (over 10 MB)."""
    with tempfile.NamedTemporaryFile("r") as peak, open(os.devnull, "wb") as null:
        status = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name] + command, stdout=null).returncode
        return status, int(peak.read().split()[-1])


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    loupe = sys.argv[1]
    folder = sys.argv[2] if len(sys.argv) == 3 else "."
    print("| loupe -q, sparse bank image | banks | file size | peak memory | status |")
    print("|---|---|---|---|---|")
    for label, count in (("16 MiB", 256), ("1 GiB", 16384)):
        path = os.path.join(folder, f"sparse-{count}.bin")
        sparse_banks(path, count)
        status, peak = peak_kib([loupe, "-q", path])
        print(f"| {label} | {count:,} | {os.path.getsize(path):,} | {peak:,} KB | {status} |")
        os.remove(path)


if __name__ == "__main__":
    main()
