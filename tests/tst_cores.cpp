// SPDX-License-Identifier: Apache-2.0
// The linker and the packer on bytes in memory, where a row needs no
// process: header arithmetic and the format's limits, checked with the
// tests' own CRC and the LZ4 library's decoder.
#include "squeezer_pack.h"
#include "stitch_link.h"
#include "test_crc.h"
#include "zx_checksum.h"

#include <QtTest>

#include <lz4.h>

#include <cstring>
#include <vector>

namespace
{

uint32_t le32(const QByteArray &qba, int at)
{
    return qFromLittleEndian<quint32>(qba.constData() + at);
}

uint16_t le16(const QByteArray &qba, int at)
{
    return qFromLittleEndian<quint16>(qba.constData() + at);
}

const uint8_t *bytesOf(const QByteArray &qba)
{
    return reinterpret_cast<const uint8_t *>(qba.constData());
}

// Bytes of a xorshift generator: no runs or repeats for a wrong step to hide in.
QByteArray noise(int size, uint32_t seed)
{
    QByteArray qba(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        qba[i] = char(seed >> 24);
    }
    return qba;
}

// The CRC of data's head, carried on over the rest by zx_crc16_update,
// is the tests' own of the whole, for each place data is cut at.
void verifyCutsAgree(const QByteArray &data, const QVector<int> &cuts)
{
    const uint16_t want = test_crc::xmodem(data);
    for (int cut : cuts) {
        const uint16_t head = zx_crc16(bytesOf(data), size_t(cut));
        const uint16_t got = zx_crc16_update(head, bytesOf(data) + cut, size_t(data.size() - cut));
        if (got != want)
            QFAIL(qPrintable(QString("cut at %1: 0x%2, not 0x%3")
                                 .arg(cut)
                                 .arg(got, 4, 16, QChar('0'))
                                 .arg(want, 4, 16, QChar('0'))));
    }
}

// Whether this build and processor run the CRC on path: the SIMD lanes on
// x86-64, AVX2 not in Windows builds.
bool crcPathExpected(ZxCrcPath path)
{
    switch (path) {
    case ZX_CRC_PATH_SCALAR:
        return true;
#if defined(__x86_64__)
    case ZX_CRC_PATH_SSSE3:
        return __builtin_cpu_supports("ssse3");
    case ZX_CRC_PATH_AVX2:
#if defined(_WIN32)
        return false;
#else
        return __builtin_cpu_supports("avx2");
#endif
#endif
    default:
        return false;
    }
}

// Forces a CRC path for one row and gives the automatic choice back after.
struct CrcPathRow {
    CrcPathRow() = default;
    CrcPathRow(const CrcPathRow &) = delete;
    CrcPathRow &operator=(const CrcPathRow &) = delete;
    ~CrcPathRow() { zx_crc16_set_path(ZX_CRC_PATH_AUTO); }
};

void addCrcPathRows()
{
    QTest::addColumn<int>("path");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("scalar") << int(ZX_CRC_PATH_SCALAR) << QByteArray("scalar");
    QTest::newRow("ssse3") << int(ZX_CRC_PATH_SSSE3) << QByteArray("ssse3");
    QTest::newRow("avx2") << int(ZX_CRC_PATH_AVX2) << QByteArray("avx2");
}

// Takes the row's path when this build and processor have it, checks that
// they have it exactly when expected and that it says its name.
#define ZX_USE_CRC_PATH(guard)                                                                               \
    QFETCH(int, path);                                                                                       \
    QFETCH(QByteArray, name);                                                                                \
    CrcPathRow guard;                                                                                        \
    QCOMPARE(zx_crc16_set_path(ZxCrcPath(path)) == 0, crcPathExpected(ZxCrcPath(path)));                     \
    if (!crcPathExpected(ZxCrcPath(path)))                                                                   \
        QSKIP("this build or processor has no such path");                                                   \
    QCOMPARE(QByteArray(zx_crc16_path_name()), name)

} // namespace

class TestCores : public QObject
{
    Q_OBJECT

private slots:
    // Headers of banks of the given lengths (bytes 1 to 255 over and over);
    // a bank of length 0 ends the link there.
    void linkedHeaders_data()
    {
        QTest::addColumn<QVector<int>>("lengths");
        QTest::addColumn<int>("linked");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("one bank") << QVector<int>{3} << 1 << QByteArray();
        QTest::newRow("three banks, odd lengths") << QVector<int>{1, 255, 65535} << 3 << QByteArray();
        QTest::newRow("empty second bank") << QVector<int>{5, 0, 7} << 1 << QByteArray("crc == 0, abort");
        QTest::newRow("bank over 65535 bytes")
            << QVector<int>{5, 65536} << 1
            << QByteArray("bank file : bank1 is 65536 bytes long, a bank holds at most 65535 bytes");
    }

    void linkedHeaders()
    {
        QFETCH(QVector<int>, lengths);
        QFETCH(int, linked);
        QFETCH(QByteArray, message);
        QVector<QByteArray> data;
        QVector<QByteArray> names;
        QVector<StitchBank> banks;
        for (int k = 0; k < lengths.size(); ++k) {
            QByteArray bytes(lengths[k], '\0');
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char(i % 255 + 1);
            data.append(bytes);
            names.append("bank" + QByteArray::number(k));
        }
        for (int k = 0; k < lengths.size(); ++k)
            banks.append({0x08000000u + 0x10000u * uint32_t(k), bytesOf(data[k]), size_t(data[k].size()),
                          names[k].constData()});
        QByteArray headers(16 * banks.size(), '\0');
        ToolError err;
        StitchLinker linker;
        QCOMPARE(stitch_link_start(&linker, size_t(banks.size()), reinterpret_cast<uint8_t *>(headers.data()),
                                   &err),
                 int(STITCH_OK));
        int status = STITCH_OK;
        for (int k = 0; k < banks.size() && status == STITCH_OK; ++k)
            status = stitch_link_next(&linker, &banks[k], &err);
        QCOMPARE(status, message.isEmpty() ? int(STITCH_OK) : int(STITCH_FAILED));
        QCOMPARE(int(linker.linked), linked);
        QByteArray whole(headers.size(), '\0');
        QCOMPARE(stitch_link(banks.constData(), size_t(banks.size()),
                             reinterpret_cast<uint8_t *>(whole.data()), &err),
                 status);
        QCOMPARE(whole.left(16 * linked), headers.left(16 * linked));
        if (!message.isEmpty())
            QCOMPARE(QByteArray(err.message), message);
        uint32_t offset = uint32_t(16 * banks.size());
        for (int k = 0; k < linked; ++k) {
            const QByteArray h = headers.mid(16 * k, 16);
            QCOMPARE(le16(h, 0), uint16_t(k == 0 ? banks.size() : k - 1));
            QCOMPARE(le16(h, 2), uint16_t(lengths[k]));
            QCOMPARE(le32(h, 4), banks[k].base);
            QCOMPARE(le32(h, 8), offset);
            QCOMPARE(le16(h, 12), test_crc::xmodem(data[k]));
            QCOMPARE(le16(h, 14), test_crc::xmodem(h, 0, 14));
            offset += uint32_t(lengths[k]);
        }
    }

    // A bank's offset is a 32-bit field: a bank may start at its largest
    // value (and end past 4 GiB), not after it.
    void bankOffsetLimit_data()
    {
        QTest::addColumn<qulonglong>("offset");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("largest offset") << 0xFFFFFFFFull << QByteArray();
        QTest::newRow("one past it") << 0x100000000ull
                                     << QByteArray(
                                            "bank file : app.bin would start at offset 4294967296, past "
                                            "the largest a 32-bit offset holds (4294967295)");
    }

    void bankOffsetLimit()
    {
        QFETCH(qulonglong, offset);
        QFETCH(QByteArray, message);
        const QByteArray data(65535, 'x');
        const StitchBank bank{0x8000, bytesOf(data), size_t(data.size()), "app.bin"};
        QByteArray header(16, '\0');
        ToolError err;
        const int status =
            stitch_link_bank(&bank, 65535, 65534, offset, reinterpret_cast<uint8_t *>(header.data()), &err);
        QCOMPARE(status, message.isEmpty() ? int(STITCH_OK) : int(STITCH_FAILED));
        if (message.isEmpty())
            QCOMPARE(le32(header, 8), uint32_t(offset));
        else
            QCOMPARE(QByteArray(err.message), message);
    }

    void tooManyBanks()
    {
        ToolError err;
        QCOMPARE(stitch_link(nullptr, 65536, nullptr, &err), int(STITCH_FAILED));
        QCOMPARE(QByteArray(err.message),
                 QByteArray("65536 banks given, a linked image holds at most 65535"));
    }

    // The packed header from the image and dictionary given, and a block
    // that LZ4's own decoder turns back into the image.
    void packedHeader_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("hasDict");
        QTest::addColumn<QByteArray>("dict");
        const QByteArray firmware = QByteArray("\x00\x20\x00\x20\xC1\x01\x00\x08", 8).repeated(900) + "tail";
        QTest::newRow("no dictionary") << firmware << false << QByteArray();
        QTest::newRow("empty dictionary") << firmware << true << QByteArray();
        QTest::newRow("dictionary over 64 KiB") << firmware << true << QByteArray(70000, 'd') + firmware;
        QTest::newRow("empty image") << QByteArray() << true << QByteArray("abc");
    }

    void packedHeader()
    {
        QFETCH(QByteArray, image);
        QFETCH(bool, hasDict);
        QFETCH(QByteArray, dict);
        const SqueezerBytes input{bytesOf(image), size_t(image.size()), 0x08004000, "image"};
        const SqueezerDict dictionary{bytesOf(dict), size_t(dict.size()), uint64_t(dict.size()), 0x20000000,
                                      "dict"};
        SqueezerPacked packed;
        ToolError err;
        QCOMPARE(squeezer_pack(&input, hasDict ? &dictionary : nullptr, &packed, &err), int(SQUEEZER_OK));
        QCOMPARE(packed.header.dict_size, uint32_t(dict.size()));
        QCOMPARE(packed.header.dict_addr, hasDict ? 0x20000000u : 0u);
        QCOMPARE(packed.header.load_addr, 0x08004000u);
        QCOMPARE(packed.header.uncompressed_size, uint32_t(image.size()));

        const QByteArray window = dict.right(65536);
        QByteArray decoded(image.size() + 1, '\0');
        const int n = LZ4_decompress_safe_usingDict(reinterpret_cast<const char *>(packed.block),
                                                    decoded.data(), int(packed.block_size), image.size(),
                                                    window.constData(), window.size());
        squeezer_free(&packed);
        QCOMPARE(n, image.size());
        QCOMPARE(decoded.left(n), image);
    }

    // A dictionary given as its last 64 KiB packs as the whole of it does:
    // the same header, whole length included, and the same block.
    void packedDictionaryTail()
    {
        const QByteArray firmware = QByteArray("\x00\x20\x00\x20\xC1\x01\x00\x08", 8).repeated(900);
        QByteArray dict(90000, '\0');
        for (int i = 0; i < dict.size(); ++i)
            dict[i] = char(i * 7 + i / 251);
        const QByteArray image = dict.mid(dict.size() - 65536, 2000) + dict.left(2000) + firmware;
        const SqueezerBytes input{bytesOf(image), size_t(image.size()), 0, "image"};
        const SqueezerDict whole{bytesOf(dict), size_t(dict.size()), uint64_t(dict.size()), 0x100, "dict"};
        const SqueezerDict tail{bytesOf(dict) + dict.size() - 65536, 65536, uint64_t(dict.size()), 0x100,
                                "dict"};
        SqueezerPacked fromWhole, fromTail;
        ToolError err;
        QCOMPARE(squeezer_pack(&input, &whole, &fromWhole, &err), int(SQUEEZER_OK));
        QCOMPARE(squeezer_pack(&input, &tail, &fromTail, &err), int(SQUEEZER_OK));
        const QByteArray a(reinterpret_cast<const char *>(fromWhole.block), int(fromWhole.block_size));
        const QByteArray b(reinterpret_cast<const char *>(fromTail.block), int(fromTail.block_size));
        squeezer_free(&fromWhole);
        squeezer_free(&fromTail);
        QCOMPARE(fromTail.header.dict_size, uint32_t(dict.size()));
        QCOMPARE(b, a);

        const SqueezerDict tooMuch{bytesOf(dict), size_t(dict.size()), 100, 0x100, "dict"};
        QCOMPARE(squeezer_pack(&input, &tooMuch, &fromTail, &err), int(SQUEEZER_FAILED));
        QCOMPARE(QByteArray(err.message), QByteArray("dictionary dict: 90000 bytes given of its 100"));
    }

    // The running CRC fed piece by piece, cut anywhere (empty pieces too),
    // gives the one-shot CRC of the whole, and both the tests' own.
    void crcInSteps_data()
    {
        QTest::addColumn<QVector<int>>("cuts");
        QTest::newRow("one piece") << QVector<int>{};
        QTest::newRow("empty pieces at both ends and between") << QVector<int>{0, 0, 128, 128, 255};
        QTest::newRow("a byte at a time") << QVector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        QTest::newRow("odd cuts") << QVector<int>{1, 33, 100, 254};
    }

    void crcInSteps()
    {
        QFETCH(QVector<int>, cuts);
        QByteArray data(255, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 37 + 11);
        const uint8_t *p = bytesOf(data);
        uint16_t crc = 0;
        int from = 0;
        for (int cut : cuts + QVector<int>{data.size()}) {
            crc = zx_crc16_update(crc, p + from, size_t(cut - from));
            from = cut;
        }
        QCOMPARE(crc, zx_crc16(p, size_t(data.size())));
        QCOMPARE(crc, test_crc::xmodem(data));
    }

    // Every path against the tests' own CRC: each length to 600 (one stream
    // and the streams' threshold), lengths about each path's lane threshold
    // and left-over bytes, about one and two of the blocks a long range runs
    // in (32 or 64 lanes of 2112 bytes) and past them by most of a lane's
    // left-over, and large odd ones, each at every start alignment 0 to 63.
    void crcOnPath_data() { addCrcPathRows(); }

    void crcOnPath()
    {
        ZX_USE_CRC_PATH(restore);
        QVector<int> lengths;
        for (int n = 0; n <= 600; ++n)
            lengths << n;
        lengths << 1023 << 2047 << 2048 << 2049 << 2048 + 31 * 16 + 15 << 4095 << 4096 << 4097
                << 4096 + 63 * 16 + 15 << 16383 << 16384 << 16384 + 63 * 16 + 15 << 65535 << 65536 + 1000
                << (1 << 20) + 7;
        for (int block : {32 * 2112, 64 * 2112})
            lengths << block - 1 << block << block + 1 << 2 * block - 1 << 2 * block << 2 * block + 1
                    << 2 * block + 63 * 16 + 15;
        const QByteArray data = noise((1 << 20) + 7, 0x2545F491u);
        QByteArray buffer(data.size() + 64, '\0');
        for (int n : lengths) {
            const uint16_t want = test_crc::xmodem(data, 0, n);
            for (int align = 0; align < 64; ++align) {
                memcpy(buffer.data() + align, data.constData(), size_t(n));
                const uint16_t got = zx_crc16(bytesOf(buffer) + align, size_t(n));
                if (got != want)
                    QFAIL(qPrintable(QString("length %1 at alignment %2: 0x%3, not 0x%4")
                                         .arg(n)
                                         .arg(align)
                                         .arg(got, 4, 16, QChar('0'))
                                         .arg(want, 4, 16, QChar('0'))));
            }
        }
    }

    // A running CRC that is not 0 carried on by the rest of the range, cut at
    // every place near either end and every seventh between (the rest then
    // as long as each kernel takes), on every path.
    void crcUpdateOnPath_data() { addCrcPathRows(); }

    void crcUpdateOnPath()
    {
        ZX_USE_CRC_PATH(restore);
        const QByteArray data = noise(20000, 0x9E3779B9u);
        QVector<int> cuts;
        for (int cut = 0; cut <= data.size(); cut += cut < 700 || cut > data.size() - 700 ? 1 : 7)
            cuts << cut;
        verifyCutsAgree(data, cuts);
    }

    // A running CRC that is not 0 carried on across the blocks a long range
    // runs in: the range cut near its start and about a block's length in,
    // the rest a few blocks long, on every path.
    void crcUpdateAcrossBlocks_data() { addCrcPathRows(); }

    void crcUpdateAcrossBlocks()
    {
        ZX_USE_CRC_PATH(restore);
        const QByteArray data = noise(4 * 64 * 2112 + 999, 0xC2B2AE35u);
        verifyCutsAgree(data, {1, 16, 255, 256, 32 * 2112 - 1, 32 * 2112, 64 * 2112 + 1});
    }

    // Independent ranges of mixed lengths (empty, a byte, short, past the
    // streams' and lanes' thresholds), 0 to 10 of them, each range's CRC
    // the tests' own and nothing past count written.
    void crcManyOnPath_data() { addCrcPathRows(); }

    void crcManyOnPath()
    {
        ZX_USE_CRC_PATH(restore);
        const QVector<int> lengths{0, 1, 5000, 14, 0, 700, 32, 17000, 513, 26, 3};
        const QByteArray data = noise(20000, 0x1234567u);
        for (int count = 0; count <= lengths.size(); ++count) {
            for (int first = 0; first < lengths.size(); ++first) {
                std::vector<const uint8_t *> ranges;
                std::vector<size_t> sizes;
                std::vector<uint16_t> crcs(size_t(count) + 1, 0xBEEF);
                for (int i = 0; i < count; ++i) {
                    const int n = lengths[(first + i) % lengths.size()];
                    ranges.push_back(bytesOf(data) + (i * 997) % (data.size() - n));
                    sizes.push_back(size_t(n));
                }
                zx_crc16_many(ranges.data(), sizes.data(), crcs.data(), size_t(count));
                for (int i = 0; i < count; ++i) {
                    const int from = int(ranges[size_t(i)] - bytesOf(data));
                    QCOMPARE(crcs[size_t(i)], test_crc::xmodem(data, from, int(sizes[size_t(i)])));
                }
                QCOMPARE(crcs[size_t(count)], uint16_t(0xBEEF));
            }
        }
    }

    void packedLimits()
    {
        ToolError err;
        QCOMPARE(squeezer_check_image_size("in.bin", 0x7E000000ull, &err), int(SQUEEZER_OK));
        QCOMPARE(squeezer_check_image_size("in.bin", 0x7E000001ull, &err), int(SQUEEZER_FAILED));
        QCOMPARE(QByteArray(err.message),
                 QByteArray("input in.bin is 2113929217 bytes long, LZ4 takes at most 2113929216"));
        QCOMPARE(squeezer_check_dict_size("d.bin", 0x80000000ull, &err), int(SQUEEZER_FAILED));
        QCOMPARE(QByteArray(err.message),
                 QByteArray("dictionary d.bin is 2147483648 bytes long, at most 2147483647 are supported"));
    }
};

QTEST_APPLESS_MAIN(TestCores)
#include "tst_cores.moc"
