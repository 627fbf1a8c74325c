// SPDX-License-Identifier: Apache-2.0
// loupe --diff on pairs of files that emberwrap, stitch and squeezer write.
// Each row names the two files by what they are made of; the expected
// changes come from how the rows make them, the digests from Qt's own
// SHA-256 of the bytes that went in.
#include "process_runner.h"
#include "test_folder.h"
#include "zx_build_config.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace
{

// Bytes that LZ4 cannot shorten, so that changing some of them keeps a
// packed image's block the same size.
QByteArray noise(int size, quint32 seed)
{
    QByteArray qba;
    // The seed is spread over 32 bits by an odd multiplier, so different seeds start at different
    // values. Unsigned arithmetic wraps at 2 to the power 32 by rule, so the bytes are the same on
    // each platform.
    for (quint32 x = seed * 2654435761u + 1; qba.size() < size;) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period.
        qba.append(char(x >> 24));
    }
    return qba;
}

// The payloads rows are made of, by letter: B is b with 12 bytes changed
// from offset 0x10, L is b with 8 bytes more.
QByteArray content(QChar qcLetter)
{
    switch (qcLetter.toLatin1()) {
    case 'a':
        return noise(100, 1);
    case 'b':
        return noise(200, 2);
    case 'c':
        return noise(300, 3);
    case 'd':
        return noise(150, 4);
    case 'B': {
        QByteArray qba = content('b');
        // XOR with a value other than zero changes each byte it touches, so exactly the 12 bytes
        // at offsets 16 to 27 differ. Rows show this as "16:12".
        for (int i = 0x10; i < 0x10 + 12; ++i)
            qba[i] = char(qba[i] ^ 0x5A);
        return qba;
    }
    case 'L':
        // The first 200 bytes are those of b and the size becomes 208, so the first difference is
        // at 200 with a count of 8.
        return content('b') + noise(8, 5);
    }
    return QByteArray();
}

// Version info that emberwrap takes: its leading value is above 0x0B5A1863.
QByteArray versionInfo()
{
    return QByteArray::fromHex("63185a0b") + QByteArray("version 1.2.3");
}

// Lower-case hex, as toHex() writes it; diff() compares it with loupe's digests as plain text, so
// the case matters.
QString sha256(const QByteArray &qba)
{
    return QString::fromLatin1(QCryptographicHash::hash(qba, QCryptographicHash::Sha256).toHex());
}

// A file that cannot be opened gives the same empty array as an empty file. The row with a missing
// file returns from diff() before it gets here.
QByteArray fileBytes(const QString &qsPath)
{
    QFile file(qsPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the file a row describes, as qsName in the folder:
//   "banks 0x8000:a 0x9000:b"  stitch, one bank per base:letter
//   "package b"                emberwrap, version info and ember image b
//   "packed 0x08004000 b"      squeezer, image b at that load address
//   "missing"                  no file at all
// A last word "+junk" appends four bytes to what the tool wrote. Returns the
// path, or empty (and why, in the log) when the tool failed.
QString make(const TestFolder &folder, const QString &qsName, const QString &qsSpec)
{
    QStringList qslWords = qsSpec.split(' ');
    const bool bJunk = qslWords.last() == "+junk";
    // The word is taken off before the rest is read, or it would be treated as a bank or left
    // among the tool's arguments.
    if (bJunk)
        qslWords.removeLast();
    const QString qsOut = folder.path(qsName);
    // Removes the kind from the list, so that qslWords[0] below is the first word after it: a
    // bank, a letter or a load address.
    const QString qsKind = qslWords.takeFirst();
    QString qsProgram;
    QStringList qslArgs;
    if (qsKind == "banks") {
        qsProgram = STITCH_PATH;
        for (const QString &qsBank : qslWords) {
            const QString qsBase = qsBank.section(':', 0, 0), qsLetter = qsBank.section(':', 1);
            // Named by letter, so the old and the new file of a row may write the same input
            // again. The tool has run by the time make() returns, so this does not touch a file
            // already made.
            folder.put("bank." + qsLetter, content(qsLetter[0]));
            qslArgs << qsBase << folder.path("bank." + qsLetter);
        }
        qslArgs << qsOut;
    } else if (qsKind == "package") {
        qsProgram = EMBERWRAP_PATH;
        // The same version info goes into each package, which is why rows that change the ember
        // still expect "version:same".
        folder.put("version.info", versionInfo());
        folder.put("ember." + qslWords[0], content(qslWords[0][0]));
        qslArgs << "--info" << folder.path("version.info") << "--ember" << folder.path("ember." + qslWords[0])
                << "--output" << qsOut;
    } else if (qsKind == "packed") {
        // no.dict is never created, so squeezer packs without a dictionary and loupe can decode
        // the image without --dict.
        qsProgram = SQUEEZER_PATH;
        folder.put("image." + qslWords[1], content(qslWords[1][0]));
        qslArgs << folder.path("image." + qslWords[1]) << qsOut << "0" << qslWords[0]
                << folder.path("no.dict") << "0x20000000";
    } else {
        // "missing" ends here: the path is returned though nothing was written. It is not empty,
        // so diff() does not take it for a failed tool and goes on to run loupe on it.
        return qsOut;
    }
    const ProcessResult result = runProgram(qsProgram, qslArgs);
    if (result.exitCode != 0) {
        qWarning("making %s ended with status %d: %s%s", qPrintable(qsSpec), result.exitCode,
                 result.out.constData(), result.err.constData());
        return QString();
    }
    // Appended only after the tool has succeeded. The four bytes follow the finished file, so
    // payloads and header fields stay as they were and loupe finds one fault.
    if (bJunk) {
        QFile file(qsOut);
        if (!file.open(QIODevice::Append) || file.write("junk") != 4)
            return QString();
    }
    return qsOut;
}

// A payload row of the JSON as "name:change", with ":first:count" when the
// bytes were compared and differ.
QString payloadRow(const QJsonObject &payload)
{
    // For example "bank1:changed:16:12". A payload on one side only counts in full from offset 0,
    // as in "bank3:added:0:150", while "same" and "moved" get no numbers.
    QString qs = payload["payload"].toString() + ':' + payload["change"].toString();
    if (!payload["first_difference"].isNull())
        qs += QStringLiteral(":%1:%2")
                  .arg(payload["first_difference"].toInt())
                  .arg(payload["differing_bytes"].toInt());
    return qs;
}

} // namespace

// The slots share no state: each row makes its own files in a folder of its own, so rows can be
// run alone or in another order.
class TestLoupeDiff : public QObject
{
    Q_OBJECT

private slots:
    void diff_data();
    void diff();
    void usage_data();
    void usage();
};

// Each row gives two specs for make(), the exit status (0 equal, 1 different, 3 not readable), the
// keys of the changed fields and the payload rows in report order, and one piece of the text
// output.
void TestLoupeDiff::diff_data()
{
    QTest::addColumn<QString>("oldSpec");
    QTest::addColumn<QString>("newSpec");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("payloads");
    QTest::addColumn<QString>("line"); // a line of the text report (of stderr for status 3)

    const QString abc = "banks 0x8000:a 0x9000:b 0xA000:c";
    QTest::newRow("same file") << abc << abc << 0 << QStringList()
                               << QStringList{"bank0:same", "bank1:same", "bank2:same"} << "result    equal";
    // Banks are matched by base address and listed in that order, under their number in the new
    // file. Base 0x8000 comes first, and it is bank 1 there. Order alone is no difference, so the
    // status is 0.
    QTest::newRow("banks in another order")
        << "banks 0x8000:a 0x9000:b"
        << "banks 0x9000:b 0x8000:a" << 0 << QStringList() << QStringList{"bank1:same", "bank0:same"}
        << "bank 1 at 0x00008000  same     (bank 0 in the old file)";
    QTest::newRow("one bank changed")
        << abc << "banks 0x8000:a 0x9000:B 0xA000:c" << 1 << QStringList()
        << QStringList{"bank0:same", "bank1:changed:16:12", "bank2:same"}
        << "bank 1 at 0x00009000  changed  first difference at 0x10, 12 bytes differ";
    // The new bank raises both the count and the end of the data. All 150 bytes of d count as
    // differing.
    QTest::newRow("bank added") << abc << abc + " 0xB000:d" << 1 << QStringList{"bank_count", "data_end"}
                                << QStringList{"bank0:same", "bank1:same", "bank2:same", "bank3:added:0:150"}
                                << "bank 3 at 0x0000B000  added    150 bytes";
    // bank1 appears twice: the removed bank goes by its old number, while the bank at 0xA000 goes
    // by its new one, which is now 1.
    QTest::newRow("bank removed") << abc << "banks 0x8000:a 0xA000:c" << 1
                                  << QStringList{"bank_count", "data_end"}
                                  << QStringList{"bank0:same", "bank1:removed:0:200", "bank1:same"}
                                  << "bank 1 at 0x00009000  removed  200 bytes";
    // The same bytes at another base are one "moved" payload, not one removed and one added. The
    // sizes are unchanged, so data_end is too, and the list stays in order of base: 0x8000,
    // 0xA000, 0xC000.
    QTest::newRow("bank moved") << abc << "banks 0x8000:a 0xC000:b 0xA000:c" << 1 << QStringList()
                                << QStringList{"bank0:same", "bank2:same", "bank1:moved"}
                                << "bank 1 at 0x0000C000  moved    from 0x00009000";
    QTest::newRow("bank resized")
        << abc << "banks 0x8000:a 0x9000:L 0xA000:c" << 1 << QStringList{"data_end"}
        << QStringList{"bank0:same", "bank1:resized:200:8", "bank2:same"}
        << "bank 1 at 0x00009000  resized  200 -> 208 bytes, first difference at 0xC8, "
           "8 bytes differ";
    // Fields and payloads are all equal, yet the status is 1: the number of faults alone makes the
    // files differ.
    QTest::newRow("a file with faults") << abc << abc + " +junk" << 1 << QStringList()
                                        << QStringList{"bank0:same", "bank1:same", "bank2:same"}
                                        << "faults    they differ: 0 in the old file, 1 in the new";
    // A changed ember changes the data CRC in its entry, with it the CRC over the table, and then
    // the header CRC that covers the table CRC.
    QTest::newRow("ember image changed") << "package b"
                                         << "package B" << 1 << QStringList{"header_crc", "table_crc"}
                                         << QStringList{"version:same", "ember:changed:16:12"}
                                         << "ember    changed  first difference at 0x10, 12 bytes differ";
    // No field is expected to change, which rests on noise() being incompressible: a block of
    // another size could show up in the header.
    QTest::newRow("packed image differs")
        << "packed 0x08004000 b"
        << "packed 0x08004000 B" << 1 << QStringList() << QStringList{"image:changed:16:12"}
        << "image  changed  first difference at 0x10, 12 bytes differ";
    QTest::newRow("packed load address differs")
        << "packed 0x08004000 b"
        << "packed 0x08008000 b" << 1 << QStringList{"load_addr"} << QStringList{"image:same"}
        << "load_addr  0x08004000  0x08008000";
    QTest::newRow("different formats")
        << abc << "packed 0x08004000 b" << 1 << QStringList{"format"} << QStringList()
        << "format    banks -> packed: the files differ in format; nothing more is compared";
    QTest::newRow("unreadable file") << abc << "missing" << 3 << QStringList() << QStringList()
                                     << "loupe: cannot open ";
}

void TestLoupeDiff::diff()
{
    QFETCH(QString, oldSpec);
    QFETCH(QString, newSpec);
    QFETCH(int, status);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, payloads);
    QFETCH(QString, line);
    // Has to come before make(), which would otherwise try to start a program with an empty path.
    if (QStringLiteral(EMBERWRAP_PATH).isEmpty() && (oldSpec + newSpec).contains("package"))
        QSKIP("emberwrap is not built (ZX_BUILD_EMBERWRAP=OFF)");
    TestFolder folder;
    const QString qsOld = make(folder, "old.bin", oldSpec), qsNew = make(folder, "new.bin", newSpec);
    // An empty path means that a tool failed; the reason is already in the log.
    QVERIFY(!qsOld.isEmpty() && !qsNew.isEmpty());

    const ProcessResult text = runProgram(LOUPE_PATH, {"--diff", qsOld, qsNew});
    QCOMPARE(text.exitCode, status);
    // Status 3 has no report, so its message is looked for on standard error. The text may be part
    // of a line here.
    QVERIFY2((status == 3 ? text.err : text.out).contains(line.toUtf8()), text.out + text.err);

    const ProcessResult run = runProgram(LOUPE_PATH, {"--json", "--diff", qsOld, qsNew});
    QCOMPARE(run.exitCode, status);
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(run.out, &error).object();
    // Checked for status 3 as well: with --json even a file that cannot be opened gives a JSON
    // object.
    QVERIFY2(error.error == QJsonParseError::NoError, run.out.constData());
    QCOMPARE(json["schema"].toInt(), 2);
    QCOMPARE(json["loupe"].toString(), QString(ZX_VERSION));
    QCOMPARE(json["status"].toInt(), status);
    if (status == 3) {
        QCOMPARE(json["file"].toString(), qsNew);
        QVERIFY(json["error"].toString().startsWith("cannot open "));
        QVERIFY(!json.contains("diff"));
        // The rest reads the "diff" object, which an error report does not have.
        return;
    }
    const QJsonObject diff = json["diff"].toObject();
    QCOMPARE(diff["equal"].toBool(), status == 0);
    const QString qsPaths[2] = {qsOld, qsNew};
    const char *sides[2] = {"old", "new"};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject side = diff[sides[i]].toObject();
        const bool bJunk = (i == 0 ? oldSpec : newSpec).endsWith("+junk");
        QCOMPARE(side["file"].toString(), qsPaths[i]);
        // The first word of a spec is also the name loupe gives the format, so the rows need no
        // column for it.
        QCOMPARE(side["format"].toString(), (i == 0 ? oldSpec : newSpec).section(' ', 0, 0));
        QCOMPARE(side["sha256"].toString(), sha256(fileBytes(qsPaths[i])));
        QCOMPARE(side["valid"].toBool(), !bJunk);
        QCOMPARE(side["faults"].toInt(), bJunk ? 1 : 0);
    }
    QStringList qslFields;
    for (const QJsonValue &field : diff["fields"].toArray()) {
        qslFields << field["key"].toString();
        // A field is listed only because it changed, so its two values must differ.
        QVERIFY(field["old"] != field["new"]);
    }
    QCOMPARE(qslFields, fields);

    // Every digest is that of a payload the row put in, and "same" and
    // "moved" payloads have one digest on both sides.
    QSet<QString> qsetDigests{sha256(versionInfo())};
    for (const QChar qc : QStringLiteral("abcdBL"))
        qsetDigests << sha256(content(qc));
    QStringList qslPayloads;
    for (const QJsonValue &value : diff["payloads"].toArray()) {
        const QJsonObject payload = value.toObject();
        qslPayloads << payloadRow(payload);
        const QString qsChange = payload["change"].toString();
        const bool bSame = qsChange == "same" || qsChange == "moved";
        // An added or removed payload has a digest on one side and null on the other, so it counts
        // as different here too.
        QCOMPARE(payload["old_sha256"] == payload["new_sha256"], bSame);
        QCOMPARE(payload["differing_bytes"].toInt() == 0, bSame);
        // Only banks have a base address; payloads of packages and packed images must not have the
        // member at all.
        QCOMPARE(payload.contains("old_base"), oldSpec.startsWith("banks"));
        for (const char *side : {"old", "new"}) {
            // "added" has no old side and "removed" no new side; any other change has both. The
            // first letter of the side's name tells which of the two words to compare with.
            const bool bPresent = qsChange != (side[0] == 'o' ? "added" : "removed");
            const QString qsDigest = payload[QString(side) + "_sha256"].toString();
            QCOMPARE(payload[QString(side) + "_size"].isNull(), !bPresent);
            // A side that is present must carry the digest of bytes known to have gone in; an
            // absent one must be null, not an empty string.
            QVERIFY2(bPresent ? qsetDigests.contains(qsDigest) : payload[QString(side) + "_sha256"].isNull(),
                     qPrintable(qsDigest));
        }
    }
    QCOMPARE(qslPayloads, payloads);
}

void TestLoupeDiff::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--diff without NEW") << QStringList{"--diff", "old.bin"};
    QTest::newRow("a third file") << QStringList{"--diff", "old.bin", "new.bin", "other.bin"};
    QTest::newRow("--diff twice") << QStringList{"--diff", "old.bin", "new.bin",
                                                 "--diff", "old.bin", "new.bin"};
    QTest::newRow("- for both") << QStringList{"--diff", "-", "-"};
    // The directory named here must not come into being; usage() checks that after each row.
    QTest::newRow("--diff with --extract") << QStringList{"--extract", "dir", "--diff", "old.bin", "new.bin"};
}

void TestLoupeDiff::usage()
{
    QFETCH(QStringList, args);
    TestFolder folder;
    // Both files are real and readable, so a refusal can only come from the arguments.
    QVERIFY(!make(folder, "old.bin", "banks 0x8000:a").isEmpty()
            && !make(folder, "new.bin", "banks 0x8000:b").isEmpty());
    const ProcessResult run = runProgram(LOUPE_PATH, args, folder.path());
    // Status 2 sets a wrong command line apart from the 3 of a file that cannot be opened. The row
    // with a third file needs this, since other.bin is never made.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith("loupe: ") && run.err.contains("Try 'loupe --help'."), run.err.constData());
    QVERIFY(run.out.isEmpty());
    QVERIFY(!QFileInfo::exists(folder.path("dir")));
}

// No GUI application is needed to start programs. The class is declared with Q_OBJECT in this
// .cpp, so its .moc must be included after it.
QTEST_GUILESS_MAIN(TestLoupeDiff)
#include "tst_loupe_diff.moc"
