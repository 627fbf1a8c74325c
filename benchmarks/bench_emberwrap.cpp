// SPDX-License-Identifier: Apache-2.0
// CRC-16 throughput and the time to package a 16 MiB ember image.
#include "ZX_PACKAGE_BUILDER.h"
#include "zx_crypto.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace
{

// Multiplying by an odd 32-bit constant and keeping the product's top byte spreads the values
// without a random source, so every run measures the same bytes: i = 0, 1, 2 give 0x00, 0x9E,
// 0x3C.
QByteArray payload(int size)
{
    QByteArray qba(size, '\0');
    for (int i = 0; i < size; ++i)
        qba[i] = char(i * 2654435761u >> 24);
    return qba;
}

void BM_Crc16(benchmark::State &state)
{
    const QByteArray data = payload(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            zx_crypto::crc16(reinterpret_cast<const uint8_t *>(data.constData()), uint32_t(data.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
}
BENCHMARK(BM_Crc16)->Arg(4 << 10)->Arg(16 << 20);

void BM_Package16MiB(benchmark::State &state)
{
    // 64 bytes in all. The first four read little-endian as 0x0B5A1863, exactly
    // PACKAGE_MIN_VERSION_MAGIC, and the length is above PACKAGE_MIN_VERSION_SIZE.
    const QByteArray info = QByteArray::fromHex("63185A0B") + QByteArray(60, '\0');
    const QByteArray ember = payload(16 << 20);
    for (auto _ : state) {
        // A new builder each round, so its construction and destruction count in the time.
        ZX_PACKAGE_BUILDER builder;
        builder.setVersionInfo(info);
        builder.setEmberImage(ember);
        benchmark::DoNotOptimize(builder.build());
        benchmark::DoNotOptimize(builder.getPackageData().constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ember.size());
}
BENCHMARK(BM_Package16MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
