// SPDX-License-Identifier: Apache-2.0
// The CRC-16's speed on one core, each way it can run, on 16 MiB of
// firmware-like bytes: one stream (the plain loop), the range cut into k
// interleaved streams, four banks at once, each SIMD path this processor has,
// and memcpy for scale; then each path on ranges of 4 KiB to 16 MiB (the
// shorter ones run over and over on the same bytes, as a bank already in the
// caches). Prints markdown tables and the path chosen here; fails when any
// variant's CRC differs from the plain loop's.
#include "zx_checksum.h"
#include "zx_checksum_lanes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define SIZE (16u << 20)
#define RUNS 3

static double now(void)
{
    struct timespec ts;
    timespec_get(&ts, TIME_UTC);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Hex words, instruction text and runs of 0xFF, as scripts/bench.sh makes.
static void firmware(unsigned char *out, size_t size)
{
    size_t at = 0;
    for (unsigned i = 0; at < size; ++i) {
        char piece[64];
        int n = snprintf(piece, sizeof piece, "%08x", 0x20001000u + i * 4u);
        if (i % 5 == 0) {
            memset(piece + n, 0xFF, 16);
            n += 16;
        } else {
            memcpy(piece + n, "mov r0, #1;", 11);
            n += 11;
        }
        for (int k = 0; k < n && at < size; ++k)
            out[at++] = (unsigned char)piece[k];
    }
}

enum Variant { STREAMS, BANKS, PATH, COPY };

struct Row {
    enum Variant variant;
    unsigned streams;
    enum ZxCrcPath path;
    const char *label;
};

static unsigned char *data;
static unsigned char *copy;
static uint16_t expected;
static uint16_t bank_expected[4];
static int failed;

// Runs the row's variant once and checks its CRC.
static void run(const struct Row *row)
{
    switch (row->variant) {
    case STREAMS:
        failed |= zx_crc16_streams(0, data, SIZE, row->streams) != expected;
        break;
    case BANKS: {
        const uint8_t *banks[4];
        size_t lengths[4];
        uint16_t crcs[4];
        for (int i = 0; i < 4; ++i) {
            banks[i] = data + (size_t)i * (SIZE / 4);
            lengths[i] = SIZE / 4;
        }
        zx_crc16_many(banks, lengths, crcs, 4);
        for (int i = 0; i < 4; ++i)
            failed |= crcs[i] != bank_expected[i];
        break;
    }
    case PATH:
        failed |= zx_crc16(data, SIZE) != expected;
        break;
    case COPY:
        memcpy(copy, data, SIZE);
        break;
    }
}

// The best of RUNS runs; a path this processor lacks prints no row.
static void measure(const struct Row *row)
{
    if (row->variant != STREAMS && zx_crc16_set_path(row->path) != 0)
        return;
    double best = 1e9;
    for (int r = 0; r < RUNS; ++r) {
        const double start = now();
        run(row);
        const double took = now() - start;
        best = took < best ? took : best;
    }
    zx_crc16_set_path(ZX_CRC_PATH_AUTO);
    printf("| %s | %.0f |\n", row->label, (double)SIZE / best / 1e6);
}

// Each path's MB/s on ranges of several lengths: the first length bytes,
// SIZE / length times per run, the best of RUNS runs.
static void measure_lengths(void)
{
    static const size_t lengths[] = {4u << 10, 64u << 10, 1u << 20, SIZE};
    static const struct {
        enum ZxCrcPath path;
        const char *label;
    } paths[] = {
        {ZX_CRC_PATH_SCALAR, "scalar"},
        {ZX_CRC_PATH_SSSE3, "SSSE3"},
        {ZX_CRC_PATH_AVX2, "AVX2"},
    };
    const size_t count = sizeof lengths / sizeof lengths[0];
    uint16_t want[sizeof lengths / sizeof lengths[0]];
    for (size_t k = 0; k < count; ++k)
        want[k] = zx_crc16_streams(0, data, lengths[k], 1);
    printf("\n| path | 4 KiB | 64 KiB | 1 MiB | 16 MiB |\n|---|---:|---:|---:|---:|\n");
    for (size_t p = 0; p < sizeof paths / sizeof paths[0]; ++p) {
        if (zx_crc16_set_path(paths[p].path) != 0)
            continue;
        printf("| %s |", paths[p].label);
        for (size_t k = 0; k < count; ++k) {
            const size_t times = SIZE / lengths[k];
            double best = 1e9;
            for (int r = 0; r < RUNS; ++r) {
                const double start = now();
                for (size_t t = 0; t < times; ++t)
                    failed |= zx_crc16(data, lengths[k]) != want[k];
                const double took = now() - start;
                best = took < best ? took : best;
            }
            printf(" %.0f |", (double)(times * lengths[k]) / best / 1e6);
        }
        printf("\n");
    }
    zx_crc16_set_path(ZX_CRC_PATH_AUTO);
}

int main(void)
{
    data = (unsigned char *)malloc(SIZE);
    copy = (unsigned char *)malloc(SIZE);
    if (data == NULL || copy == NULL) {
        fprintf(stderr, "crc_speed: out of memory\n");
        return 1;
    }
    firmware(data, SIZE);
    memset(copy, 0, SIZE);
    expected = zx_crc16_streams(0, data, SIZE, 1);
    for (int i = 0; i < 4; ++i)
        bank_expected[i] = zx_crc16_streams(0, data + (size_t)i * (SIZE / 4), SIZE / 4, 1);

    static const struct Row rows[] = {
        {STREAMS, 1, ZX_CRC_PATH_AUTO, "one stream (plain loop)"},
        {STREAMS, 2, ZX_CRC_PATH_AUTO, "2 streams"},
        {STREAMS, 3, ZX_CRC_PATH_AUTO, "3 streams"},
        {STREAMS, 4, ZX_CRC_PATH_AUTO, "4 streams"},
        {STREAMS, 6, ZX_CRC_PATH_AUTO, "6 streams (the scalar path)"},
        {STREAMS, 8, ZX_CRC_PATH_AUTO, "8 streams"},
        {BANKS, 0, ZX_CRC_PATH_SCALAR, "4 banks at once (zx_crc16_many, scalar)"},
        {BANKS, 0, ZX_CRC_PATH_AUTO, "4 banks at once (zx_crc16_many, chosen path)"},
        {PATH, 0, ZX_CRC_PATH_SSSE3, "SSSE3 lanes (32)"},
        {PATH, 0, ZX_CRC_PATH_AVX2, "AVX2 lanes (64)"},
        {COPY, 0, ZX_CRC_PATH_AUTO, "memcpy"},
    };
    printf("| CRC variant | MB/s |\n|---|---:|\n");
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        measure(&rows[i]);
    measure_lengths();
    printf("CRC path chosen on this processor: %s\n", zx_crc16_path_name());
    free(data);
    free(copy);
    if (failed) {
        fprintf(stderr, "crc_speed: a variant's CRC differs from the plain loop's\n");
        return 1;
    }
    return 0;
}
