// SPDX-License-Identifier: Apache-2.0
// loupe's --expect and --against on files that emberwrap, stitch and
// squeezer write from inputs made here: what the build meant holds, and the
// slips the writers accept by their fixed rules (a base typed with a G, a
// mistyped dictionary path, a flipped bit in a packed block) are caught.
// Digests come from QCryptographicHash, not from loupe's library.
#include "process_runner.h"
#include "test_folder.h"
#include "test_inputs.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace
{

// Bytes LZ4 finds no match in: a packed block stores them as one run of literals.
QByteArray noise(int size)
{
    // The fixed seed gives the same bytes on each call, so the packed files and the offsets the
    // rows expect repeat from run to run.
    QRandomGenerator generator(24);
    QByteArray qba;
    while (qba.size() < size)
        qba.append(char(generator.bounded(256)));
    return qba;
}

// Takes the array by value, so the caller's bytes stay as they were. The index must lie inside the
// array.
QByteArray flipped(QByteArray qba, int at)
{
    qba[at] = char(qba[at] ^ 0x01);
    return qba;
}

// The first 200 bytes of the packed image are literals that follow the
// block's token and one length byte: image byte 50 is stored at 16 + 2 + 50.
const int k_flippedImageByte = 50;
// LZ4 keeps up to 14 literals in the token alone; a longer run puts 15 there and the rest in
// length bytes. For 200 literals that is 15 and one byte of 185, and one byte is enough up to 269
// literals. The sum here is 16 + 2 + 50 = 68.
const int k_flippedFileByte = 16 + 2 + k_flippedImageByte;

} // namespace

// A build without emberwrap (ZX_BUILD_EMBERWRAP=OFF) makes no packages to check.
#define SKIP_PACKAGE_WITHOUT_EMBERWRAP(args)                                                                 \
    do {                                                                                                     \
        if (QStringLiteral(EMBERWRAP_PATH).isEmpty() && (args).contains("pkg.bin"))                          \
            QSKIP("emberwrap is not built (ZX_BUILD_EMBERWRAP=OFF)");                                        \
    } while (0)

// Qt Test runs initTestCase() once, then each test slot once per row of its _data() slot. The rows
// name files by their plain names in one shared folder; loupe() fills in the digests and runs the
// program there.
class TestLoupeChecks : public QObject
{
    Q_OBJECT

private:
    void make(const QString &qsProgram, const QStringList &qslArgs);
    QStringList expanded(const QStringList &qslTexts) const;
    ProcessResult loupe(const QStringList &qslArgs) const;

    // Shared by all the rows. The slots after initTestCase() put nothing into it, so a row does
    // not depend on which rows ran before it.
    TestFolder folder;

private slots:
    void initTestCase();
    void checks_data();
    void checks();
    void quiet_data();
    void quiet();
    void refused_data();
    void refused();
};

// Runs one writer in the folder, so its arguments can be plain file names. A failed QVERIFY2
// returns from this helper only, but the failure is recorded, and Qt Test runs no test slot after
// a failed initTestCase().
void TestLoupeChecks::make(const QString &qsProgram, const QStringList &qslArgs)
{
    // The path is empty when emberwrap is not built. No pkg.bin is made then, and
    // SKIP_PACKAGE_WITHOUT_EMBERWRAP skips the rows that read it.
    if (qsProgram.isEmpty())
        return;
    const ProcessResult result = runProgram(qsProgram, qslArgs, folder.path());
    QVERIFY2(result.finished && result.exitCode == 0, (qslArgs.join(' ') + ": " + result.err).toUtf8());
}

// The inputs, and the files the three tools make of them, once for every row.
void TestLoupeChecks::initTestCase()
{
    QVERIFY(folder.isValid());
    // 4 bytes and 16 characters make 20 bytes, the version.length that the wrong-version row
    // expects loupe to find.
    folder.put("in.version", QByteArray::fromHex("63185a0b") + QByteArray("1.2.3 build 456."));
    folder.put("in.ember", firmware(100, 1));
    make(EMBERWRAP_PATH, {"--info", "in.version", "--ember", "in.ember", "--output", "pkg.bin"});

    // The sizes 300, 200 and 40 are what the bank rows count on: bank2.length is 40, and three
    // headers of 16 bytes put the data of bank 0 at offset 48.
    folder.put("in0.bank", firmware(300, 0));
    folder.put("in1.bank", firmware(200, 1));
    folder.put("in2.bank", firmware(40, 2));
    // The first 40 bytes equal bank 2, so the only difference is the extra byte at offset 40.
    folder.put("in2.longer", firmware(40, 2) + "x");
    folder.put("in0.flipped", flipped(firmware(300, 0), 7));
    // stitch reads 0x0801000G as 0x0801000 by its fixed number rule.
    make(STITCH_PATH,
         {"0x08000000", "in0.bank", "0x0801000G", "in1.bank", "0x08020000", "in2.bank", "banks.bin"});

    // 200 + 20000 bytes give the 20200 of uncompressed_size. The noise comes first so that the
    // block opens with the literals k_flippedFileByte counts on.
    const QByteArray qbaImage = noise(200) + firmware(20000, 7);
    folder.put("in.image", qbaImage);
    folder.put("in.image.flipped", flipped(qbaImage, k_flippedImageByte));
    folder.put("in.dict", firmware(900, 7));
    make(SQUEEZER_PATH, {"in.image", "packed.bin", "0", "0x08004000", "in.dict", "0x20000000"});
    // A mistyped dictionary path: squeezer packs with no dictionary.
    make(SQUEEZER_PATH, {"in.image", "nodict.bin", "0", "0x08004000", "in.dikt", "0x20000000"});
    // Made from nodict.bin, not packed.bin, so that loupe can decode the damaged block without
    // --dict. The byte changed is a literal: the block's structure stays whole and only the
    // decoded image differs.
    folder.put("flipped.bin", flipped(folder.contentOf("nodict.bin"), k_flippedFileByte));
}

// {sha:NAME} and {SHA:NAME} become the SHA-256 of the folder's file NAME, in
// lower and upper case.
QStringList TestLoupeChecks::expanded(const QStringList &qslTexts) const
{
    // The name runs up to the closing brace, so it may hold dots. For
    // "sha256:ember={SHA:in.ember}" the captures are "SHA" and "in.ember", and the text before the
    // brace is kept.
    static const QRegularExpression digest("\\{(sha|SHA):([^}]+)\\}");
    QStringList qslOut;
    // A copy of each text, since the loop below rewrites it while the caller's list is const.
    for (QString qsText : qslTexts) {
        QRegularExpressionMatch match;
        // The search starts again from the front after each replacement. It ends because the hex
        // digits put in hold no brace and so cannot match again.
        while ((match = digest.match(qsText)).hasMatch()) {
            // The file is read when the row runs, not when the row is declared, so a placeholder
            // may name a file that a writer made.
            const QByteArray qbaHex =
                QCryptographicHash::hash(folder.contentOf(match.captured(2)), QCryptographicHash::Sha256)
                    .toHex();
            qsText.replace(match.capturedStart(), match.capturedLength(),
                           match.captured(1) == "SHA" ? qbaHex.toUpper() : qbaHex);
        }
        qslOut << qsText;
    }
    // One text out for each text in, in the same order; checks() relies on this to index the
    // result beside the row's own list.
    return qslOut;
}

// Each run goes through here, so a row can put a placeholder into any argument. The folder is
// passed on too, which lets names such as in0.bank resolve.
ProcessResult TestLoupeChecks::loupe(const QStringList &qslArgs) const
{
    return runProgram(LOUPE_PATH, expanded(qslArgs), folder.path());
}

void TestLoupeChecks::checks_data()
{
    QTest::addColumn<QStringList>("args");
    // Each expectation's "found": "ok" when it holds, else the file's value or null.
    QTest::addColumn<QStringList>("found");
    // Each comparison reported: "same", or "FIRST/COUNT" of the differing bytes.
    QTest::addColumn<QStringList>("compared");
    // Each fault as "where|field|offset", and "|stored|computed" for one with values.
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("line"); // a line of the text report

    // The ember's digest is given in upper case and the file's in lower case, so the row holds
    // only if loupe takes both.
    QTest::newRow("package: what was built")
        << QStringList{"--expect",  "format=package",
                       "--expect",  "entry_count=2",
                       "--expect",  "ember.length=100",
                       "--expect",  "entry0.name=version",
                       "--expect",  "sha256:file={sha:pkg.bin}",
                       "--expect",  "sha256:ember={SHA:in.ember}",
                       "--against", "version=in.version",
                       "--against", "ember=in.ember",
                       "pkg.bin"}
        << QStringList{"ok", "ok", "ok", "ok", "ok", "ok"} << QStringList{"same", "same"} << QStringList()
        << "  ember = in.ember same (100 bytes)";
    // Offset 40 is the length field in the version's entry, with 20 stored against the 17 asked
    // for. The digest's fault points to 96, where the version info itself begins, and carries no
    // values.
    QTest::newRow("package: the wrong version info")
        << QStringList{"--expect", "version.length=17", "--expect", "sha256:version={sha:in.ember}",
                       "pkg.bin"}
        << QStringList{"20", "{sha:in.version}"} << QStringList()
        << QStringList{"expect|version.length|40|20|17", "expect|sha256:version|96"}
        << "  version.length = 17 FAULT: the file has 20";
    QTest::newRow("banks: what was built")
        << QStringList{"--expect",  "format=banks",          "--expect",  "bank_count=3",
                       "--expect",  "bank0.base=0x08000000", "--expect",  "bank2.length=40",
                       "--against", "bank0=in0.bank",        "--against", "bank2=in2.bank",
                       "banks.bin"}
        << QStringList{"ok", "ok", "ok", "ok"} << QStringList{"same", "same"} << QStringList()
        << "  bank_count = 3 ok";
    // 0x0801000G was read as 0x0801000, which is 0x00801000 or 8392704; the expected 0x08010000 is
    // 134283264. Offset 20 is the base at byte 4 of the second 16-byte header. The file has three
    // banks, so bank9 has neither a value nor an offset.
    QTest::newRow("banks: a base typed with a G, a bank it does not have")
        << QStringList{"--expect", "bank1.base=0x08010000", "--expect", "bank9.base=0", "banks.bin"}
        << QStringList{"0x00801000", "null"} << QStringList()
        << QStringList{"expect|bank1.base|20|8392704|134283264", "expect|bank9.base|null"}
        << "  bank1.base = 0x08010000 FAULT: the file has 0x00801000";
    // Byte 7 of bank 0 lies at 48 + 7 = 55 in the file. The byte that differs for bank 2 is past
    // its 40 stored bytes, and its fault has no offset.
    QTest::newRow("banks: a bank file one byte longer, one with a bit flipped")
        << QStringList{"--against", "bank2=in2.longer", "--against", "bank0=in0.flipped", "banks.bin"}
        << QStringList() << QStringList{"40/1", "7/1"}
        << QStringList{"against|bank2|null", "against|bank0|55"}
        << "  bank2 = in2.longer FAULT: they differ from offset 40 on, 1 differing byte(s)";
    // dict_addr is written with a capital X, so the row also needs loupe to take that prefix.
    QTest::newRow("packed: the image and dictionary it was made from")
        << QStringList{"--dict",    "in.dict",
                       "--expect",  "load_addr=0x08004000",
                       "--expect",  "dict_size=900",
                       "--expect",  "dict_addr=0X20000000",
                       "--expect",  "uncompressed_size=20200",
                       "--expect",  "sha256:image={sha:in.image}",
                       "--against", "image=in.image",
                       "packed.bin"}
        << QStringList{"ok", "ok", "ok", "ok", "ok"} << QStringList{"same"} << QStringList()
        << "  image = in.image same (20200 bytes)";
    QTest::newRow("packed: a mistyped dictionary path packs none")
        << QStringList{"--expect", "dict_size=900", "nodict.bin"} << QStringList{"0"} << QStringList()
        << QStringList{"expect|dict_size|0|0|900"} << "  dict_size = 900 FAULT: the file has 0";
    // The flipped literal changes one image byte and breaks no LZ4 sequence, so the digest and the
    // comparison are the only faults. A count of 1 also means that no later match copies image
    // byte 50. The 50 is a place in the decoded image, and both offsets are null.
    QTest::newRow("packed: one bit flipped in the block")
        << QStringList{"--expect", "sha256:image={sha:in.image}", "--against", "image=in.image",
                       "flipped.bin"}
        << QStringList{"{sha:in.image.flipped}"} << QStringList{QString("%1/1").arg(k_flippedImageByte)}
        << QStringList{"expect|sha256:image|null", "against|image|null"}
        << QString("  image = in.image FAULT: they differ from offset %1 on, 1 differing byte(s)")
               .arg(k_flippedImageByte);
    // The dictionary-made image is there, but only decoded with its --dict.
    QTest::newRow("packed: the image's digest without its dictionary")
        << QStringList{"--expect", "sha256:image={sha:in.image}", "--against", "image=in.image", "packed.bin"}
        << QStringList{"null"} << QStringList()
        << QStringList{"header|dict_size|0", "expect|sha256:image|null", "against|image|null"}
        << "  expect: sha256:image: the file has no decoded image (its block has faults, or it needs its "
           "--dict)";
    // A digest of 64 zeros is well formed, so it gets past the argument check and fails on the
    // missing bank0. A payload the file lacks gives a fault but no entry among the comparisons,
    // hence the empty list.
    QTest::newRow("packed: another format, payloads it does not have")
        << QStringList{"--dict",       "in.dict",        "--expect",
                       "format=banks", "--expect",       "sha256:bank0=" + QString(64, '0'),
                       "--against",    "ember=in.ember", "packed.bin"}
        << QStringList{"packed", "null"} << QStringList()
        << QStringList{"expect|format|null", "expect|sha256:bank0|null", "against|ember|null"}
        << "  ember = in.ember FAULT: the file has no payload ember";
}

// Runs loupe twice on the same arguments: the JSON report is checked member by member, then the
// text report for one line and the same exit status.
void TestLoupeChecks::checks()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, found);
    QFETCH(QStringList, compared);
    QFETCH(QStringList, faults);
    QFETCH(QString, line);
    // Must come before the first run, as pkg.bin does not exist in such a build. It matches a
    // whole argument, so the package file has to be an argument of its own in the row.
    SKIP_PACKAGE_WITHOUT_EMBERWRAP(args);

    const ProcessResult json = loupe(QStringList{"--json"} + args);
    QCOMPARE(json.exitCode, faults.isEmpty() ? 0 : 1);
    // Output that is not JSON gives an empty object. That cannot pass, because each row expects at
    // least one expectation or comparison and the sizes are checked below.
    const QJsonObject report = QJsonDocument::fromJson(json.out).object();

    const QJsonArray expectations = report["expectations"].toArray();
    // The sizes are compared before the loop, so the indexes below stay inside both lists.
    QCOMPARE(expectations.size(), found.size());
    const QStringList qslExpected = expanded(found);
    for (int i = 0; i < found.size(); ++i) {
        const QJsonObject e = expectations[i].toObject();
        QCOMPARE(e["ok"].toBool(), found[i] == "ok");
        // A JSON null and the text "null" in a row stand for the same thing. Other values are
        // compared with the placeholders filled in, such as the digest of in.version.
        if (found[i] != "ok")
            QCOMPARE(e["found"].isNull() ? QString("null") : e["found"].toString(), qslExpected[i]);
    }
    const QJsonArray comparisons = report["against"].toArray();
    QCOMPARE(comparisons.size(), compared.size());
    for (int i = 0; i < compared.size(); ++i) {
        const QJsonObject c = comparisons[i].toObject();
        QCOMPARE(c["same"].toBool(), compared[i] == "same");
        const QString qsDiffer =
            QString("%1/%2").arg(c["first_difference"].toInt()).arg(c["differing_bytes"].toInt());
        // The numbers count only when the payloads differ; for equal ones the row says just
        // "same".
        QCOMPARE(c["same"].toBool() ? QString("same") : qsDiffer, compared[i]);
    }
    const QJsonArray reported = report["faults"].toArray();
    QCOMPARE(reported.size(), faults.size());
    for (int i = 0; i < faults.size(); ++i) {
        // Splitting at '|' keeps field names such as sha256:version in one piece. Parts 0 to 2 are
        // there in each row; parts 3 and 4 only for a fault with values, as in
        // "expect|version.length|40|20|17".
        const QStringList qslFault = faults[i].split('|');
        const QJsonObject fault = reported[i].toObject();
        QCOMPARE(fault["where"].toString() + '|' + fault["field"].toString(),
                 qslFault[0] + '|' + qslFault[1]);
        // Schema 2 carries each fault's offset in the file.
        if (report["schema"].toInt() >= 2)
            QCOMPARE(fault["offset"].isNull() ? QString("null") : QString::number(fault["offset"].toInt()),
                     qslFault[2]);
        if (qslFault.size() > 3)
            QCOMPARE(QString::number(fault["stored"].toVariant().toULongLong()) + '|'
                         + QString::number(fault["computed"].toVariant().toULongLong()),
                     qslFault[3] + '|' + qslFault[4]);
    }

    const ProcessResult text = loupe(args);
    QCOMPARE(text.exitCode, json.exitCode);
    // The line must match a whole line of the report, with its leading spaces.
    QVERIFY2(text.out.split('\n').contains(line.toUtf8()), text.out.constData());
}

// With -q the report is not printed, but the digests an --expect checks are
// still made: the exit status tells how they went.
void TestLoupeChecks::quiet_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("the file's digest")
        << QStringList{"--expect", "sha256:file={sha:banks.bin}", "banks.bin"} << 0;
    QTest::newRow("a bank's digest, wrong")
        << QStringList{"--expect", "sha256:bank0={sha:in1.bank}", "banks.bin"} << 1;
    QTest::newRow("the ember's digest")
        << QStringList{"--expect", "sha256:ember={sha:in.ember}", "pkg.bin"} << 0;
    // --dict is needed here: without it packed.bin has no decoded image to take a digest of.
    QTest::newRow("the decoded image's digest")
        << QStringList{"--dict", "in.dict", "--expect", "sha256:image={sha:in.image}", "packed.bin"} << 0;
    QTest::newRow("the decoded image's digest, wrong")
        << QStringList{"--dict", "in.dict", "--expect", "sha256:image={sha:in.dict}", "packed.bin"} << 1;
}

// Both output streams must stay empty even when an expectation fails, which leaves the exit status
// as the only sign.
void TestLoupeChecks::quiet()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    SKIP_PACKAGE_WITHOUT_EMBERWRAP(args);

    const ProcessResult result = loupe(QStringList{"-q"} + args);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err, QByteArray());
}

void TestLoupeChecks::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // how standard error begins

    const QString qsUsage = "loupe: --expect";
    QTest::newRow("a load address typed with O for 0")
        << QStringList{"--expect", "load_addr=0x0801OOOO", "packed.bin"} << 2 << qsUsage;
    // The same slip that stitch accepted in initTestCase() is refused when it is typed to loupe.
    QTest::newRow("a base typed with a G")
        << QStringList{"--expect", "bank1.base=0x0801000G", "banks.bin"} << 2 << qsUsage;
    QTest::newRow("a leading zero, octal to the writers")
        << QStringList{"--expect", "bank_count=03", "banks.bin"} << 2 << qsUsage;
    // The value is 2 to the power 64, one more than 64 bits can hold. The row also uses the
    // --expect=FIELD=VALUE form, where only the first '=' belongs to the option.
    QTest::newRow("a number beyond 64 bits")
        << QStringList{"--expect=bank_count=18446744073709551616", "banks.bin"} << 2 << qsUsage;
    QTest::newRow("no such field") << QStringList{"--expect", "bank1.bass=1", "banks.bin"} << 2 << qsUsage;
    QTest::newRow("no value") << QStringList{"--expect", "bank_count", "banks.bin"} << 2
                              << "loupe: --expect takes FIELD=VALUE";
    QTest::newRow("a digest of 63 digits")
        << QStringList{"--expect", "sha256:file=" + QString(63, 'a'), "banks.bin"} << 2 << qsUsage;
    QTest::newRow("--against with no FILE")
        << QStringList{"--against", "in0.bank", "banks.bin"} << 2 << "loupe: --against takes PAYLOAD=FILE";
    // The argument has the right shape and in0.bank exists, so it is the name alone that is
    // refused: bank 1 is bank1, without a leading zero.
    QTest::newRow("--against a name no payload has")
        << QStringList{"--against", "bank01=in0.bank", "banks.bin"} << 2 << "loupe: --against: \"bank01\"";
    // Status 3 is for a file that cannot be opened, apart from the 2 of a wrong command line.
    QTest::newRow("--against a file that is not there")
        << QStringList{"--against", "bank0=missing.bank", "banks.bin"} << 3
        << "loupe: cannot open missing.bank: ";
}

// Refused before a report is made: nothing on standard output.
void TestLoupeChecks::refused()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const ProcessResult result = loupe(args);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.startsWith(message.toUtf8()), result.err.constData());
    // Only a wrong command line ends with the pointer to --help; the missing file of status 3 does
    // not.
    if (exitCode == 2)
        QVERIFY2(result.err.endsWith("\nTry 'loupe --help'.\n"), result.err.constData());
    QCOMPARE(result.out, QByteArray());
}

// The tests only start programs, so no GUI application is set up. The .moc include has to follow,
// because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestLoupeChecks)
#include "tst_loupe_checks.moc"
