// SPDX-License-Identifier: Apache-2.0
// The version-info package builder, checked against a reader written apart.
#include "ZX_PACKAGE_BUILDER.h"
#include "package_decoder.h"
#include "zx_build_config.h"

#include <QtTest>

namespace
{

// A default-constructed builder must use this same key, or decode() refuses its package.
const uint16_t kKey = ZX_PACKAGE_HEADER_KEY;

// The first four bytes hold leading with its low byte first, so the default 0x0B5A1863 is stored
// as 63 18 5A 0B; later bytes run in steps of 7. A size under four just cuts the value short.
QByteArray versionInfo(int size, uint32_t leading = 0x0B5A1863)
{
    QByteArray qba(size, '\0');
    for (int i = 0; i < size && i < 4; ++i)
        qba[i] = char(leading >> (8 * i));
    for (int i = 4; i < size; ++i)
        qba[i] = char(i * 7);
    return qba;
}

// The low byte of i * 131 + 17 repeats after 256 bytes, so the XOR with i >> 8 makes neighbouring
// 256-byte pages differ: byte 0 is 17 and byte 256 is 16. A page copied to the wrong place then
// shows in a comparison.
QByteArray image(int size)
{
    QByteArray qba(size, '\0');
    for (int i = 0; i < size; ++i)
        qba[i] = char((i * 131 + 17) ^ (i >> 8));
    return qba;
}

// Returns an empty array when a setter or build() gives a code other than 0, so the failure shows
// up in the caller's decode or size check.
QByteArray buildPackage(const QByteArray &info, const QByteArray &ember)
{
    ZX_PACKAGE_BUILDER builder;
    if (builder.setVersionInfo(info) != 0 || builder.setEmberImage(ember) != 0 || builder.build() != 0)
        return QByteArray();
    return builder.getPackageData();
}

} // namespace

class TestPackageBuilder : public QObject
{
    Q_OBJECT

private slots:
    void workedLayout()
    {
        // The 20 info bytes start at 96 and get 12 fill bytes, so the image starts at 128; its 100
        // bytes end at 228, and 28 more fill bytes bring the file to 256.
        const QByteArray info = QByteArray::fromHex("63185A0B") + QByteArray(16, '\0');
        const QByteArray ember = image(100);
        const QByteArray file = buildPackage(info, ember);
        QCOMPARE(file.size(), 256);

        test_decoder::Package pkg;
        QString qsProblem;
        QVERIFY2(test_decoder::decode(file, kKey, pkg, qsProblem), qPrintable(qsProblem));
        QCOMPARE(pkg.entries.size(), 2);
        QCOMPARE(pkg.fileSize, 256u);
        QCOMPARE(pkg.entryCount, 2u);
        // The decoded header of entry 0, low bytes first: 60 00 00 00 is offset 96, 14 00 00 00 is
        // length 20, and the name starts at byte 16, padded with zeros to 16 bytes.
        QCOMPARE(pkg.entries[0].plain, QByteArray::fromHex("0000072B600000001400000000000000"
                                                           "76657273696F6E000000000000000000"));
        QCOMPARE(pkg.entries[0].offset, 96u);
        QCOMPARE(pkg.entries[1].offset, 128u);
        QCOMPARE(pkg.entries[1].length, 100u);
        QCOMPARE(pkg.entries[1].type, 1);
        QCOMPARE(pkg.entries[1].name, QByteArray("ember"));
        QCOMPARE(file.mid(96, 20), info);
        QCOMPARE(file.mid(116, 12), QByteArray(12, '\xFF'));
        QCOMPARE(file.mid(128, 100), ember);
        QCOMPARE(file.mid(228, 28), QByteArray(28, '\xFF'));
    }

    void invariantsOverPayloadSizes_data()
    {
        QTest::addColumn<int>("infoSize");
        QTest::addColumn<int>("emberSize");
        // The sizes lie on and around multiples of 32, where the fill changes between 0, 1 and 31
        // bytes; 16 is also the shortest version info that setVersionInfo() accepts.
        QTest::newRow("16 + 1") << 16 << 1;
        QTest::newRow("32 + 32") << 32 << 32;
        QTest::newRow("33 + 33") << 33 << 33;
        QTest::newRow("31 + 64") << 31 << 64;
        QTest::newRow("64 + 65") << 64 << 65;
        QTest::newRow("100 + 4096") << 100 << 4096;
        QTest::newRow("17 + 100003") << 17 << 100003;
    }

    void invariantsOverPayloadSizes()
    {
        QFETCH(int, infoSize);
        QFETCH(int, emberSize);
        const QByteArray info = versionInfo(infoSize);
        const QByteArray ember = image(emberSize);
        const QByteArray file = buildPackage(info, ember);

        test_decoder::Package pkg;
        QString qsProblem;
        QVERIFY2(test_decoder::decode(file, kKey, pkg, qsProblem), qPrintable(qsProblem));
        QCOMPARE(pkg.entries.size(), 2);
        QCOMPARE(pkg.entries[0].offset, 96u);
        QCOMPARE(pkg.entries[0].type, 0);
        QCOMPARE(pkg.entries[0].name, QByteArray("version"));
        QCOMPARE(file.mid(int(pkg.entries[0].offset), infoSize), info);
        QCOMPARE(file.mid(int(pkg.entries[1].offset), emberSize), ember);
        // Bytes missing up to the next multiple of 32, none when n is one already: 17 needs 15 and
        // 100003 needs 29, so the last row expects 96 + 32 + 100032 = 100160 bytes.
        const auto fill = [](int n) { return n % 32 == 0 ? 0 : 32 - n % 32; };
        QCOMPARE(file.size(), 96 + infoSize + fill(infoSize) + emberSize + fill(emberSize));
    }

    void setVersionInfoBounds_data()
    {
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<int>("code");
        QTest::newRow("16 bytes at the lowest value") << versionInfo(16, 0x0B5A1863) << 0;
        QTest::newRow("15 bytes") << versionInfo(15, 0x0B5A1863) << -1;
        QTest::newRow("value one below") << versionInfo(16, 0x0B5A1862) << -1;
        // Read as a signed 32-bit number this value is negative and would fall below the lower
        // limit; unsigned, it lies above it.
        QTest::newRow("unsigned comparison") << versionInfo(16, 0x80000000) << 0;
        QTest::newRow("largest value") << versionInfo(16, 0xFFFFFFFF) << 0;
        QTest::newRow("empty") << QByteArray() << -1;
    }

    void setVersionInfoBounds()
    {
        QFETCH(QByteArray, info);
        QFETCH(int, code);
        ZX_PACKAGE_BUILDER builder;
        QCOMPARE(builder.setVersionInfo(info), code);
        // A refusal is told by the return code alone: the message stays empty, and build() still
        // succeeds with neither version info nor image.
        QVERIFY(builder.getErrorMessage().isEmpty());
        QCOMPARE(builder.build(), 0);
        // A refused version info leaves nothing stored: entry 0 stays empty.
        test_decoder::Package pkg;
        QString qsProblem;
        QVERIFY2(test_decoder::decode(builder.getPackageData(), kKey, pkg, qsProblem), qPrintable(qsProblem));
        QCOMPARE(pkg.entries.value(0).length, code == 0 ? uint32_t(info.size()) : 0u);
    }

    void emptyImageEntry()
    {
        const QByteArray file = buildPackage(versionInfo(20), QByteArray());
        test_decoder::Package pkg;
        QString qsProblem;
        QVERIFY2(test_decoder::decode(file, kKey, pkg, qsProblem), qPrintable(qsProblem));
        QCOMPARE(pkg.entries.size(), 2);
        QCOMPARE(pkg.entries[1].length, 0u);
        QCOMPARE(pkg.entries[1].dataCrc, uint16_t(0));
        // With no bytes to place, the entry's offset is the end of the file, here 96 + 20 + 12 =
        // 128.
        QCOMPARE(pkg.entries[1].offset, uint32_t(file.size()));
    }

    void onePayloadByteChangesOnlyItsEntry()
    {
        const QByteArray info = versionInfo(40);
        QByteArray ember = image(300);
        const QByteArray a = buildPackage(info, ember);
        ember[150] = char(ember[150] ^ 0x01);
        const QByteArray b = buildPackage(info, ember);
        QCOMPARE(a.size(), b.size());
        QCOMPARE(a.left(4), b.left(4));          // reserved bytes scramble the same
        QVERIFY(a.mid(4, 4) != b.mid(4, 4));     // headerCrc and tableCrc
        QCOMPARE(a.mid(32, 32), b.mid(32, 32));  // entry 0 untouched
        QVERIFY(a.mid(64, 32) != b.mid(64, 32)); // entry 1 header
        QCOMPARE(a.left(4), buildPackage(versionInfo(16), image(1)).left(4));
    }

    void buildTwiceGivesSameBytes()
    {
        ZX_PACKAGE_BUILDER builder;
        QCOMPARE(builder.setVersionInfo(versionInfo(20)), 0);
        QCOMPARE(builder.setEmberImage(image(77)), 0);
        QCOMPARE(builder.build(), 0);
        const QByteArray first = builder.getPackageData();
        QCOMPARE(builder.build(), 0);
        // The second build() must start afresh; appending to the earlier result would change the
        // bytes.
        QCOMPARE(builder.getPackageData(), first);
        QCOMPARE(builder.i32Code, 0);
    }

    void headersDependOnTheKey()
    {
        // No image is set, and build() still returns 0. The decoder must refuse headers made with
        // a key one bit away from its own and accept them with the builder's key. The cast is
        // there because ^ promotes its operands to int.
        ZX_PACKAGE_BUILDER other(uint16_t(kKey ^ 0x0100));
        QCOMPARE(other.setVersionInfo(versionInfo(20)), 0);
        QCOMPARE(other.build(), 0);
        test_decoder::Package pkg;
        QString qsProblem;
        QVERIFY(!test_decoder::decode(other.getPackageData(), kKey, pkg, qsProblem));
        QVERIFY(test_decoder::decode(other.getPackageData(), uint16_t(kKey ^ 0x0100), pkg, qsProblem));
    }
};

QTEST_APPLESS_MAIN(TestPackageBuilder)
#include "tst_package_builder.moc"
