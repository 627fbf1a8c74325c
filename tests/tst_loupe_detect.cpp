// SPDX-License-Identifier: Apache-2.0
// loupe's faults name their place in the file as an offset, and a file that
// fits no format is read as the one its checks speak for, exactly as
// --format would read it; a file nothing speaks for stays unknown. The files
// are made by emberwrap, stitch and squeezer and damaged here.
#include "process_runner.h"
#include "test_folder.h"
#include "test_inputs.h"

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace
{

QByteArray made(const ProcessResult &result, const TestFolder &folder, const QString &qsName)
{
    if (result.exitCode != 0) {
        qWarning("making %s ended with status %d: %s%s", qPrintable(qsName), result.exitCode,
                 result.out.constData(), result.err.constData());
        return QByteArray();
    }
    return folder.contentOf(qsName);
}

// The file of a kind, as its tool writes it:
// package: version info 20 bytes at 96 (fill to 128), ember 100 bytes at 128, 256 bytes in all;
// banks: 100, 20 and 30 bytes at 0x8000, 0x9000, 0xA000, headers up to 48, 198 bytes in all;
// one bank: the first of them alone;
// packed: 3000 compressible bytes without a dictionary (684 bytes); packed header: its first 16 bytes;
// random: 4096 bytes of a fixed seed; tiny: 3 bytes.
QByteArray sample(const TestFolder &folder, const QString &qsKind)
{
    if (qsKind == "package") {
        folder.put("in.version", versionInfo(20));
        folder.put("in.ember", firmware(100));
        return made(runProgram(EMBERWRAP_PATH, {"--info", folder.path("in.version"), "--ember",
                                                folder.path("in.ember"), "--output", folder.path("pkg.bin")}),
                    folder, "pkg.bin");
    }
    if (qsKind == "banks" || qsKind == "one bank") {
        QStringList qslArgs;
        const int sizes[3] = {100, 20, 30};
        for (int k = 0; k < (qsKind == "banks" ? 3 : 1); ++k) {
            const QString qsName = QStringLiteral("in%1.bank").arg(k);
            folder.put(qsName, firmware(sizes[k], k));
            qslArgs << QStringLiteral("0x%1").arg(0x8000 + 0x1000 * k, 8, 16, QLatin1Char('0'))
                    << folder.path(qsName);
        }
        return made(runProgram(STITCH_PATH, qslArgs << folder.path("banks.bin")), folder, "banks.bin");
    }
    if (qsKind.startsWith("packed")) {
        folder.put("in.image", firmware(3000));
        const QByteArray qba =
            made(runProgram(SQUEEZER_PATH, {folder.path("in.image"), folder.path("packed.bin"), "0",
                                            "0x08004000", folder.path("no.dict"), "0x20000000"}),
                 folder, "packed.bin");
        return qsKind == "packed header" ? qba.left(16) : qba;
    }
    if (qsKind == "random") {
        QRandomGenerator random(24);
        QByteArray qba(4096, '\0');
        for (char &c : qba)
            c = char(random.bounded(256));
        return qba;
    }
    return QByteArray("\x01\x02\x03", 3);
}

// The sample with the bits of mask flipped in one byte, its lowest bit
// unless told (flip < 0: none), then cut (resize < 0) or lengthened by zero
// bytes (resize > 0).
QByteArray damaged(QByteArray qba, int flip, int resize, int mask = 0x01)
{
    if (flip >= 0)
        qba[flip] = char(qba[flip] ^ mask);
    if (resize < 0)
        qba.chop(-resize);
    return qba + QByteArray(qMax(resize, 0), '\0');
}

struct Run {
    int exitCode = -1;
    QJsonObject json;
    QByteArray out;
};

Run loupe(const QStringList &qslArgs)
{
    const ProcessResult result = runProgram(LOUPE_PATH, qslArgs);
    Run run{result.finished ? result.exitCode : -1, QJsonObject(), result.out};
    if (qslArgs.contains("--json"))
        run.json = QJsonDocument::fromJson(result.out).object();
    return run;
}

} // namespace

#define SKIP_PACKAGE_WITHOUT_EMBERWRAP(kind)                                                                 \
    do {                                                                                                     \
        if (kind == "package" && QStringLiteral(EMBERWRAP_PATH).isEmpty())                                   \
            QSKIP("emberwrap is not built (ZX_BUILD_EMBERWRAP=OFF)");                                        \
    } while (0)

class TestLoupeDetect : public QObject
{
    Q_OBJECT

private slots:
    void faultOffsets_data();
    void faultOffsets();
    void detection_data();
    void detection();
};

void TestLoupeDetect::faultOffsets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("flip");
    QTest::addColumn<int>("resize");
    // "where/field/offset", each expected; offset "end" is the damaged
    // file's size, "end-N" N bytes before it.
    QTest::addColumn<QStringList>("faults");

    QTest::newRow("banks count") << "banks" << 0 << 0 << QStringList{"bank 0/header_crc/14"};
    QTest::newRow("banks number of bank 1")
        << "banks" << 16 << 0 << QStringList{"bank 1/number/16", "bank 1/header_crc/30"};
    QTest::newRow("banks data of bank 0") << "banks" << 60 << 0 << QStringList{"bank 0/data_crc/12"};
    QTest::newRow("banks offset of bank 2") << "banks" << 40 << 0 << QStringList{"bank 2/offset/40"};
    QTest::newRow("banks truncated") << "banks" << -1 << -1
                                     << QStringList{"bank 2/length/34", "file/size/end"};
    QTest::newRow("banks appended") << "banks" << -1 << 2 << QStringList{"file/trailing/end-2"};

    QTest::newRow("package header") << "package" << 6 << 0 << QStringList{"file header/header_crc/4"};
    QTest::newRow("package name of the version")
        << "package" << 48 << 0 << QStringList{"file header/table_crc/6", "entry 0 (version)/name/48"};
    QTest::newRow("package version data")
        << "package" << 100 << 0 << QStringList{"entry 0 (version)/data_crc/34"};
    QTest::newRow("package fill") << "package" << 118 << 0 << QStringList{"entry 0 (version)/fill/118"};
    QTest::newRow("package truncated into the ember")
        << "package" << -1 << -100 << QStringList{"entry 1 (ember)/length/72", "file/size/end"};
    QTest::newRow("package appended") << "package" << -1 << 1 << QStringList{"file/trailing/256"};

    QTest::newRow("packed uncompressed size")
        << "packed" << 12 << 0 << QStringList{"header/uncompressed_size/12"};
    QTest::newRow("packed truncated") << "packed" << -1 << -300 << QStringList{"block/size/end"};
    QTest::newRow("packed appended") << "packed" << -1 << 1 << QStringList{"block/trailing/end-1"};
    QTest::newRow("packed header alone") << "packed header" << -1 << 0 << QStringList{"packed/size/16"};

    // A file that fits no format: each format's line keeps the place.
    QTest::newRow("tiny") << "tiny" << -1 << 0
                          << QStringList{"package/size/3", "banks/size/3", "packed/size/3"};
}

// Each fault names the place it was found at, the number its message
// shows; every fault of these files has a place.
void TestLoupeDetect::faultOffsets()
{
    QFETCH(QString, kind);
    QFETCH(int, flip);
    QFETCH(int, resize);
    QFETCH(QStringList, faults);
    SKIP_PACKAGE_WITHOUT_EMBERWRAP(kind);
    TestFolder folder;
    const QByteArray qbaSample = sample(folder, kind);
    QVERIFY(!qbaSample.isEmpty());
    const QByteArray qbaBad = damaged(qbaSample, flip, resize);
    folder.put("bad.bin", qbaBad);

    const Run run = loupe({"--json", folder.path("bad.bin")});
    QCOMPARE(run.exitCode, 1);
    const QJsonArray found = run.json["faults"].toArray();
    QVERIFY2(!found.isEmpty(), run.out.constData());
    for (const QJsonValue &fault : found)
        QVERIFY2(fault["offset"].isDouble(), run.out.constData());
    for (const QString &qsFault : faults) {
        const QStringList qslParts = qsFault.split('/');
        const QString &qsOffset = qslParts[2];
        const int size = int(folder.contentOf("bad.bin").size());
        const int offset = qsOffset == "end"             ? size
                           : qsOffset.startsWith("end-") ? size - qsOffset.mid(4).toInt()
                                                         : qsOffset.toInt();
        bool bFound = false;
        for (const QJsonValue &fault : found) {
            if (fault["where"] == qslParts[0] && fault["field"] == qslParts[1]) {
                bFound = true;
                QVERIFY2(fault["offset"].toInt(-1) == offset, qPrintable(qsFault + ": " + run.out));
                // Where the message names a place, it is the offset.
                const QRegularExpressionMatch at =
                    QRegularExpression(" at 0x([0-9A-F]{8})").match(fault["message"].toString());
                if (at.hasMatch() && qslParts[1] != "length" && qslParts[1] != "trailing")
                    QCOMPARE(at.captured(1).toInt(nullptr, 16), offset);
            }
        }
        QVERIFY2(bFound, qPrintable(qsFault + " missing: " + run.out));
    }
}

void TestLoupeDetect::detection_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("flip");
    QTest::addColumn<int>("resize");
    QTest::addColumn<int>("mask");           // the bits flipped at flip
    QTest::addColumn<QString>("format");     // as detected
    QTest::addColumn<QString>("detection");  // the JSON's "detection"
    QTest::addColumn<QStringList>("faults"); // where/field of each fault, in order

    QTest::newRow("banks intact") << "banks" << -1 << 0 << 0x01 << "banks"
                                  << "fits" << QStringList();
    // The count byte's damage breaks the first header's CRC and its
    // offset's agreement with the count; the later headers and the data the
    // offset places speak for banks.
    QTest::newRow("banks count byte damaged") << "banks" << 0 << 0 << 0x01 << "banks"
                                              << "evidence" << QStringList{"bank 0/header_crc"};
    // The first header's offset damaged to tell one header where the count
    // tells three: the headers the count tells speak for banks.
    QTest::newRow("banks offset of bank 0 damaged") << "banks" << 8 << 0 << 0x20 << "banks"
                                                    << "evidence" << QStringList{"bank 0/header_crc"};
    // One header alone: its data, where its offset puts it, passes its CRC.
    QTest::newRow("one bank, count byte damaged") << "one bank" << 0 << 0 << 0x01 << "banks"
                                                  << "evidence" << QStringList{"bank 0/header_crc"};
    // The table CRC field lies under the header CRC, which then fails; the
    // reserved bytes still say the key fits.
    QTest::newRow("package table CRC field damaged") << "package" << 6 << 0 << 0x01 << "package"
                                                     << "evidence" << QStringList{"file header/header_crc"};
    // An entry header damaged: the header checks, the table CRC fails.
    QTest::newRow("package table CRC fails")
        << "package" << 40 << 0 << 0x01 << "package"
        << "fits" << QStringList{"file header/table_crc", "entry 0 (version)/data_crc"};
    // The block's sequences hold as far as the file goes.
    QTest::newRow("packed cut short") << "packed" << -1 << -300 << 0x01 << "packed"
                                      << "evidence" << QStringList{"block/size"};
    QTest::newRow("random bytes") << "random" << -1 << 0 << 0x01 << "unknown"
                                  << "none"
                                  << QStringList{"package/header_crc", "banks/header_crc",
                                                 "packed/uncompressed_size"};
    QTest::newRow("3 bytes") << "tiny" << -1 << 0 << 0x01 << "unknown"
                             << "none" << QStringList{"package/size", "banks/size", "packed/size"};
}

// A file that fits no format is reported as the format its checks speak
// for, with that format's fields, rows and faults exactly as --format gives
// them, and a warning naming the evidence; the text report says so too.
void TestLoupeDetect::detection()
{
    QFETCH(QString, kind);
    QFETCH(int, flip);
    QFETCH(int, resize);
    QFETCH(int, mask);
    QFETCH(QString, format);
    QFETCH(QString, detection);
    QFETCH(QStringList, faults);
    SKIP_PACKAGE_WITHOUT_EMBERWRAP(kind);
    TestFolder folder;
    const QByteArray qbaSample = sample(folder, kind);
    QVERIFY(!qbaSample.isEmpty());
    folder.put("bad.bin", damaged(qbaSample, flip, resize, mask));

    const Run run = loupe({"--json", folder.path("bad.bin")});
    QCOMPARE(run.exitCode, faults.isEmpty() ? 0 : 1);
    QCOMPARE(run.json["format"].toString(), format);
    QCOMPARE(run.json["detection"].toString(), detection);
    if (detection == "evidence")
        QCOMPARE(run.json["closest"].toString(), format);
    else
        QVERIFY2(run.json["closest"].isNull(), run.out.constData());
    QStringList qslFaults;
    for (const QJsonValue &fault : run.json["faults"].toArray())
        qslFaults << fault["where"].toString() + "/" + fault["field"].toString();
    QVERIFY2(qslFaults == faults, run.out.constData());
    const QJsonArray warnings = run.json["warnings"].toArray();
    const bool bByEvidence = !warnings.isEmpty() && warnings[0]["where"] == "format";
    QCOMPARE(bByEvidence, detection == "evidence");
    if (bByEvidence)
        QVERIFY2(QRegularExpression("^format: chosen by evidence: the file fits no format; " + format
                                    + " passes \\d+ of \\d+ of its checks \\(\\w+ \\d+ of \\d+, \\w+ \\d+ of "
                                      "\\d+\\)$")
                     .match(warnings[0]["message"].toString())
                     .hasMatch(),
                 run.out.constData());

    const Run text = loupe({folder.path("bad.bin")});
    QCOMPARE(QRegularExpression("\ndetected +by evidence \\(no format fits\\)\n")
                 .match(QString::fromUtf8(text.out))
                 .hasMatch(),
             detection == "evidence");
    if (format == "unknown")
        return;
    const Run given = loupe({"--json", "--format", format, folder.path("bad.bin")});
    QCOMPARE(given.exitCode, run.exitCode);
    QCOMPARE(given.json["detection"].toString(), QString("given"));
    for (const char *member : {"fields", "banks", "entries", "faults", "size", "valid"})
        QVERIFY2(given.json[member] == run.json[member], member);
    QJsonArray said = run.json["warnings"].toArray();
    if (bByEvidence)
        said.removeFirst();
    QCOMPARE(given.json["warnings"].toArray(), said);
}

QTEST_GUILESS_MAIN(TestLoupeDetect)
#include "tst_loupe_detect.moc"
