// SPDX-License-Identifier: Apache-2.0
// loupe as a build script runs it, on files that emberwrap, stitch and
// squeezer write. Expected CRCs come from the tests' own bitwise CRC and the
// payloads from the inputs themselves; every extraction is rebuilt with the
// command loupe prints and compared byte for byte.
#include "fault_shim.h"
#include "process_runner.h"
#include "test_crc.h"
#include "test_folder.h"
#include "test_inputs.h"
#include "zx_build_config.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QString hex(uint64_t value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
}

int aligned32(int size)
{
    return (size + 31) / 32 * 32;
}

struct Run {
    int exitCode = -1;
    QJsonObject json;
    QByteArray out;
    QByteArray err;
};

Run loupe(const QStringList &qslArgs)
{
    const ProcessResult result = runProgram(LOUPE_PATH, qslArgs);
    Run run{result.finished ? result.exitCode : -1, QJsonObject(), result.out, result.err};
    if (qslArgs.contains("--json"))
        run.json = QJsonDocument::fromJson(result.out).object();
    return run;
}

#if defined(ZX_WINDOWS_TOOLS)
// The Windows programs under the plain names the printed command calls: a
// script for each that runs it through the runner.
QString windowsToolScripts()
{
    static QTemporaryDir dir;
    for (const QString &qsExe :
         {QStringLiteral(STITCH_PATH), QStringLiteral(SQUEEZER_PATH), QStringLiteral(EMBERWRAP_PATH)}) {
        if (qsExe.isEmpty())
            continue;
        QFile script(dir.filePath(QFileInfo(qsExe).completeBaseName()));
        if (script.open(QIODevice::WriteOnly))
            script.write(("#!/bin/sh\nexec '" ZX_TOOLS_RUNNER "' '" + qsExe + "' \"$@\"\n").toUtf8());
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    return dir.path();
}
#endif

// The folders of the three tools first on PATH, as after an install.
QProcessEnvironment toolsOnPath()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#if defined(ZX_WINDOWS_TOOLS)
    QStringList qslDirs{windowsToolScripts()};
#else
    QStringList qslDirs{QFileInfo(STITCH_PATH).path(), QFileInfo(SQUEEZER_PATH).path()};
    if (!QStringLiteral(EMBERWRAP_PATH).isEmpty())
        qslDirs.prepend(QFileInfo(EMBERWRAP_PATH).path());
#endif
    env.insert("PATH", qslDirs.join(':') + ':' + env.value("PATH"));
    return env;
}

// The file a tool run made, or empty (and why, in the test's log) when it failed.
QString madeFile(const ProcessResult &result, const QString &qsPath)
{
    if (result.exitCode == 0)
        return qsPath;
    qWarning("making %s ended with status %d: %s%s", qPrintable(qsPath), result.exitCode,
             result.out.constData(), result.err.constData());
    return QString();
}

bool hasFault(const QJsonObject &json, const QString &qsWhere, const QString &qsField)
{
    for (const QJsonValue &fault : json["faults"].toArray()) {
        if (fault["where"].toString() == qsWhere && fault["field"].toString() == qsField)
            return true;
    }
    return false;
}

QByteArray flipped(QByteArray qba, int at)
{
    qba[at] = char(qba[at] ^ 0x01);
    return qba;
}

// A 16-byte bank header of the given fields with its CRC, written here from
// the format. No CRC may be 0: the base address moves on until the header's
// is not.
QByteArray bankHeader(quint16 countOrNumber, const QByteArray &qbaData, quint32 offset, quint32 base)
{
    QByteArray header(16, '\0');
    qToLittleEndian<quint16>(countOrNumber, header.data());
    qToLittleEndian<quint16>(quint16(qbaData.size()), header.data() + 2);
    qToLittleEndian<quint32>(offset, header.data() + 8);
    qToLittleEndian<quint16>(test_crc::xmodem(qbaData), header.data() + 12);
    do {
        qToLittleEndian<quint32>(base++, header.data() + 4);
    } while (test_crc::xmodem(header, 0, 14) == 0);
    qToLittleEndian<quint16>(test_crc::xmodem(header, 0, 14), header.data() + 14);
    return header;
}

} // namespace

// A build without emberwrap (ZX_BUILD_EMBERWRAP=OFF) makes no packages to check.
#define SKIP_WITHOUT_EMBERWRAP()                                                                             \
    do {                                                                                                     \
        if (QStringLiteral(EMBERWRAP_PATH).isEmpty())                                                        \
            QSKIP("emberwrap is not built (ZX_BUILD_EMBERWRAP=OFF)");                                        \
    } while (0)

class TestLoupe : public QObject
{
    Q_OBJECT

private:
    QString package(const TestFolder &folder, const QByteArray &qbaVersion, const QByteArray &qbaEmber);
    QString banks(const TestFolder &folder, const QList<QPair<uint32_t, QByteArray>> &qlBanks);
    QString numberedBanks(const TestFolder &folder, const QString &qsName, int count, int seed);
    QString packed(const TestFolder &folder, const QByteArray &qbaInput, const QByteArray &qbaDict,
                   bool bDict);
    void checkRebuild(const TestFolder &folder, const QString &qsFile, const QStringList &qslExtra,
                      const QList<QByteArray> &qlPayloads);

private slots:
    void packageRoundTrip_data();
    void packageRoundTrip();
    void banksRoundTrip_data();
    void banksRoundTrip();
    void packedRoundTrip_data();
    void packedRoundTrip();
    void corruptions_data();
    void corruptions();
    void dataCrcsInBatches_data();
    void dataCrcsInBatches();
    void firstBankHeader_data();
    void firstBankHeader();
    void textReport();
    void bankWarnings();
    void extractionRules();
    void extractionIsWholeOrNothing_data();
    void extractionIsWholeOrNothing();
    void payloadNamesLeadingToOneFile_data();
    void payloadNamesLeadingToOneFile();
    void concurrentExtractionsDoNotMix();
    void fifoPayloadBeforeReplacements();
    void extractionWaitsOnNothingElse_data();
    void extractionWaitsOnNothingElse();
    void unshowableBytes();
    void controlCharactersInNames_data();
    void controlCharactersInNames();
    void usageAndFiles_data();
    void usageAndFiles();
    void blockDeviceInput();
    void largestFileOfTheTools_data();
    void largestFileOfTheTools();
    void memoryRunsOutCannotCheck_data();
    void memoryRunsOutCannotCheck();
    void longMessageKeepsItsReason();
    void namesOutsideTheCodePage_data();
    void namesOutsideTheCodePage();
    void consoleShowsEveryName();
    void severalFiles_data();
    void severalFiles();
    void standardInput_data();
    void standardInput();
    void digests();
    void digestsInOnePass_data();
    void digestsInOnePass();
    void usageErrorInJson();
    void standardInputElsewhere();
    void fileCutShortWhileChecked_data();
    void fileCutShortWhileChecked();
};

QString TestLoupe::package(const TestFolder &folder, const QByteArray &qbaVersion, const QByteArray &qbaEmber)
{
    folder.put("in.version", qbaVersion);
    folder.put("in.ember", qbaEmber);
    const ProcessResult result =
        runProgram(EMBERWRAP_PATH, {"--info", folder.path("in.version"), "--ember", folder.path("in.ember"),
                                    "--output", folder.path("pkg.bin")});
    return madeFile(result, folder.path("pkg.bin"));
}

QString TestLoupe::banks(const TestFolder &folder, const QList<QPair<uint32_t, QByteArray>> &qlBanks)
{
    QStringList qslArgs;
    for (int k = 0; k < qlBanks.size(); ++k) {
        const QString qsName = QStringLiteral("in%1.bank").arg(k);
        folder.put(qsName, qlBanks[k].second);
        qslArgs << hex(qlBanks[k].first, 8) << folder.path(qsName);
    }
    const ProcessResult result = runProgram(STITCH_PATH, qslArgs << folder.path("banks.bin"));
    return madeFile(result, folder.path("banks.bin"));
}

// A linked image of count banks of their own, named qsName.
QString TestLoupe::numberedBanks(const TestFolder &folder, const QString &qsName, int count, int seed)
{
    QList<QPair<uint32_t, QByteArray>> qlBanks;
    for (int k = 0; k < count; ++k)
        qlBanks.append({uint32_t(0x8000 + 0x1000 * k), firmware(40 + k, seed * 1000 + k)});
    const QString qsFile = banks(folder, qlBanks);
    if (qsFile.isEmpty() || !QFile::rename(qsFile, folder.path(qsName)))
        return QString();
    return folder.path(qsName);
}

QString TestLoupe::packed(const TestFolder &folder, const QByteArray &qbaInput, const QByteArray &qbaDict,
                          bool bDict)
{
    folder.put("in.image", qbaInput);
    if (bDict)
        folder.put("in.dict", qbaDict);
    const ProcessResult result =
        runProgram(SQUEEZER_PATH, {folder.path("in.image"), folder.path("packed.bin"), "0", "0x08004000",
                                   folder.path("in.dict"), "0x20000000"});
    return madeFile(result, folder.path("packed.bin"));
}

// --extract writes the payloads, and the command it prints, run by a shell
// with the tools on PATH, makes a byte-identical file.
void TestLoupe::checkRebuild(const TestFolder &folder, const QString &qsFile, const QStringList &qslExtra,
                             const QList<QByteArray> &qlPayloads)
{
    const QString qsDir = folder.path("out dir/x");
    const Run run = loupe(QStringList{"--json", "--extract", qsDir, qsFile} + qslExtra);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject extract = run.json["extract"].toObject();
    const QJsonArray files = extract["files"].toArray();
    QVERIFY(files.size() >= qlPayloads.size());
    for (int i = 0; i < qlPayloads.size(); ++i) {
        QFile file(files[i]["path"].toString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), qlPayloads[i]);
    }
    const ProcessResult rebuilt =
        runProgram("/bin/sh", {"-c", extract["command"].toString()}, folder.path(), toolsOnPath());
    QVERIFY2(rebuilt.exitCode == 0, rebuilt.err.constData());
    QFile original(qsFile), copy(qsDir + "/rebuilt.bin");
    QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), original.readAll());
}

void TestLoupe::packageRoundTrip_data()
{
    QTest::addColumn<int>("versionSize");
    QTest::addColumn<int>("emberSize");
    QTest::newRow("shortest version info, 1-byte image") << 16 << 1;
    QTest::newRow("both need fill") << 20 << 100;
    QTest::newRow("no fill") << 32 << 64;
    QTest::newRow("33 bytes, 31 of fill") << 33 << 4103;
}

void TestLoupe::packageRoundTrip()
{
    QFETCH(int, versionSize);
    QFETCH(int, emberSize);
    SKIP_WITHOUT_EMBERWRAP();
    TestFolder folder;
    const QByteArray qbaVersion = versionInfo(versionSize);
    const QByteArray qbaEmber = firmware(emberSize);
    const QString qsFile = package(folder, qbaVersion, qbaEmber);
    QVERIFY(!qsFile.isEmpty());

    const Run run = loupe({"--json", qsFile});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.json["schema"].toInt(), 2);
    QCOMPARE(run.json["format"].toString(), QString("package"));
    QCOMPARE(run.json["valid"].toBool(), true);
    QCOMPARE(run.json["faults"].toArray().size(), 0);
    const QJsonObject fields = run.json["fields"].toObject();
    const int i32Size = 96 + aligned32(versionSize) + aligned32(emberSize);
    QCOMPARE(fields["file_size"].toInt(), i32Size);
    QCOMPARE(fields["entry_count"].toInt(), 2);
    QCOMPARE(fields["header_key_hex"].toString(), hex(ZX_PACKAGE_HEADER_KEY, 4));

    const QJsonArray entries = run.json["entries"].toArray();
    QCOMPARE(entries.size(), 2);
    const QByteArray payloads[2] = {qbaVersion, qbaEmber};
    const int offsets[2] = {96, 96 + aligned32(versionSize)};
    const char *names[2] = {"version", "ember"};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject entry = entries[i].toObject();
        QCOMPARE(entry["name"].toString(), QString(names[i]));
        QCOMPARE(entry["type"].toInt(), i);
        QCOMPARE(entry["offset"].toInt(), offsets[i]);
        QCOMPARE(entry["offset_hex"].toString(), hex(offsets[i], 8));
        QCOMPARE(entry["length"].toInt(), payloads[i].size());
        QCOMPARE(entry["fill"].toInt(), aligned32(payloads[i].size()) - payloads[i].size());
        QCOMPARE(entry["data_crc"].toInt(), int(test_crc::xmodem(payloads[i])));
        QCOMPARE(entry["data_crc_hex"].toString(), hex(test_crc::xmodem(payloads[i]), 4));
    }
    checkRebuild(folder, qsFile, {}, {qbaVersion, qbaEmber});
}

void TestLoupe::banksRoundTrip_data()
{
    QTest::addColumn<QList<uint32_t>>("bases");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QStringList>("warned"); // the banks warned of overlapping another, in order
    QTest::newRow("one bank") << QList<uint32_t>{0x8000} << QList<int>{3} << QStringList();
    QTest::newRow("many banks, the largest one")
        << QList<uint32_t>{0x08000000, 0x08010000, 0x0, 0x20000000, 0x08020000}
        << QList<int>{65535, 1, 700, 4096, 33} << QStringList();
    // Address ranges end before their end address: banks that meet do not overlap.
    QTest::newRow("banks that meet") << QList<uint32_t>{0x8000, 0x8040} << QList<int>{64, 16}
                                     << QStringList();
    QTest::newRow("banks overlapping by one byte")
        << QList<uint32_t>{0x8000, 0x803F} << QList<int>{64, 16} << QStringList{"bank 1"};
    QTest::newRow("banks overlapping by one byte, the lower one last")
        << QList<uint32_t>{0x803F, 0x8000} << QList<int>{16, 64} << QStringList{"bank 0"};
}

void TestLoupe::banksRoundTrip()
{
    QFETCH(QList<uint32_t>, bases);
    QFETCH(QList<int>, sizes);
    QFETCH(QStringList, warned);
    TestFolder folder;
    QList<QPair<uint32_t, QByteArray>> qlBanks;
    QList<QByteArray> qlPayloads;
    for (int k = 0; k < bases.size(); ++k) {
        qlBanks.append({bases[k], firmware(sizes[k], k)});
        qlPayloads.append(qlBanks.last().second);
    }
    const QString qsFile = banks(folder, qlBanks);
    QVERIFY(!qsFile.isEmpty());

    const Run run = loupe({"--json", qsFile});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.json["format"].toString(), QString("banks"));
    QStringList qslWarned;
    for (const QJsonValue &warning : run.json["warnings"].toArray()) {
        QVERIFY2(warning["message"].toString().contains(" overlap bank "), run.out.constData());
        qslWarned << warning["where"].toString();
    }
    QCOMPARE(qslWarned, warned);
    const QJsonArray rows = run.json["banks"].toArray();
    QCOMPARE(rows.size(), bases.size());
    int i32Offset = 16 * bases.size();
    for (int k = 0; k < rows.size(); ++k) {
        const QJsonObject bank = rows[k].toObject();
        QCOMPARE(bank["count_or_number"].toInt(), k == 0 ? int(bases.size()) : k - 1);
        QCOMPARE(bank["base_hex"].toString(), hex(bases[k], 8));
        QCOMPARE(bank["length"].toInt(), sizes[k]);
        QCOMPARE(bank["offset"].toInt(), i32Offset);
        QCOMPARE(bank["data_crc"].toInt(), int(test_crc::xmodem(qlPayloads[k])));
        i32Offset += sizes[k];
    }
    checkRebuild(folder, qsFile, {}, qlPayloads);
}

void TestLoupe::packedRoundTrip_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("dict");
    QTest::addColumn<bool>("hasDict");
    const QByteArray qbaImage = firmware(20000, 7);
    QTest::newRow("no dictionary") << qbaImage << QByteArray() << false;
    QTest::newRow("empty dictionary") << qbaImage << QByteArray() << true;
    QTest::newRow("small dictionary") << qbaImage << firmware(900, 7) << true;
    QTest::newRow("dictionary over 64 KiB")
        << qbaImage << (QByteArray(70000, 'z') + firmware(3000, 7)) << true;
    QTest::newRow("empty image") << QByteArray() << QByteArray() << false;
}

void TestLoupe::packedRoundTrip()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, dict);
    QFETCH(bool, hasDict);
    TestFolder folder;
    const QString qsFile = packed(folder, input, dict, hasDict);
    QVERIFY(!qsFile.isEmpty());
    const QStringList qslDict =
        dict.isEmpty() ? QStringList() : QStringList{"--dict", folder.path("in.dict")};

    const Run run = loupe(QStringList{"--json", qsFile} + qslDict);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.json["format"].toString(), QString("packed"));
    const QJsonObject fields = run.json["fields"].toObject();
    QCOMPARE(fields["uncompressed_size"].toInt(), input.size());
    QCOMPARE(fields["dict_size"].toInt(), dict.size());
    QCOMPARE(fields["dict_addr_hex"].toString(), QString(hasDict ? "0x20000000" : "0x00000000"));
    QCOMPARE(fields["load_addr_hex"].toString(), QString("0x08004000"));
    QCOMPARE(fields["block_size"].toInt(), int(QFileInfo(qsFile).size()) - 16);
    checkRebuild(folder, qsFile, qslDict, {input});
}

void TestLoupe::corruptions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("flip");   // byte to flip, -1 none
    QTest::addColumn<int>("resize"); // bytes to cut (< 0) or append (> 0)
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("faults"); // where/field pairs, all expected

    const QStringList none;
    const QStringList dict{"--dict", "DICT"};
    // Package: version info 20 bytes at 96 (fill to 128), ember 100 bytes at 128.
    // A file-header field changes the header CRC, so the file fits no
    // format; its reserved bytes still say the key fits, so it is read as a
    // package by that evidence.
    for (int at : {4, 6, 8, 12, 16})
        QTest::addRow("package header byte %d", at)
            << "package" << at << 0 << none << "package" << QStringList{"file header", "header_crc"};
    QTest::newRow("package reserved byte 0")
        << "package" << 0 << 0 << none << "package" << QStringList{"file header", "reserved"};
    const QList<QPair<int, QString>> entryFields{{32, "type"},     {34, "data_crc"}, {36, "offset"},
                                                 {40, "data_crc"}, {44, "index"},    {48, "name"},
                                                 {60, "name"}};
    for (const auto &field : entryFields)
        QTest::addRow("package entry byte %d", field.first)
            << "package" << field.first << 0 << none << "package"
            << QStringList{"file header", "table_crc", "entry 0 (version)", field.second};
    QTest::newRow("package version data")
        << "package" << 100 << 0 << none << "package" << QStringList{"entry 0 (version)", "data_crc"};
    QTest::newRow("package ember data")
        << "package" << 200 << 0 << none << "package" << QStringList{"entry 1 (ember)", "data_crc"};
    QTest::newRow("package fill") << "package" << 118 << 0 << none << "package"
                                  << QStringList{"entry 0 (version)", "fill"};
    // The last fill byte of each entry; the ember's is the file's last byte.
    QTest::newRow("package last fill byte of the version")
        << "package" << 127 << 0 << none << "package" << QStringList{"entry 0 (version)", "fill"};
    QTest::newRow("package last fill byte of the ember")
        << "package" << 255 << 0 << none << "package" << QStringList{"entry 1 (ember)", "fill"};
    QTest::newRow("package truncated")
        << "package" << -1 << -1 << none << "package" << QStringList{"file", "size"};
    QTest::newRow("package appended")
        << "package" << -1 << 1 << none << "package" << QStringList{"file", "trailing"};
    QTest::newRow("package wrong key") << "package" << -1 << 0 << QStringList{"--key", "0x1234"} << "package"
                                       << QStringList{"file header", "header_crc"};

    // Banks: 100 bytes at 0x8000, then 20 bytes at 0x9000; data from 32.
    // The banks' data CRCs where the first offset puts them speak for banks.
    for (int at : {0, 2, 4, 8, 12, 14})
        QTest::addRow("banks first header byte %d", at)
            << "banks" << at << 0 << none << "banks" << QStringList{"bank 0", "header_crc"};
    const QList<QPair<int, QString>> bankFields{{16, "number"}, {18, "length"},   {20, "header_crc"},
                                                {24, "offset"}, {28, "data_crc"}, {30, "header_crc"}};
    for (const auto &field : bankFields)
        QTest::addRow("banks second header byte %d", field.first)
            << "banks" << field.first << 0 << none << "banks" << QStringList{"bank 1", field.second};
    QTest::newRow("banks data") << "banks" << 40 << 0 << none << "banks" << QStringList{"bank 0", "data_crc"};
    QTest::newRow("banks truncated") << "banks" << -1 << -1 << none << "banks" << QStringList{"file", "size"};
    QTest::newRow("banks appended") << "banks" << -1 << 1 << none << "banks"
                                    << QStringList{"file", "trailing"};
    // The file ends 8 bytes into bank 1's header: bank 0 alone is read.
    QTest::newRow("banks cut inside the second header")
        << "banks" << -1 << -128 << none << "banks" << QStringList{"file", "size", "bank 0", "length"};

    // Packed: compressible, made with a 1000-byte dictionary. A packed image
    // has no checksum: only the two size fields and the block's structure can
    // be checked.
    QTest::newRow("packed dictionary size")
        << "packed" << 0 << 0 << dict << "packed" << QStringList{"header", "dict_size"};
    QTest::newRow("packed uncompressed size")
        << "packed" << 12 << 0 << dict << "packed" << QStringList{"header", "uncompressed_size"};
    QTest::newRow("packed first token")
        << "packed" << 16 << 0 << dict << "unknown" << QStringList{"packed", "size"};
    QTest::newRow("packed truncated")
        << "packed" << -1 << -1 << dict << "packed" << QStringList{"block", "size"};
    QTest::newRow("packed appended") << "packed" << -1 << 1 << dict << "packed"
                                     << QStringList{"block", "trailing"};
    QTest::newRow("packed wrong dictionary") << "packed" << -1 << 0 << QStringList{"--dict", "OTHER"}
                                             << "packed" << QStringList{"header", "dict_size"};
    QTest::newRow("packed missing dictionary")
        << "packed" << -1 << 0 << none << "packed" << QStringList{"header", "dict_size"};
}

void TestLoupe::corruptions()
{
    QFETCH(QString, kind);
    QFETCH(int, flip);
    QFETCH(int, resize);
    QFETCH(QStringList, args);
    QFETCH(QString, format);
    QFETCH(QStringList, faults);

    TestFolder folder;
    QString qsFile;
    if (kind == "package") {
        SKIP_WITHOUT_EMBERWRAP();
        qsFile = package(folder, versionInfo(20), firmware(100));
    } else if (kind == "banks")
        qsFile = banks(folder, {{0x8000, firmware(100)}, {0x9000, firmware(20, 1)}});
    else
        qsFile = packed(folder, firmware(3000), firmware(1000), true);
    QVERIFY(!qsFile.isEmpty());
    folder.put("other.dict", firmware(999));

    QFile file(qsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray qbaBytes = file.readAll();
    file.close();
    if (flip >= 0)
        qbaBytes = flipped(qbaBytes, flip);
    if (resize < 0)
        qbaBytes.chop(-resize);
    qbaBytes.append(QByteArray(qMax(resize, 0), '\0'));
    folder.put("bad.bin", qbaBytes);

    args.replaceInStrings("DICT", folder.path("in.dict"))
        .replaceInStrings("OTHER", folder.path("other.dict"));
    const Run run = loupe(QStringList{"--json", folder.path("bad.bin")} + args);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.json["valid"].toBool(), false);
    QCOMPARE(run.json["format"].toString(), format);
    for (int i = 0; i < faults.size(); i += 2)
        QVERIFY2(hasFault(run.json, faults[i], faults[i + 1]), run.out.constData());
    // Nothing is read past the end: each header reported lies whole in the
    // file, and a cut file is said to end where it does.
    const int i32Rows = run.json[format == "banks" ? "banks" : "entries"].toArray().size();
    QVERIFY2(format != "banks" || 16 * i32Rows <= qbaBytes.size(), run.out.constData());
    QVERIFY2(format != "package" || 32 * (i32Rows + 1) <= qbaBytes.size(), run.out.constData());
    for (const QJsonValue &fault : run.json["faults"].toArray()) {
        if (fault["where"] == "file" && fault["field"] == "size")
            QVERIFY2(fault["message"].toString().contains(QString("%1 bytes").arg(qbaBytes.size())),
                     run.out.constData());
    }
}

// The data CRCs of many banks, or of entries longer than a chunk, are taken
// in batches: each fault is still reported in the order of the banks, with
// the CRC its own data gives, and a bank whose data runs past the end of the
// file leaves the others of its batch checked.
void TestLoupe::dataCrcsInBatches_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");          // banks; for a package, the ember's size
    QTest::addColumn<QList<int>>("flip");    // banks (entries) whose data's first byte (middle byte) flips
    QTest::addColumn<int>("past");           // bank whose offset moves to 2 bytes before the end, -1 none
    QTest::addColumn<QStringList>("faults"); // every fault as "where|field", in order

    QTest::newRow("faults in several banks of one batch")
        << "banks" << 12 << QList<int>{1, 4, 7} << -1
        << QStringList{"bank 1|data_crc", "bank 4|data_crc", "bank 7|data_crc"};
    QTest::newRow("a bank past the end among faults of its batch")
        << "banks" << 12 << QList<int>{2, 9} << 5
        << QStringList{"bank 2|data_crc", "bank 5|offset", "bank 5|length", "bank 6|offset",
                       "bank 9|data_crc"};
    // More banks than one batch takes: faults on both sides of its edge.
    QTest::newRow("faults across batches of short banks")
        << "banks" << 300 << QList<int>{0, 255, 256, 299} << -1
        << QStringList{"bank 0|data_crc", "bank 255|data_crc", "bank 256|data_crc", "bank 299|data_crc"};
    // An ember longer than a chunk: its CRC joined from pieces.
    QTest::newRow("an ember longer than a chunk")
        << "package" << (9 << 20) + 5 << QList<int>{0, 1} << -1
        << QStringList{"entry 0 (version)|data_crc", "entry 1 (ember)|data_crc"};
}

void TestLoupe::dataCrcsInBatches()
{
    QFETCH(QString, kind);
    QFETCH(int, count);
    QFETCH(QList<int>, flip);
    QFETCH(int, past);
    QFETCH(QStringList, faults);

    TestFolder folder;
    if (kind == "package")
        SKIP_WITHOUT_EMBERWRAP();
    const QString qsFile = kind == "package" ? package(folder, versionInfo(20), firmware(count, 3))
                                             : numberedBanks(folder, "many.bin", count, 2);
    QVERIFY(!qsFile.isEmpty());
    QByteArray qbaBytes = folder.contentOf(QFileInfo(qsFile).fileName());
    const QString qsRows = kind == "package" ? "entries" : "banks";
    const QJsonArray good = loupe({"--json", qsFile}).json[qsRows].toArray();
    for (int k : flip) {
        const int offset = good[k]["offset"].toInt();
        const int length = good[k]["length"].toInt();
        qbaBytes = flipped(qbaBytes, kind == "package" ? offset + length / 2 : offset);
    }
    if (past >= 0) {
        const QByteArray qbaData(good[past]["length"].toInt(), '\0');
        qbaBytes.replace(16 * past, 16,
                         bankHeader(quint16(past - 1), qbaData, quint32(qbaBytes.size() - 2),
                                    quint32(good[past]["base"].toInt())));
    }
    folder.put("bad.bin", qbaBytes);

    const Run run = loupe({"--json", folder.path("bad.bin")});
    QCOMPARE(run.exitCode, 1);
    const QJsonArray rows = run.json[qsRows].toArray();
    QStringList qslFaults;
    for (const QJsonValue &fault : run.json["faults"].toArray()) {
        const QString qsWhere = fault["where"].toString();
        qslFaults << qsWhere + '|' + fault["field"].toString();
        if (fault["field"] != "data_crc")
            continue;
        // The CRC the bank's (entry's) own bytes give, from the bitwise reference.
        const int k = qsWhere.section(' ', 1, 1).toInt();
        const uint16_t expected =
            test_crc::xmodem(qbaBytes, rows[k]["offset"].toInt(), rows[k]["length"].toInt());
        QCOMPARE(fault["computed"].toInt(), int(expected));
    }
    QCOMPARE(qslFaults, faults);
}

// A first header whose CRC holds but whose count or offset cannot be: a
// linked image has at least one bank, and its first bank's data starts
// where the count's headers end. One header, then two bytes of data.
void TestLoupe::firstBankHeader_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("fault"); // the field at fault, empty for none
    QTest::newRow("one bank") << 1 << 16 << "";
    QTest::newRow("count 0, its data after no header") << 0 << 0 << "count";
    QTest::newRow("count 0, its data after one header") << 0 << 16 << "count";
    QTest::newRow("count 2, its data after one header") << 2 << 16 << "offset";
    QTest::newRow("count 1, its data after two headers") << 1 << 32 << "offset";
}

void TestLoupe::firstBankHeader()
{
    QFETCH(int, count);
    QFETCH(int, offset);
    QFETCH(QString, fault);
    TestFolder folder;
    const QByteArray qbaData("\x12\x34", 2);
    folder.put("banks.bin", bankHeader(quint16(count), qbaData, quint32(offset), 0x8000) + qbaData);

    const Run run = loupe({"--json", folder.path("banks.bin")});
    QCOMPARE(run.exitCode, fault.isEmpty() ? 0 : 1);
    // Its CRC holds: a file that does not fit is read as banks by that evidence.
    QCOMPARE(run.json["format"].toString(), QString("banks"));
    if (!fault.isEmpty())
        QVERIFY2(hasFault(run.json, "bank 0", fault), run.out.constData());
    // Told to read it as banks, loupe says the same and reads no bank.
    const Run banks = loupe({"--json", "--format", "banks", folder.path("banks.bin")});
    QCOMPARE(banks.exitCode, run.exitCode);
    QCOMPARE(banks.json["banks"].toArray().size(), fault.isEmpty() ? 1 : 0);
    if (!fault.isEmpty())
        QVERIFY2(hasFault(banks.json, "bank 0", fault), banks.out.constData());
}

// The text report: a table a person reads, each fault on a line of its own
// with its place and both values; -q prints nothing and keeps the status.
void TestLoupe::textReport()
{
    SKIP_WITHOUT_EMBERWRAP();
    TestFolder folder;
    const QByteArray qbaEmber = firmware(100);
    const QString qsFile = package(folder, versionInfo(20), qbaEmber);
    QVERIFY(!qsFile.isEmpty());

    const Run good = loupe({qsFile});
    QCOMPARE(good.exitCode, 0);
    QVERIFY(good.out.contains("\n  # type name    offset     length fill data CRC\n"));
    QVERIFY(good.out.contains("\n  1    1 ember   0x00000080    100   28 "
                              + hex(test_crc::xmodem(qbaEmber), 4).toLatin1() + " ok\n"));
    QVERIFY(good.out.endsWith("\nresult      valid\n"));

    QFile file(qsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray qbaBad = flipped(file.readAll(), 150);
    folder.put("bad.bin", qbaBad);
    const Run bad = loupe({folder.path("bad.bin")});
    QCOMPARE(bad.exitCode, 1);
    const QString qsLine =
        QStringLiteral("  entry 1 (ember): data CRC at 0x00000042 is %1, the data gives %2\n")
            .arg(hex(test_crc::xmodem(qbaEmber), 4), hex(test_crc::xmodem(qbaBad, 128, 100), 4));
    QVERIFY2(bad.out.contains(qsLine.toLatin1()), bad.out.constData());
    QVERIFY(bad.out.endsWith("\nresult      1 fault\n"));

    const Run wrongKey = loupe({"--key", "0x1234", qsFile});
    QCOMPARE(wrongKey.exitCode, 1);
    QVERIFY2(wrongKey.out.contains("\n  file header: header CRC 0x")
                 && wrongKey.out.contains(" under key 0x1234 "
                                          "\xE2\x80\x94 wrong key? The "
                                          "header checks under key "
                                          + hex(ZX_PACKAGE_HEADER_KEY, 4).toLatin1()),
             wrongKey.out.constData());

    // A damaged header of a package made with another key: that key is named.
    folder.put("damaged.bin", flipped(qbaBad, 10));
    const Run damaged = loupe({"--key", "0x1234", folder.path("damaged.bin")});
    QCOMPARE(damaged.exitCode, 1);
    QVERIFY2(damaged.out.contains("Under key " + hex(ZX_PACKAGE_HEADER_KEY, 4).toLatin1()
                                  + " the header looks damaged"),
             damaged.out.constData());

    const Run quiet = loupe({"-q", folder.path("bad.bin")});
    QCOMPARE(quiet.exitCode, 1);
    QVERIFY(quiet.out.isEmpty() && quiet.err.isEmpty());
}

// Overlapping address ranges and a bank past 4 GiB are warnings: the image
// stays valid.
void TestLoupe::bankWarnings()
{
    TestFolder folder;
    const QString qsFile =
        banks(folder, {{0x8000, firmware(64)}, {0x8020, firmware(16, 1)}, {0xFFFFFFF0, firmware(32, 2)}});
    QVERIFY(!qsFile.isEmpty());
    const Run run = loupe({"--json", qsFile});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.json["valid"].toBool(), true);
    const QJsonArray warnings = run.json["warnings"].toArray();
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(warnings[0]["where"].toString(), QString("bank 2"));
    QVERIFY(warnings[0]["message"].toString().contains("passes 4 GiB"));
    QCOMPARE(warnings[1]["where"].toString(), QString("bank 1"));
    QVERIFY(warnings[1]["message"].toString().contains("overlap bank 0"));
}

// A file with faults is extracted only with --force; loupe never writes over
// the file it reads.
void TestLoupe::extractionRules()
{
    TestFolder folder;
    const QString qsFile = banks(folder, {{0x8000, firmware(100)}, {0x9000, firmware(20, 1)}});
    QVERIFY(!qsFile.isEmpty());
    QFile file(qsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray qbaGood = file.readAll();
    folder.put("bad.bin", flipped(qbaGood, 40));

    const Run refused = loupe({"--extract", folder.path("refused"), folder.path("bad.bin")});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(refused.err.startsWith("loupe: "));
    QVERIFY(!QFileInfo::exists(folder.path("refused")));

    const Run forced =
        loupe({"--json", "--force", "--extract", folder.path("forced"), folder.path("bad.bin")});
    QCOMPARE(forced.exitCode, 1);
    QCOMPARE(forced.json["extract"]["forced"].toBool(), true);
    QCOMPARE(folder.contentOf("forced/bank01.bin"), firmware(20, 1));
    // --force on a valid file forces nothing: its rebuilt file is the same.
    const Run valid = loupe({"--json", "--force", "--extract", folder.path("valid"), qsFile});
    QCOMPARE(valid.exitCode, 0);
    QCOMPARE(valid.json["extract"]["forced"].toBool(true), false);

    // The input named like the rebuilt file: the command writes another name.
    QVERIFY(QDir(folder.path()).mkpath("own"));
    folder.put("own/rebuilt.bin", qbaGood);
    const Run own = loupe({"--json", "--extract", folder.path("own"), folder.path("own/rebuilt.bin")});
    QCOMPARE(own.exitCode, 0);
    QVERIFY(own.json["extract"]["command"].toString().endsWith("/own/rebuilt-2.bin"));

    // A link named like the rebuilt file that leads to a payload: the
    // command writes another name rather than the payload.
    QVERIFY(QDir(folder.path()).mkpath("linked"));
    QVERIFY(QFile::link("bank00.bin", folder.path("linked/rebuilt.bin")));
    const Run linked = loupe({"--json", "--extract", folder.path("linked"), qsFile});
    QCOMPARE(linked.exitCode, 0);
    QVERIFY(linked.json["extract"]["command"].toString().endsWith("/linked/rebuilt-2.bin"));

    // The input itself named as a payload: refused, the input intact.
    folder.put("bank00.bin", qbaGood);
    const Run clash = loupe({"--extract", folder.path(), folder.path("bank00.bin")});
    QCOMPARE(clash.exitCode, 3);
    QCOMPARE(folder.contentOf("bank00.bin"), qbaGood);

#if defined(ZX_WINDOWS_TOOLS)
    // Into a folder named in the \\?\ form, made there with the one above
    // it: names are joined to it with '\', its only separator.
    const QString qsLongForm = "\\\\?\\Z:" + folder.path("long/sub").replace('/', '\\');
    const Run longForm = loupe({"--json", "--extract", qsLongForm, qsFile});
    QCOMPARE(longForm.exitCode, 0);
    QCOMPARE(folder.contentOf("long/sub/bank01.bin"), firmware(20, 1));
    QVERIFY(longForm.json["extract"]["command"].toString().contains(qsLongForm + "\\bank00.bin"));
#endif
}

// Names that are not text: escaped in the text report, valid UTF-8 in JSON,
// and no rebuild command that would name another path.
namespace
{

// Every name in a folder, hidden ones too, with its bytes.
QMap<QString, QByteArray> folderContents(const QString &qsDir)
{
    QMap<QString, QByteArray> qmFiles;
    for (const QFileInfo &info :
         QDir(qsDir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QFile file(info.filePath());
        qmFiles.insert(info.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return qmFiles;
}

} // namespace

// A failure or a signal before every payload is complete and synced leaves
// the folder as the last extraction left it: no payload replaced, no
// temporary file left.
void TestLoupe::extractionIsWholeOrNothing_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QByteArray>("reason"); // empty: ended by the signal
    // No fault injected: the fifth payload's file may not be written (its
    // read-only attribute under wine, immutable on Linux, as the tests run as
    // root).
    QTest::newRow("the fifth payload may not be written") << QStringList() << QByteArray("cannot write");
    QTest::newRow("disk full at the fifth payload")
        << QStringList{"ZX_SHIM_WRITE_ENOSPC_AFTER=4"} << QByteArray("No space left on device");
    QTest::newRow("the sync of the payloads fails")
        << QStringList{"ZX_SHIM_FSYNC_DIR_EIO=1"} << QByteArray("Input/output error");
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM})
        QTest::addRow("signal %d at the fifth payload", sig)
            << QStringList{QString("ZX_SHIM_SIGNAL_AT_WRITE=%1").arg(sig), "ZX_SHIM_AT_WRITE_NUMBER=5"}
            << QByteArray();
}

void TestLoupe::extractionIsWholeOrNothing()
{
    QFETCH(QStringList, faults);
    QFETCH(QByteArray, reason);
    if (!faults.isEmpty())
        SKIP_WITHOUT_SHIM();
    TestFolder folder;
    const QString qsFirst = numberedBanks(folder, "first.bin", 8, 1);
    const QString qsSecond = numberedBanks(folder, "second.bin", 8, 2);
    QVERIFY(!qsFirst.isEmpty() && !qsSecond.isEmpty());
    QCOMPARE(loupe({"--extract", folder.path("x"), qsFirst}).exitCode, 0);
    const QString qsLocked = folder.path("x/bank04.bin");
    const auto unlock = qScopeGuard([&] { runProgram("chattr", {"-i", qsLocked}); });
    if (faults.isEmpty()) {
#if defined(ZX_WINDOWS_TOOLS)
        QVERIFY(QFile::setPermissions(qsLocked, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
#else
        const ProcessResult locked = runProgram("chattr", {"+i", qsLocked});
        if (!locked.finished || locked.exitCode != 0)
            QSKIP(qPrintable("no immutable file can be made here: " + locked.err.trimmed()));
#endif
    }
    const QMap<QString, QByteArray> qmBefore = folderContents(folder.path("x"));
    QCOMPARE(qmBefore.size(), 8);

    const ProcessResult r =
        runProgram(LOUPE_PATH, {"--extract", folder.path("x"), qsSecond}, QString(),
                   faults.isEmpty() ? QProcessEnvironment::systemEnvironment() : withFaults(faults));
    if (reason.isEmpty()) {
        QVERIFY2(!r.finished, r.err.constData());
    } else {
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains(reason), r.err.constData());
    }
    QCOMPARE(folderContents(folder.path("x")), qmBefore);
}

// Payload names that lead to one file (a link to another payload, a hard
// link) are refused before anything is written: the file would hold one
// payload where the report names two.
void TestLoupe::payloadNamesLeadingToOneFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to another payload") << "symlink";
    QTest::newRow("a link to a payload not written yet") << "dangling";
    QTest::newRow("a hard link of another payload") << "hard";
}

void TestLoupe::payloadNamesLeadingToOneFile()
{
    QFETCH(QString, kind);
#if defined(ZX_WINDOWS_TOOLS)
    if (kind == "dangling")
        QSKIP("wine shows a Windows program a POSIX link that leads nowhere as no file at all");
#endif
    TestFolder folder;
    const QString qsFile = numberedBanks(folder, "image.bin", 3, 1);
    QVERIFY(!qsFile.isEmpty());
    QVERIFY(QDir(folder.path()).mkpath("x"));
    if (kind != "dangling")
        folder.put("x/bank00.bin", "old");
    if (kind == "hard")
        QCOMPARE(::link(QFile::encodeName(folder.path("x/bank00.bin")).constData(),
                        QFile::encodeName(folder.path("x/bank02.bin")).constData()),
                 0);
    else
        QVERIFY(QFile::link("bank00.bin", folder.path("x/bank02.bin")));
    const QMap<QString, QByteArray> qmBefore = folderContents(folder.path("x"));

    const Run run = loupe({"--extract", folder.path("x"), qsFile});
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("x/bank00.bin and ") && run.err.contains("x/bank02.bin are the same file"),
             run.err.constData());
    QCOMPARE(folderContents(folder.path("x")), qmBefore);
}

// Two extractions into one folder at once: the folder ends with the payloads
// of one of them, never some of each.
void TestLoupe::concurrentExtractionsDoNotMix()
{
#if defined(ZX_WINDOWS_TOOLS)
    QSKIP("a Windows program takes no lock on the folder: two extractions at once may mix");
#endif
    TestFolder folder;
    const QString qsFirst = numberedBanks(folder, "first.bin", 300, 1);
    const QString qsSecond = numberedBanks(folder, "second.bin", 300, 2);
    QVERIFY(!qsFirst.isEmpty() && !qsSecond.isEmpty());
    QMap<QString, QMap<QString, QByteArray>> qmWhole;
    for (const QString &qsImage : {qsFirst, qsSecond}) {
        const QString qsDir = folder.path("alone-" + QFileInfo(qsImage).baseName());
        QCOMPARE(loupe({"--extract", qsDir, qsImage}).exitCode, 0);
        qmWhole.insert(qsImage, folderContents(qsDir));
    }
    for (int round = 0; round < 6; ++round) {
        QProcess first, second;
        first.start(LOUPE_PATH, {"-q", "--extract", folder.path("x"), qsFirst});
        second.start(LOUPE_PATH, {"-q", "--extract", folder.path("x"), qsSecond});
        QVERIFY(first.waitForFinished(60000) && second.waitForFinished(60000));
        QCOMPARE(first.exitCode() + second.exitCode(), 0);
        const QMap<QString, QByteArray> qmNow = folderContents(folder.path("x"));
        QVERIFY2(qmNow == qmWhole[qsFirst] || qmNow == qmWhole[qsSecond], qPrintable(QString::number(round)));
    }
}

// A payload that is a FIFO is written before any other payload replaces
// its file: while loupe waits on the FIFO's reader, the folder is as it was,
// so a kill then leaves it whole.
void TestLoupe::fifoPayloadBeforeReplacements()
{
    if (QString(EMBERWRAP_PATH).isEmpty())
        QSKIP("emberwrap is not built: no package to extract");
#if defined(ZX_WINDOWS_TOOLS)
    QSKIP("Windows has no FIFOs in its file system");
#endif
    TestFolder folder;
    // An image larger than a pipe holds: loupe's write waits for the reader.
    const QByteArray qbaEmber = firmware(300 * 1024);
    const QString qsFile = package(folder, QByteArray("version 1.0.0\0\0\0", 16), qbaEmber);
    QVERIFY(!qsFile.isEmpty());
    QVERIFY(QDir(folder.path()).mkpath("x"));
    folder.put("x/version.bin", "old version");
    QCOMPARE(mkfifo(QFile::encodeName(folder.path("x/ember.bin")).constData(), 0600), 0);
    // Once the FIFO opens, loupe is writing it: the reader looks at the other
    // payload then, and only then drains the FIFO.
    QProcess reader;
    reader.setWorkingDirectory(folder.path());
    reader.start("/bin/sh", {"-c", "exec 3< x/ember.bin; cat x/version.bin > seen; cat <&3 > drained"});
    QVERIFY(reader.waitForStarted());
    const Run run = loupe({"-q", "--extract", folder.path("x"), qsFile});
    QVERIFY(reader.waitForFinished(60000));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(folder.contentOf("seen"), QByteArray("old version"));
    QCOMPARE(folder.contentOf("drained"), qbaEmber);
    QCOMPARE(folder.contentOf("x/version.bin"), QByteArray("version 1.0.0\0\0\0", 16));
}

// What keeps two extractions apart waits for nothing else: not for a lock a
// build script holds on the folder, not for itself where a payload's name
// leads back into the folder by another path.
void TestLoupe::extractionWaitsOnNothingElse_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the caller holds flock on the folder") << "flock";
    QTest::newRow("a payload links back by an absolute path") << "absolute";
    QTest::newRow("the folder given with a trailing //") << "slashes";
}

void TestLoupe::extractionWaitsOnNothingElse()
{
    QFETCH(QString, how);
#if defined(ZX_WINDOWS_TOOLS)
    QSKIP("a Windows program takes no lock on the folder");
#endif
    TestFolder folder;
    const QString qsFile = numberedBanks(folder, "image.bin", 3, 1);
    QVERIFY(!qsFile.isEmpty());
    QVERIFY(QDir(folder.path()).mkpath("x"));
    // The folder as a relative path, run where it is.
    QStringList qslCommand{LOUPE_PATH, "-q", "--extract", "x", qsFile};
    if (how == "flock")
        qslCommand = QStringList{"flock", "x"} + qslCommand;
    else if (how == "absolute")
        QVERIFY(QFile::link(folder.path("x/other.bin"), folder.path("x/bank01.bin")));
    else
        QVERIFY(QFile::link("other.bin", folder.path("x/bank01.bin")));
    if (how == "slashes")
        qslCommand[3] = "x//";
    const ProcessResult r = runProgram(qslCommand.takeFirst(), qslCommand, folder.path());
    QVERIFY2(r.finished, "the extraction did not end");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(folder.contentOf(how == "flock" ? "x/bank01.bin" : "x/other.bin"), firmware(41, 1001));
}

void TestLoupe::unshowableBytes()
{
    SKIP_FOR_WINDOWS_TOOLS("names there are Unicode: bytes that are not UTF-8 cannot be passed");
    TestFolder folder;
    QVERIFY(!banks(folder, {{0x8000, firmware(100)}}).isEmpty());
    // Made and named through bash: a QString cannot hold such a name.
    const QString qsOdd = "\"$2\"/$'sur\\xed\\xa0\\x80 \\xc2\\x9b.bin'";
    QCOMPARE(runShell("cp \"$2/banks.bin\" " + qsOdd, {LOUPE_PATH, folder.path()}).exitCode, 0);
    // Removed the same way: QTemporaryDir cannot name it, and would leave its folder behind.
    const auto removeOdd = qScopeGuard([&] { runShell("rm -f " + qsOdd, {LOUPE_PATH, folder.path()}); });

    const ProcessResult text = runShell("\"$1\" " + qsOdd, {LOUPE_PATH, folder.path()});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains("sur\\xED\\xA0\\x80 \\xC2\\x9B.bin"), text.out.constData());
    const ProcessResult json = runShell("\"$1\" --json " + qsOdd, {LOUPE_PATH, folder.path()});
    QCOMPARE(json.exitCode, 0);
    QVERIFY(json.out.startsWith("{\"schema\": 2, "));
    QCOMPARE(QString::fromUtf8(json.out).toUtf8(), json.out);

    const Run newline = loupe({"--json", "--extract", folder.path("new\nline"), folder.path("banks.bin")});
    QCOMPARE(newline.exitCode, 0);
    QVERIFY(newline.json["extract"]["command"].isNull());
    QCOMPARE(folder.contentOf("new\nline/bank00.bin"), firmware(100));
}

// A backslash and control characters in a name: JSON escapes them (it
// parses, and gives the name back as it is); the text report shows a control
// character as \xNN, so none reaches the terminal.
void TestLoupe::controlCharactersInNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("a backslash") << QStringLiteral("back\\slash.bin");
    QTest::newRow("U+001F, the last control character") << QStringLiteral("unit\x1Fsep.bin");
    QTest::newRow("U+0001") << QStringLiteral("start\x01.bin");
    QTest::newRow("DEL") << QStringLiteral("del\x7F.bin");
    QTest::newRow("all of them and a quote") << QStringLiteral("\\\x1F\x7F\"\\u0041.bin");
}

void TestLoupe::controlCharactersInNames()
{
    SKIP_FOR_WINDOWS_TOOLS("'\\' separates folders there, and control characters are in no name");
    QFETCH(QString, name);
    TestFolder folder;
    QVERIFY(!banks(folder, {{0x8000, firmware(100)}}).isEmpty());
    const QString qsFile = folder.path(name);
    QVERIFY(QFile::copy(folder.path("banks.bin"), qsFile));

    const Run json = loupe({"--json", qsFile});
    QCOMPARE(json.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + ": " + json.out));
    QCOMPARE(document["file"].toString(), qsFile);
    QCOMPARE(document["valid"].toBool(), true);

    const Run text = loupe({qsFile});
    QCOMPARE(text.exitCode, 0);
    // JSON holds DEL as it is; a terminal is sent none.
    for (const char c : json.out)
        QVERIFY2(c == '\n' || uchar(c) >= 0x20, qPrintable(QString::number(uchar(c), 16)));
    for (const char c : text.out)
        QVERIFY2(c == '\n' || (uchar(c) >= 0x20 && c != 0x7F), qPrintable(QString::number(uchar(c), 16)));
    QString qsShown = qsFile;
    for (const QChar c : {QChar(0x01), QChar(0x1F), QChar(0x7F)})
        qsShown.replace(c, "\\x" + QString("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper());
    QVERIFY2(text.out.contains(" " + qsShown.toUtf8() + " (116 bytes)\n"), text.out.constData());
}

void TestLoupe::usageAndFiles_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("redirect"); // a shell redirection of stdout, or none
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("stdoutStart");
    QTest::addColumn<QByteArray>("stderrStart"); // empty: nothing on stderr
    const QByteArray said = "loupe: ";
    QTest::newRow("help") << QStringList{"-h"} << "" << 0 << QByteArray("Usage: loupe [options] FILE...\n")
                          << QByteArray();
    QTest::newRow("version") << QStringList{"--version"} << "" << 0 << QByteArray("loupe " ZX_VERSION "\n")
                             << QByteArray();
    QTest::newRow("no FILE") << QStringList{} << "" << 2 << QByteArray() << said;
    QTest::newRow("unknown option") << QStringList{"--bogus", "FILE"} << "" << 2 << QByteArray() << said;
    QTest::newRow("standard input twice") << QStringList{"-", "FILE", "-"} << "" << 2 << QByteArray() << said;
    QTest::newRow("two JSON forms") << QStringList{"--json-lines", "--json", "FILE"} << "" << 2
                                    << QByteArray("{\"schema\": 2, ") << said;
    QTest::newRow("extraction from two files")
        << QStringList{"--extract", "DIR/x", "FILE", "FILE"} << "" << 2 << QByteArray() << said;
    QTest::newRow("unknown format") << QStringList{"--format", "zip", "FILE"} << "" << 2 << QByteArray()
                                    << said;
    QTest::newRow("key over 16 bits")
        << QStringList{"--key", "0x10000", "FILE"} << "" << 2 << QByteArray() << said;
    QTest::newRow("key not a number") << QStringList{"--key=k", "FILE"} << "" << 2 << QByteArray() << said;
    QTest::newRow("key with text after the number")
        << QStringList{"--key", "1D2C", "FILE"} << "" << 0 << QByteArray("file ")
        << QByteArray("loupe: --key \"1D2C\" reads as 0x0001");
    QTest::newRow("dict without value") << QStringList{"FILE", "--dict"} << "" << 2 << QByteArray() << said;
    // Run in DIR, which holds a copy of FILE named "-": "-" itself is
    // standard input, which these rows leave empty.
    QTest::newRow("a file named -, as ./-")
        << QStringList{"./-"} << "" << 0 << QByteArray("file ") << QByteArray();
    QTest::newRow("- after --, standard input")
        << QStringList{"--json", "--", "-"} << "" << 1
        << QByteArray("{\"schema\": 2, \"loupe\": \"" ZX_VERSION
                      "\", \"file\": \"-\", \"status\": 1, \"size\": 0,")
        << QByteArray();
    QTest::newRow("missing file") << QStringList{"DIR/missing.bin"} << "" << 3 << QByteArray() << said;
    QTest::newRow("folder as file") << QStringList{"DIR"} << "" << 3 << QByteArray() << said;
    QTest::newRow("missing dictionary")
        << QStringList{"--dict", "DIR/missing.dict", "FILE"} << "" << 3 << QByteArray() << said;
    QTest::newRow("folder under a file")
        << QStringList{"--extract", "FILE/x", "FILE"} << "" << 3 << QByteArray() << said;
    QTest::newRow("file larger than any output")
        << QStringList{"--json", "DIR/huge.bin"} << "" << 1 << QByteArray("{\"schema\": 2, ") << QByteArray();
    QTest::newRow("report to a full device")
        << QStringList{"FILE"} << "> /dev/full" << 3 << QByteArray() << said;
    QTest::newRow("help to a full device")
        << QStringList{"--help"} << "> /dev/full" << 3 << QByteArray() << said;
    QTest::newRow("report with stdout closed") << QStringList{"FILE"} << ">&-" << 3 << QByteArray() << said;
    QTest::newRow("standard input closed")
        << QStringList{"-"} << "<&-" << 3 << QByteArray() << QByteArray("loupe: standard input is closed;");
    QTest::newRow("standard input from a character device")
        << QStringList{"-"} << "< /dev/null" << 3 << QByteArray()
        << QByteArray("loupe: cannot read -: it is not a regular file and has no size\n");
}

void TestLoupe::usageAndFiles()
{
    QFETCH(QStringList, args);
    QFETCH(QString, redirect);
    QFETCH(int, status);
    QFETCH(QByteArray, stdoutStart);
    QFETCH(QByteArray, stderrStart);
    TestFolder folder;
    const QString qsFile = banks(folder, {{0x8000, firmware(100)}});
    QVERIFY(!qsFile.isEmpty());
    folder.putSparse("huge.bin", 5LL << 30);
    QVERIFY(QFile::copy(qsFile, folder.path("-")));
    args.replaceInStrings("FILE", qsFile).replaceInStrings("DIR", folder.path());
    if (!redirect.isEmpty())
        SKIP_FOR_WINDOWS_TOOLS("bash's redirections to a full device or a closed descriptor");

    const ProcessResult result =
        redirect.isEmpty() ? runProgram(LOUPE_PATH, args, folder.path())
                           : runShell("\"$@\" " + redirect, QStringList{LOUPE_PATH} + args, folder.path());
    QCOMPARE(result.exitCode, status);
    QVERIFY2(result.out.startsWith(stdoutStart), result.out.constData());
    QVERIFY(status != 2 || result.out.isEmpty() == !args.contains("--json"));
    if (stderrStart.isEmpty())
        QVERIFY2(result.err.isEmpty(), result.err.constData());
    else
        QVERIFY2(result.err.startsWith(stderrStart), result.err.constData());
}

// A linked image, checked from a loop device over it as from the file: a
// block device is read like a regular file. The device is one this row
// attaches (read-only) and detaches; no other is opened.
void TestLoupe::blockDeviceInput()
{
    SKIP_FOR_WINDOWS_TOOLS("a loop device");
    TestFolder folder;
    // One header and 496 bytes: a loop device holds whole 512-byte sectors.
    const QString qsFile = banks(folder, {{0x8000, firmware(496)}});
    QVERIFY(!qsFile.isEmpty());
    QCOMPARE(QFileInfo(qsFile).size(), 512);
    const ProcessResult attached = runProgram("losetup", {"--find", "--show", "--read-only", qsFile});
    const QString qsDevice = QString::fromUtf8(attached.out.trimmed());
    const auto detach = qScopeGuard([&] {
        if (qsDevice.startsWith("/dev/loop"))
            runProgram("losetup", {"--detach", qsDevice});
    });
    if (!attached.finished || attached.exitCode != 0 || !qsDevice.startsWith("/dev/loop"))
        QSKIP(qPrintable(
            "no loop device can be set up here: "
            + (attached.finished ? QString::fromUtf8(attached.err.trimmed()) : "losetup did not run")));
    struct stat info;
    QVERIFY(stat(QFile::encodeName(qsDevice).constData(), &info) == 0 && S_ISBLK(info.st_mode));

    Run fromFile = loupe({"--json", qsFile});
    Run fromDevice = loupe({"--json", qsDevice});
    QCOMPARE(fromDevice.exitCode, 0);
    QCOMPARE(fromDevice.json["file"].toString(), qsDevice);
    QCOMPARE(fromDevice.json["size"].toInt(), 512);
    fromFile.json.remove("file");
    fromDevice.json.remove("file");
    QCOMPARE(fromDevice.json, fromFile.json);
    QCOMPARE(fromDevice.json["valid"].toBool(), true);
}

// The largest file the tools write is a linked image whose last bank starts
// at the largest 32-bit offset: it is read, and one byte more is reported
// without a read. Each runs under a memory limit far below that size, which
// refuses to map it too, so a read is tried and fails at once (status 3).
void TestLoupe::largestFileOfTheTools_data()
{
    QTest::addColumn<qint64>("size");
    const qint64 largest = 0xFFFFFFFFLL + 65535;
    QTest::newRow("one byte more than the largest") << largest + 1;
    QTest::newRow("the largest") << largest;
}

void TestLoupe::largestFileOfTheTools()
{
    QFETCH(qint64, size);
    const qint64 largest = 0xFFFFFFFFLL + 65535;
    TestFolder folder;
    folder.putSparse("huge.bin", size);
#if defined(ZX_WINDOWS_TOOLS)
    // No memory limit there (ulimit -v) to make the read of the largest fail.
    if (size <= largest)
        QSKIP("a read of 4 GiB is tried only under a memory limit (ulimit -v)");
    const ProcessResult r = runProgram(LOUPE_PATH, {"--json", folder.path("huge.bin")});
#elif defined(ZX_SANITIZED)
    // ASan reserves terabytes of address space, which ulimit -v stops, and
    // no limit of its own refuses a mapping: the file is mapped and checked
    // as any other, and only its layout is at fault.
    const ProcessResult r = runProgram(LOUPE_PATH, {"--json", "huge.bin"}, folder.path());
    if (size <= largest) {
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        QCOMPARE(r.exitCode, 1);
        const QJsonObject report = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(report["size"].toDouble(), double(size));
        QVERIFY(!QJsonDocument(report["faults"].toArray()).toJson().contains("more than any file"));
        return;
    }
#else
    const ProcessResult r =
        runShell("ulimit -v 1048576; cd \"$1\" && exec \"$2\" --json huge.bin", {folder.path(), LOUPE_PATH});
#endif
    if (size <= largest) {
        const QByteArray qbaSaid =
            "loupe: not enough memory to read huge.bin (" + QByteArray::number(size) + " bytes)\n";
        QVERIFY2(r.err == qbaSaid || r.err.endsWith("\n" + qbaSaid), r.err.constData());
        QCOMPARE(r.exitCode, 3);
        return;
    }
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QCOMPARE(r.exitCode, 1);
    const QJsonArray faults = QJsonDocument::fromJson(r.out)["faults"].toArray();
    QCOMPARE(QJsonDocument::fromJson(r.out)["detection"].toString(), QString("none"));
    QCOMPARE(faults.size(), 1);
    QCOMPARE(faults[0]["stored"].toDouble(), double(largest + 1));
    QCOMPARE(faults[0]["computed"].toDouble(), double(largest));
}

// A linked image of count two-byte banks, written here from the format.
QByteArray manyBanks(int count)
{
    const QByteArray data("\x12\x34", 2);
    QByteArray image;
    for (int k = 0; k < count; ++k) {
        QByteArray header(16, '\0');
        qToLittleEndian<quint16>(quint16(k == 0 ? count : k - 1), header.data());
        qToLittleEndian<quint16>(quint16(data.size()), header.data() + 2);
        qToLittleEndian<quint32>(quint32(16 * count + data.size() * k), header.data() + 8);
        qToLittleEndian<quint16>(test_crc::xmodem(data), header.data() + 12);
        // No CRC may be 0: the base address moves on until the header's is not.
        quint32 base = 0x08000000 + 0x100 * k;
        do {
            qToLittleEndian<quint32>(base++, header.data() + 4);
        } while (test_crc::xmodem(header, 0, 14) == 0);
        qToLittleEndian<quint16>(test_crc::xmodem(header, 0, 14), header.data() + 14);
        image += header;
    }
    return image + data.repeated(count);
}

// Memory that runs out while loupe reads, decodes, inspects or reports is
// the machine's limit, not a fault of the file: status 3 and a message that
// says so, no report. Each file checks valid without the limit. The limits
// lie well between loupe's own start-up (under 9 MB) and what the step
// needs (128 MiB to decode, over 50 MB to inspect the banks, over 75 MB for
// their text report and 100 MB for their JSON).
void TestLoupe::memoryRunsOutCannotCheck_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("limitKiB");
    QTest::addColumn<QByteArray>("err");
    const QByteArray decode =
        "loupe: cannot check packed.bin: not enough memory to decode its block (134217728 bytes)";
    QTest::newRow("decoding") << "packed.bin" << QStringList() << 65536 << decode + "\n";
    QTest::newRow("decoding, JSON, format given")
        << "packed.bin" << QStringList{"--json", "--format", "packed"} << 65536 << decode + "\n";
    QTest::newRow("decoding, extraction")
        << "packed.bin" << QStringList{"--extract", "out"} << 65536 << decode + "; nothing was extracted\n";
    QTest::newRow("inspecting 65535 banks")
        << "banks.bin" << QStringList{"-q"} << 24000
        << QByteArray("loupe: cannot check banks.bin: not enough memory\n");
    QTest::newRow("reporting on 65535 banks, text")
        << "banks.bin" << QStringList() << 64000
        << QByteArray("loupe: cannot report on banks.bin: not enough memory\n");
    QTest::newRow("reporting on 65535 banks, JSON")
        << "banks.bin" << QStringList{"--json"} << 75000
        << QByteArray("loupe: cannot report on banks.bin: not enough memory\n");
    QTest::newRow("reading") << "zeros.bin" << QStringList() << 65536
                             << QByteArray("loupe: not enough memory to read zeros.bin (134217728 bytes)\n");
}

void TestLoupe::memoryRunsOutCannotCheck()
{
    SKIP_IF_SANITIZED();
    SKIP_FOR_WINDOWS_TOOLS("a memory limit (ulimit -v)");
    QFETCH(QString, file);
    QFETCH(QStringList, args);
    QFETCH(int, limitKiB);
    QFETCH(QByteArray, err);
    TestFolder folder;
    folder.putSparse("zeros.bin", qint64(128) << 20);
    if (file == "packed.bin")
        QCOMPARE(runProgram(SQUEEZER_PATH, {"zeros.bin", "packed.bin", "0", "0", "none", "0"}, folder.path())
                     .exitCode,
                 0);
    else if (file == "banks.bin")
        folder.put("banks.bin", manyBanks(65535));
    if (file != "zeros.bin")
        QCOMPARE(runProgram(LOUPE_PATH, {"-q", file}, folder.path()).exitCode, 0);

    const ProcessResult r = runShell("ulimit -v \"$1\"; cd \"$2\" && exec \"$3\" \"${@:4}\"",
                                     QStringList{QString::number(limitKiB), folder.path(), LOUPE_PATH} + args
                                         + QStringList{file});
    QCOMPARE(r.err, err);
    // With --json the error stands in for the report on standard output.
    const QByteArray said = err.mid(int(strlen("loupe: "))).trimmed();
    if (args.contains("--json"))
        QCOMPARE(QJsonDocument::fromJson(r.out).object(), QJsonObject({{"schema", 2},
                                                                       {"loupe", ZX_VERSION},
                                                                       {"file", file},
                                                                       {"status", 3},
                                                                       {"error", QString::fromUtf8(said)}}));
    else
        QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.exitCode, 3);
    QVERIFY(!QFileInfo::exists(folder.path("out")));
}

// Each byte that is not UTF-8 is shown as \xNN, so a message can be four
// times its path's length: it is printed whole, its reason at the end.
void TestLoupe::longMessageKeepsItsReason()
{
    SKIP_FOR_WINDOWS_TOOLS("names that are not UTF-8");
    TestFolder folder;
    const QString qsFile = banks(folder, {{0x8000, firmware(100)}});
    QVERIFY(!qsFile.isEmpty());
    const ProcessResult r = runShell("exec \"$1\" --extract \"$2/$(printf '\\377%.0s' $(seq 255))\" \"$2\"",
                                     {LOUPE_PATH, qsFile});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.endsWith("\\xFF: Not a directory\n"), r.err.right(80).constData());
    QVERIFY(r.err.size() > 1024);
}

void TestLoupe::namesOutsideTheCodePage_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Greek and German") << QStringLiteral("\u03A9-\u00DF-\u00FC");
    QTest::newRow("Chinese") << QStringLiteral("\u5E93");
    // What a shell would expand stays as it is in the command.
    QTest::newRow("a dollar sign") << QStringLiteral("cost$HOME");
    QTest::newRow("a command substitution") << QStringLiteral("sub$(pwd)");
    QTest::newRow("a backtick") << QStringLiteral("tick`pwd`");
    QTest::newRow("a parameter in braces") << QStringLiteral("$1${HOME}");
}

// Names that no one code page holds are printed in UTF-8 (on Windows too,
// to a pipe or file), and names a shell would expand are quoted: the text
// report's rebuild command, run by a shell, names files that exist and
// makes the file again, and a message names the path it was given.
void TestLoupe::namesOutsideTheCodePage()
{
    QFETCH(QString, name);
    TestFolder folder;
    QVERIFY(!banks(folder, {{0x8000, firmware(100)}}).isEmpty());
    const QString qsFile = folder.path(name + ".bin");
    QVERIFY(QFile::copy(folder.path("banks.bin"), qsFile));
    const QString qsDir = folder.path(name + "-dir");

    const Run run = loupe({"--extract", qsDir, qsFile});
    QCOMPARE(run.exitCode, 0);
    QByteArray qbaFileLine, qbaCommand;
    for (const QByteArray &qbaLine : run.out.split('\n')) {
        if (qbaLine.startsWith("file "))
            qbaFileLine = qbaLine.mid(4).trimmed();
        else if (qbaLine.startsWith("rebuild "))
            qbaCommand = qbaLine.mid(7).trimmed();
    }
    QVERIFY2(qbaFileLine.startsWith(qsFile.toUtf8() + " ("), run.out.constData());
    QVERIFY2(qbaCommand.contains(qsDir.toUtf8() + "/bank00.bin"), run.out.constData());
    const ProcessResult rebuilt =
        runProgram("/bin/sh", {"-c", QString::fromUtf8(qbaCommand)}, folder.path(), toolsOnPath());
    QVERIFY2(rebuilt.exitCode == 0, rebuilt.err.constData());
    QCOMPARE(folder.contentOf(name + "-dir/rebuilt.bin"), folder.contentOf("banks.bin"));

    const Run missing = loupe({folder.path(name + "-missing.bin")});
    QCOMPARE(missing.exitCode, 3);
    QCOMPARE(missing.err, "loupe: cannot open " + folder.path(name + "-missing.bin").toUtf8()
                              + ": No such file or directory\n");
}

// On a console whose code page lacks a name's characters (850 lacks the
// Omega) the report and a message still show the name: the text goes to the
// console as Unicode. wine makes a console of a terminal; script(1) gives one.
void TestLoupe::consoleShowsEveryName()
{
#if !defined(ZX_WINDOWS_TOOLS)
    QSKIP("Windows only: a console with a code page of its own");
#else
    if (QStandardPaths::findExecutable("script").isEmpty())
        QSKIP("script(1) is not installed: no terminal for wine's console");
    TestFolder folder;
    QVERIFY(!banks(folder, {{0x8000, firmware(100)}}).isEmpty());
    const QString qsFile = folder.path(QStringLiteral("\u03A9-\u00DF-\u00FC.bin"));
    QVERIFY(QFile::copy(folder.path("banks.bin"), qsFile));
    // cmd sets the console's code page, then runs loupe on the file and on
    // a name that does not exist.
    const ProcessResult result = runShell("cd \"$(dirname \"$2\")\" && script -qec \"stty cols 300; '$1' cmd "
                                          "/c 'chcp 850 >nul & loupe.exe $3 & "
                                          "loupe.exe $3.missing'\" /dev/null < /dev/null",
                                          {ZX_TOOLS_RUNNER, LOUPE_PATH, qsFile});
    QVERIFY(result.finished);
    // What the terminal shows, without wine's cursor sequences and blanks.
    QString qsShown = QString::fromUtf8(result.out);
    qsShown.remove(QRegularExpression("\x1B\\[[?0-9;]*[A-Za-z]|\\s"));
    const QString qsPath = QString(qsFile).remove(' ');
    QVERIFY2(qsShown.contains("file" + qsPath + "(116bytes)"), qPrintable(qsShown));
    QVERIFY2(qsShown.contains("loupe:cannotopen" + qsPath + ".missing:Nosuchfileordirectory"),
             qPrintable(qsShown));
#endif
}

// Several files: one report each, in order, and the highest status of
// theirs. Text reports are parted by an empty line; JSON is one array, or one
// object per line; a file that cannot be read has its error in its place.
void TestLoupe::severalFiles_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("text") << "";
    QTest::newRow("JSON array") << "--json";
    QTest::newRow("JSON Lines") << "--json-lines";
}

void TestLoupe::severalFiles()
{
    QFETCH(QString, mode);
    TestFolder folder;
    const QString qsGood = numberedBanks(folder, "good.bin", 2, 1);
    const QString qsBad = numberedBanks(folder, "bad.bin", 3, 2);
    QVERIFY(!qsGood.isEmpty() && !qsBad.isEmpty());
    folder.put("bad.bin", flipped(folder.contentOf("bad.bin"), 60));
    const QString qsMissing = folder.path("missing.bin");
    const QStringList qslFiles{qsGood, qsBad, qsMissing, qsGood};
    QStringList qslArgs = qslFiles;
    if (!mode.isEmpty())
        qslArgs.prepend(mode);

    QCOMPARE(runProgram(LOUPE_PATH, {"-q", qsGood, qsBad, qsGood}).exitCode, 1);
    const ProcessResult result = runProgram(LOUPE_PATH, qslArgs);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.err, "loupe: cannot open " + qsMissing.toUtf8() + ": No such file or directory\n");
    const QList<int> statuses{0, 1, 3, 0};
    if (mode.isEmpty()) {
        // Each report ends in its result line; the next begins after an empty line.
        const QByteArrayList parts = QByteArray(result.out)
                                         .replace("\n\nfile ", "\n\x01"
                                                               "file ")
                                         .split('\x01');
        QCOMPARE(parts.size(), 3);
        const QString qsFiles[3] = {qsGood, qsBad, qsGood};
        const QByteArray results[3] = {"  valid\n", " fault\n", "  valid\n"};
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(parts[i].startsWith("file ") && parts[i].contains(" " + qsFiles[i].toUtf8() + " ("),
                     parts[i].constData());
            QVERIFY2(parts[i].endsWith(results[i]), parts[i].constData());
        }
        return;
    }
    QList<QJsonObject> objects;
    if (mode == "--json") {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
        QVERIFY2(document.isArray(), qPrintable(error.errorString()));
        for (const QJsonValue &value : document.array())
            objects.append(value.toObject());
    } else {
        const QByteArrayList lines = result.out.trimmed().split('\n');
        for (const QByteArray &line : lines)
            objects.append(QJsonDocument::fromJson(line).object());
    }
    QCOMPARE(objects.size(), qslFiles.size());
    for (int i = 0; i < objects.size(); ++i) {
        QCOMPARE(objects[i]["schema"].toInt(), 2);
        QCOMPARE(objects[i]["file"].toString(), qslFiles[i]);
        QCOMPARE(objects[i]["status"].toInt(), statuses[i]);
    }
    QCOMPARE(objects[2]["error"].toString(), "cannot open " + qsMissing + ": No such file or directory");
    QVERIFY(!objects[2].contains("valid"));
    QCOMPARE(objects[1]["valid"].toBool(), false);
}

// "-" is standard input: a pipe is read to its end, a file redirected into
// it by its size; either is checked as the file itself would be.
void TestLoupe::standardInput_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("redirected file") << "file";
    QTest::newRow("pipe, packed image with its dictionary") << "packed";
}

void TestLoupe::standardInput()
{
    QFETCH(QString, how);
    TestFolder folder;
    // Large enough for a pipe to hand it over in many reads.
    const QString qsFile = how == "packed" ? packed(folder, firmware(5000), firmware(3000, 7), true)
                                           : banks(folder, {{0x8000, firmware(65000, 1)},
                                                            {0x20000, firmware(65535, 2)},
                                                            {0x40000, firmware(60001, 3)}});
    QVERIFY(!qsFile.isEmpty());
    const QByteArray qbaFile = folder.contentOf(QFileInfo(qsFile).fileName());
    QStringList qslArgs{"--json", "-"};
    if (how == "packed")
        qslArgs << "--dict" << folder.path("in.dict");
    if (how == "file")
        SKIP_FOR_WINDOWS_TOOLS("bash's redirection");
    const ProcessResult result = how == "file"
                                     ? runShell("exec \"$1\" --json - < \"$2\"", {LOUPE_PATH, qsFile})
                                     : runProgramWithInput(LOUPE_PATH, qslArgs, qbaFile);
    QCOMPARE(result.exitCode, 0);
    const QJsonObject json = QJsonDocument::fromJson(result.out).object();
    const ProcessResult direct =
        runProgram(LOUPE_PATH, QStringList(qslArgs).replaceInStrings(QRegularExpression("^-$"), qsFile));
    QJsonObject fromFile = QJsonDocument::fromJson(direct.out).object();
    fromFile["file"] = "-";
    QCOMPARE(json, fromFile);
    QCOMPARE(json["size"].toInt(), qbaFile.size());
}

// The SHA-256 of the file and of each payload, in both reports, as an
// independent implementation gives them.
void TestLoupe::digests()
{
    TestFolder folder;
    const QList<QByteArray> qlBanks{firmware(300, 1), firmware(77, 2)};
    const QString qsFile = banks(folder, {{0x08000000, qlBanks[0]}, {0x08010000, qlBanks[1]}});
    QVERIFY(!qsFile.isEmpty());
    const auto sha256 = [](const QByteArray &bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    const Run json = loupe({"--json", qsFile});
    QCOMPARE(json.json["sha256"].toString(), sha256(folder.contentOf("banks.bin")));
    const QJsonArray rows = json.json["banks"].toArray();
    QCOMPARE(rows.size(), 2);
    for (int k = 0; k < 2; ++k)
        QCOMPARE(rows[k].toObject()["sha256"].toString(), sha256(qlBanks[k]));
    const Run text = loupe({qsFile});
    const QRegularExpression fileDigest("\nSHA-256 +" + sha256(folder.contentOf("banks.bin")) + "\n");
    QVERIFY2(QString::fromUtf8(text.out).contains(fileDigest), text.out.constData());
    QVERIFY(text.out.contains("\npayload SHA-256\n  bank0  " + sha256(qlBanks[0]).toLatin1() + "\n  bank1  "
                              + sha256(qlBanks[1]).toLatin1() + "\n"));

    const QByteArray qbaImage = firmware(4000, 3);
    QVERIFY(!packed(folder, qbaImage, QByteArray(), false).isEmpty());
    const Run packedJson = loupe({"--json", folder.path("packed.bin")});
    QCOMPARE(packedJson.json["fields"].toObject()["image_sha256"].toString(), sha256(qbaImage));
    QCOMPARE(packedJson.json["fields"].toObject()["dictionary"], QJsonValue(QJsonValue::Null));
    QVERIFY(packedJson.json["fields"].toObject()["ratio"].isDouble());
}

// The file's digest and its payloads' are made in one pass over the file:
// a payload longer than a chunk, and banks whose data comes out of order
// or overlaps, each still get the digest of their own bytes.
void TestLoupe::digestsInOnePass_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size");         // the ember's size, or the number of banks
    QTest::addColumn<QList<int>>("moved"); // pairs: bank, bank whose data it is set to

    QTest::newRow("an ember longer than a chunk") << "package" << (9 << 20) + 7 << QList<int>();
    // 140 banks of 65000 bytes: more than a chunk, the moved ones across its edge.
    QTest::newRow("banks out of order and overlapping")
        << "banks" << 140 << QList<int>{1, 135, 2, 0, 136, 0, 137, 3};
}

void TestLoupe::digestsInOnePass()
{
    QFETCH(QString, kind);
    QFETCH(int, size);
    QFETCH(QList<int>, moved);

    TestFolder folder;
    if (kind == "package")
        SKIP_WITHOUT_EMBERWRAP();
    QList<QPair<uint32_t, QByteArray>> qlBanks;
    for (int k = 0; kind == "banks" && k < size; ++k)
        qlBanks.append({uint32_t(0x08000000 + 0x10000 * k), firmware(65000, k)});
    const QString qsFile =
        kind == "package" ? package(folder, versionInfo(20), firmware(size, 5)) : banks(folder, qlBanks);
    QVERIFY(!qsFile.isEmpty());
    QByteArray qbaBytes = folder.contentOf(QFileInfo(qsFile).fileName());
    const QString qsRows = kind == "package" ? "entries" : "banks";
    const QJsonArray good = loupe({"--json", qsFile}).json[qsRows].toArray();
    for (int i = 0; i < moved.size(); i += 2) {
        const QJsonObject from = good[moved[i + 1]].toObject();
        const QByteArray qbaData = qbaBytes.mid(from["offset"].toInt(), from["length"].toInt());
        qbaBytes.replace(16 * moved[i], 16,
                         bankHeader(quint16(moved[i] - 1), qbaData, quint32(from["offset"].toInt()),
                                    quint32(good[moved[i]]["base"].toInt())));
    }
    folder.put("in.bin", qbaBytes);

    const auto sha256 = [](const QByteArray &bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    const Run run = loupe({"--json", folder.path("in.bin")});
    QCOMPARE(run.json["sha256"].toString(), sha256(qbaBytes));
    const QJsonArray rows = run.json[qsRows].toArray();
    QCOMPARE(rows.size(), good.size());
    for (const QJsonValue &row : rows)
        QCOMPARE(row["sha256"].toString(),
                 sha256(qbaBytes.mid(row["offset"].toInt(), row["length"].toInt())));
}

// With JSON asked for, a usage error is also an object on standard output.
void TestLoupe::usageErrorInJson()
{
    const ProcessResult result = runProgram(LOUPE_PATH, {"--json", "--format", "zip", "x.bin"});
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(QJsonDocument::fromJson(result.out).object(),
             QJsonObject({{"schema", 2},
                          {"loupe", ZX_VERSION},
                          {"file", QJsonValue::Null},
                          {"status", 2},
                          {"error", "--format takes package, banks or packed, not \"zip\""}}));
}

// Standard input read from where it stands (a file of which a script has
// read a part), and compared by --diff from a pipe.
void TestLoupe::standardInputElsewhere()
{
    TestFolder folder;
    const QString qsFile = numberedBanks(folder, "in.bin", 3, 5);
    QVERIFY(!qsFile.isEmpty());
    const QByteArray qbaFile = folder.contentOf("in.bin");
    const ProcessResult diff = runProgramWithInput(LOUPE_PATH, {"--diff", "-", qsFile}, qbaFile);
    QCOMPARE(diff.exitCode, 0);
    QVERIFY2(diff.out.endsWith("equal\n"), diff.out.constData());
    SKIP_FOR_WINDOWS_TOOLS("bash's redirection");
    const ProcessResult rest = runShell(
        "{ dd bs=16 count=1 status=none > /dev/null; exec \"$1\" --json -; } < \"$2\"", {LOUPE_PATH, qsFile});
    QCOMPARE(QJsonDocument::fromJson(rest.out)["size"].toInt(), qbaFile.size() - 16);
}

// A file that shrinks under loupe while it is checked (the shim cuts it to
// half as loupe maps it) ends the run with status 3 and its message; what
// was printed before stays, and JSON output stays whole: the file's error
// object in its place, the array closed.
void TestLoupe::fileCutShortWhileChecked_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("text") << "";
    QTest::newRow("JSON array") << "--json";
    QTest::newRow("JSON Lines") << "--json-lines";
    QTest::newRow("one file, JSON") << "--json one";
    QTest::newRow("compared, text") << " diff";
    QTest::newRow("compared, JSON") << "--json diff";
    QTest::newRow("compared, JSON Lines") << "--json-lines diff";
}

void TestLoupe::fileCutShortWhileChecked()
{
    QFETCH(QString, mode);
    SKIP_WITHOUT_SHIM();
    TestFolder folder;
    QList<QPair<uint32_t, QByteArray>> qlBanks;
    for (int k = 0; k < 8; ++k)
        qlBanks.append({uint32_t(0x08000000 + 0x10000 * k), firmware(65000, k)});
    QVERIFY(!banks(folder, qlBanks).isEmpty());
    QVERIFY(QFile::rename(folder.path("banks.bin"), folder.path("cut.bin")));
    const QString qsGood = numberedBanks(folder, "good.bin", 2, 1);
    QVERIFY(!qsGood.isEmpty());
    const bool diff = mode.endsWith(" diff");
    const bool one = mode.endsWith(" one") || diff;
    QStringList qslArgs = one ? QStringList{"cut.bin"} : QStringList{"good.bin", "cut.bin", "good.bin"};
    if (diff)
        qslArgs = QStringList{"--diff", "good.bin", "cut.bin"};
    if (!mode.section(' ', 0, 0).isEmpty())
        qslArgs.prepend(mode.section(' ', 0, 0));
    mode = mode.section(' ', 0, 0) + (one && !diff ? " one" : "");

    const ProcessResult r =
        runProgram(LOUPE_PATH, qslArgs, folder.path(), withFaults({"ZX_SHIM_SHRINK_AT_READ=cut.bin"}));
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(r.err, QByteArray("loupe: cannot read cut.bin: it ended early\n"));
    const QJsonObject error{{"schema", 2},
                            {"loupe", ZX_VERSION},
                            {"file", "cut.bin"},
                            {"status", 3},
                            {"error", "cannot read cut.bin: it ended early"}};
    if (diff && mode.isEmpty()) {
        QCOMPARE(r.out, QByteArray());
    } else if (diff) {
        QCOMPARE(QJsonDocument::fromJson(r.out).object(), error);
    } else if (mode.isEmpty()) {
        QVERIFY2(r.out.startsWith("file ")
                     && QString::fromUtf8(r.out).contains(QRegularExpression("\nresult +valid\n$")),
                 r.out.constData());
        QCOMPARE(r.out.count("\nresult "), 1);
    } else if (one) {
        QCOMPARE(QJsonDocument::fromJson(r.out).object(), error);
    } else if (mode == "--json") {
        const QJsonArray array = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(array.size(), 2);
        QCOMPARE(array[0].toObject()["valid"].toBool(), true);
        QCOMPARE(array[1].toObject(), error);
    } else {
        const QByteArrayList lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(lines[0]).object()["valid"].toBool(), true);
        QCOMPARE(QJsonDocument::fromJson(lines[1]).object(), error);
    }
}

QTEST_GUILESS_MAIN(TestLoupe)
#include "tst_loupe.moc"
