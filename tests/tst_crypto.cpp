// SPDX-License-Identifier: Apache-2.0
// CRC-16/XMODEM vectors and the scrambler's invariants.
#include "test_crc.h"
#include "zx_crypto.h"

#include <QtTest>

namespace
{

// Tests a CRC-16 routine and a scrambler that XORs bytes with a keystream drawn from a CRC
// register. The CRC is held against fixed vectors and against a bitwise reference over generated
// data. The scrambler works in place, so the tests usually keep a plain copy, scramble another and
// compare the two. They cover the round trip, the way key and address form the start state, and
// the match between the block form and separate runs of 32 bytes. No state passes from one test to
// another.
uint8_t *raw(QByteArray &qba)
{
    // The non-const data() detaches the array first, so writing through this pointer leaves a copy
    // that shared its buffer, such as plain, unchanged.
    return reinterpret_cast<uint8_t *>(qba.data());
}

QByteArray pattern(int size)
{
    QByteArray qba(size, '\0');
    // The cast keeps the low byte: i = 7 gives 270, stored as 14. As 37 is odd, values repeat only
    // after 256 bytes.
    for (int i = 0; i < size; ++i)
        qba[i] = char(i * 37 + 11);
    return qba;
}

} // namespace

class TestCrypto : public QObject
{
    Q_OBJECT

private slots:
    void crc16_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("expected");
        QTest::newRow("empty") << QByteArray() << 0x0000;
        QTest::newRow("123456789") << QByteArray("123456789") << 0x31C3;
        QTest::newRow("abc") << QByteArray("abc") << 0x9DD6;
        QTest::newRow("hello") << QByteArray("hello") << 0xC362;
        // The register starts at 0 and a zero byte leaves it there, so this row gives the same
        // result as the empty one.
        QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0x0000;
        QTest::newRow("one 0xFF byte") << QByteArray(1, '\xFF') << 0x1EF0;
        QTest::newRow("version-info sample")
            << QByteArray::fromHex("63185A0B00000000000000000000000000000000") << 0x2B07;
    }

    void crc16()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, expected);
        const auto *p = reinterpret_cast<const uint8_t *>(input.constData());
        // Both sides are cast to int because QCOMPARE needs matching types.
        QCOMPARE(int(zx_crypto::crc16(p, uint32_t(input.size()))), expected);
    }

    // Odd and even lengths and unaligned starts over bytes that reach every nibble
    // value, against the tests' bitwise CRC.
    void crc16MatchesBitwiseReference_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("offset");
        // 65536 is one more than 16 bits can count, so a length cut to 16 bits would become 0 and
        // fail here.
        for (int length : {0, 1, 2, 3, 7, 15, 16, 17, 31, 33, 255, 257, 4095, 4096, 65535, 65536})
            for (int offset : {0, 1, 3})
                QTest::addRow("%d bytes at +%d", length, offset) << length << offset;
    }

    void crc16MatchesBitwiseReference()
    {
        QFETCH(int, length);
        QFETCH(int, offset);
        QByteArray data(offset + length, '\0');
        uint32_t state = 0x12345678u;
        for (char &byte : data) {
            state = state * 1103515245u + 12345u;
            // The shift leaves 9 bits and char keeps 8 of them, bits 23 to 30. The low bits of
            // such a generator have short periods. The fixed seed makes a failure repeatable.
            byte = char(state >> 23);
        }
        const auto *p = reinterpret_cast<const uint8_t *>(data.constData()) + offset;
        QCOMPARE(int(zx_crypto::crc16(p, uint32_t(length))), int(test_crc::xmodem(data, offset, length)));
    }

    void scramblerIsItsOwnInverse_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<uint>("address");
        QTest::addColumn<int>("length");
        QTest::newRow("header at 0") << 0xA55A << 0u << 32;
        QTest::newRow("odd length, high address") << 0x1234 << 0xFFFFFFF0u << 45;
        QTest::newRow("one byte") << 0xFFFF << 7u << 1;
    }

    void scramblerIsItsOwnInverse()
    {
        QFETCH(int, key);
        QFETCH(uint, address);
        QFETCH(int, length);
        const QByteArray plain = pattern(length);
        QByteArray data = plain;
        zx_crypto::vt62_crc_encode(uint16_t(key), raw(data), uint32_t(length), address);
        // Without this check a scrambler that did nothing would pass the round trip.
        QVERIFY(data != plain);
        zx_crypto::vt62_crc_encode(uint16_t(key), raw(data), uint32_t(length), address);
        QCOMPARE(data, plain);

        // The block form takes address before length, the reverse of the plain form. Both are
        // integers, so a swap would still compile.
        zx_crypto::vt62_crc_encode_blocks(uint16_t(key), raw(data), address, uint32_t(length));
        QVERIFY(data != plain);
        zx_crypto::vt62_crc_encode_blocks(uint16_t(key), raw(data), address, uint32_t(length));
        QCOMPARE(data, plain);
    }

    void firstByteUsesLowByteOfStartState()
    {
        // state = key ^ (address >> 2) = 0x1234 ^ 0x0100 = 0x1334
        QByteArray data(1, '\x00');
        // Scrambling a zero byte yields the keystream byte itself, here the low byte of 0x1334.
        zx_crypto::vt62_crc_encode(0x1234, raw(data), 1, 0x400);
        QCOMPARE(uint8_t(data[0]), uint8_t(0x34));
    }

    void keystreamFollowsTheCrcRegister()
    {
        // From state 0x8001: 0x0002 ^ 0x1021 = 0x1023, then 0x2046.
        QByteArray data(3, '\x00');
        zx_crypto::vt62_crc_encode(0x8001, raw(data), 3, 0);
        QCOMPARE(data, QByteArray::fromHex("012346"));
    }

    void zeroStartStateLeavesBytesUnchanged()
    {
        const QByteArray plain = pattern(64);
        QByteArray data = plain;
        const uint32_t address = 0x12344; // address >> 2 = 0x48D1
        // The key equals the shifted address, so the start state is 0. Shifting 0 never brings out
        // a set top bit, so the whole keystream is 0.
        zx_crypto::vt62_crc_encode(0x48D1, raw(data), 64, address);
        QCOMPARE(data, plain);
    }

    void addressEntersShiftedByTwo()
    {
        const QByteArray plain = pattern(32);
        QByteArray at0 = plain;
        QByteArray at3 = plain;
        zx_crypto::vt62_crc_encode(0xA55A, raw(at0), 32, 0);
        zx_crypto::vt62_crc_encode(0xA55A, raw(at3), 32, 3);
        // Addresses 0 and 3 both shift to 0, so they share a keystream.
        QCOMPARE(at3, at0);

        QByteArray wrong = at0;
        zx_crypto::vt62_crc_encode(0xA55A, raw(wrong), 32, 4);
        // Address 4 shifts to 1 and starts from 0xA55B, not 0xA55A, so the first byte comes back
        // as 10 where plain has 11.
        QVERIFY(wrong != plain);
    }

    void blockFormEqualsRunsOf32_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("64 bytes") << 64;
        QTest::newRow("40 bytes") << 40;
        QTest::newRow("32 bytes") << 32;
        QTest::newRow("97 bytes") << 97;
    }

    void blockFormEqualsRunsOf32()
    {
        QFETCH(int, length);
        const uint16_t key = 0x5EED;
        const uint32_t address = 0x1000;
        QByteArray blocks = pattern(length);
        QByteArray runs = blocks;
        zx_crypto::vt62_crc_encode_blocks(key, raw(blocks), address, uint32_t(length));
        for (int done = 0; done < length; done += 32) {
            const int run = qMin(32, length - done);
            // Each run restarts the register from its own address. For 97 bytes the runs are 32,
            // 32, 32 and 1, at 0x1000, 0x1020, 0x1040 and 0x1060.
            zx_crypto::vt62_crc_encode(key, raw(runs) + done, uint32_t(run), address + uint32_t(done));
        }
        QCOMPARE(blocks, runs);
    }

    void zeroLengthTouchesNothing()
    {
        QByteArray data("x");
        // The start state 0xFFFF is not 0, so a byte processed by mistake would change.
        zx_crypto::vt62_crc_encode(0xFFFF, raw(data), 0, 0);
        zx_crypto::vt62_crc_encode_blocks(0xFFFF, raw(data), 0, 0);
        QCOMPARE(data, QByteArray("x"));
    }
};

QTEST_APPLESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
