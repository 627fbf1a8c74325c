// SPDX-License-Identifier: Apache-2.0
// The trace log: nothing at all while off; exact lines, nesting, return
// points, thread ids and file format once switched on.
#include "ZX_ARGSPARSE.h"
#include "ZX_PACKAGE_BUILDER.h"
#include "ZX_TRACE.h"
#include "zx_crypto.h"
#include "zx_platform.h"

#include <QtTest>

#include <QThread>

namespace
{

// Builds a package from constant bytes: 4 + 20 = 24 bytes of version info and a 333-byte image.
// Nothing varies between calls, so a byte-for-byte compare of two results shows whether tracing
// changed the output.
QByteArray buildSamplePackage()
{
    ZX_PACKAGE_BUILDER builder;
    builder.setVersionInfo(QByteArray::fromHex("63185A0B") + QByteArray(20, 'v'));
    builder.setEmberImage(QByteArray(333, 'e'));
    builder.build();
    return builder.getPackageData();
}

// Runs one parse and three lookups with known outcomes: "-o" is found, "-i" is missing, "-h" is a
// bare flag. In the log that makes 4 + 8 + 6 + 4 = 22 lines, a count the thread test relies on, so
// a change here must be carried into the expected lists.
void parseAndQuery()
{
    ZX_ARGSPARSE parser({"emberwrap", "-o", "out.bin", "-h"});
    QString qsValue;
    parser.getArgString("-o", qsValue, QString());
    parser.getArgString("-i", qsValue, QString());
    parser.getAloneArg("-h");
}

// One parsed log line. A time of -1 marks an entry that readLog made up to report a bad line.
struct Line {
    QString text; // indentation and text, without the tid and time fields
    QString tid;
    qint64 time = -1;
};

// Splits the log into lines; every line must end in CRLF and carry both fields.
QVector<Line> readLog(const QString &qsPath)
{
    QFile file(qsPath);
    // A log that cannot be opened gives an empty list, the same as an empty log, so a size of 0
    // alone does not show that the file exists.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray qbaAll = file.readAll();
    QVector<Line> lines;
    const QRegularExpression re("^(.*) tid:0x([0-9a-f]+) time:(-?[0-9]+)$");
    // The text ends in a line feed, so the split leaves an empty last piece: "a\r\n" gives "a\r"
    // and "". The check below skips it.
    for (const QByteArray &raw : qbaAll.split('\n')) {
        if (raw.isEmpty())
            continue;
        // One bad line replaces the whole result by a single marker entry. Comparisons then fail
        // with the marker as the text shown, not with a list that is quietly one line short.
        if (!raw.endsWith('\r'))
            return {{QStringLiteral("<line without CRLF>"), {}, -1}};
        // The carriage return is cut off first, because the pattern must end right after the
        // digits of the time.
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(raw.chopped(1)));
        if (!m.hasMatch())
            return {{QStringLiteral("<malformed line>"), {}, -1}};
        lines.append({m.captured(1), m.captured(2), m.captured(3).toLongLong()});
    }
    return lines;
}

QStringList textsOf(const QVector<Line> &lines)
{
    QStringList texts;
    for (const Line &line : lines)
        texts << line.text;
    return texts;
}

// Gives the calling thread's id as the log prints it: lower-case hex, no padding, cut to 32 bits.
// It has to be called on the thread whose id is wanted.
QString hexTid()
{
    return QString::number(static_cast<quint32>(zx_platform::currentThreadId()), 16);
}

// Replaces each "in <line>" by "in #" after checking that the source line
// really is a traced return of that operation.
QStringList withReturnPointsChecked(const QStringList &texts, const QString &qsSourceFile)
{
    QFile source(qsSourceFile);
    if (!source.open(QIODevice::ReadOnly))
        return {"<source missing>"};
    const QStringList sourceLines = QString::fromUtf8(source.readAll()).split('\n');
    // The result is optional, since void functions log "returns in 57" and others "returns -19 in
    // 57". The pattern is not tied to the start of the text, so leading tabs do not matter.
    const QRegularExpression re("<--- (\\S+) returns(?: -?[0-9]+)? in ([0-9]+)$");
    QStringList out;
    for (const QString &text : texts) {
        const QRegularExpressionMatch m = re.match(text);
        if (!m.hasMatch()) {
            out << text;
            continue;
        }
        const int line = m.captured(2).toInt();
        // Logged line numbers count from 1 and the list from 0. value() gives an empty string for
        // an index out of range, so an impossible number ends up as "not a traced return" and not
        // as a crash.
        const QString code = sourceLines.value(line - 1);
        // The closing quote is part of the search, so ZX_ARGSPARSE::getArgString does not match a
        // macro that names ZX_ARGSPARSE::getArgStringList.
        const bool traced = code.contains("ZX_TRACE_RESULT(\"" + m.captured(1) + "\"")
                            || code.contains("ZX_TRACE_RETURN_VOID(\"" + m.captured(1) + "\"");
        QString masked = text;
        // Only the digits of the line number are replaced: "returns -19 in 57" becomes "returns
        // -19 in #". The expected lists therefore survive edits that move lines in the traced
        // source.
        masked.replace(m.capturedStart(2), m.capturedLength(2), traced ? "#" : "<not a traced return>");
        out << masked;
    }
    return out;
}

// Made absolute before any test changes folder: under wine a path from the
// root names the current drive's, and the temporary folder is on another.
const QString kArgs =
    QFileInfo(QStringLiteral(ZX_FRAMEWORK_SOURCE_DIR "/ZX_ARGSPARSE.cpp")).absoluteFilePath();
const QString kCrypto =
    QFileInfo(QStringLiteral(ZX_FRAMEWORK_SOURCE_DIR "/zx_crypto.cpp")).absoluteFilePath();

} // namespace

// The tests share one logger for the whole process and run in the order of declaration. The first
// keeps a package built with tracing off, the second compares a traced build with it. Tests that
// read the log call restart() first, and their exact line counts need a log that begins empty at
// that point.
class TestTrace : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString qsOldCwd;
    // Filled by offByDefaultRecordsNothing and compared in tracingChangesNoResult; without the
    // first test it is empty and the second fails.
    QByteArray qbaPackageUntraced;

    QString logPath() const { return tmp.filePath("trace_log.txt"); }

    // Changes folder before activating, because the logger opens trace_log.txt by its bare name in
    // the current folder. In the other order the log could land where logPath() does not look.
    bool restart()
    {
        QDir::setCurrent(tmp.path());
        return ZX_TRACE::instance().activate();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        qsOldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(tmp.path()));
    }

    // Leaves the temporary folder before tmp is destroyed: Windows does not delete a folder that
    // is a process's current one.
    void cleanupTestCase() { QDir::setCurrent(qsOldCwd); }

    // Must run first: the logger is off until something switches it on.
    void offByDefaultRecordsNothing()
    {
        // The spy looks at the signal itself, so the test covers records that are emitted but
        // never reach a file.
        QSignalSpy records(&ZX_TRACE::instance(), &ZX_TRACE::trace);
        QVERIFY(!ZX_TRACE::instance().isActive());
        parseAndQuery();
        qbaPackageUntraced = buildSamplePackage();
        QCOMPARE(records.count(), 0);
        QVERIFY(!QFile::exists(logPath()));
    }

    void tracingChangesNoResult()
    {
        QVERIFY(restart());
        QCOMPARE(buildSamplePackage(), qbaPackageUntraced);
        // Three scrambled headers, one enter and one leave each.
        QCOMPARE(readLog(logPath()).size(), 6);
    }

    void scramblerLines_data()
    {
        QTest::addColumn<bool>("blockForm");
        QTest::addColumn<int>("length");
        QTest::newRow("continuous") << false << 32;
        QTest::newRow("continuous, empty range") << false << 0;
        QTest::newRow("block form") << true << 70;
    }

    void scramblerLines()
    {
        QFETCH(bool, blockForm);
        QFETCH(int, length);
        QVERIFY(restart());
        QElapsedTimer sinceCall;
        sinceCall.start();
        const qint64 i64Before = QTime(0, 0).msecsTo(QTime::currentTime());
        QByteArray data(length, 'x');
        auto *p = reinterpret_cast<uint8_t *>(data.data());
        // The two forms take their last arguments in opposite order: the block form gets 0 and
        // then the length, the continuous one the length and then 0. Both are expected to log
        // under the same name, vt62_crc_encode.
        if (blockForm)
            zx_crypto::vt62_crc_encode_blocks(0x1234, p, 0, uint32_t(length));
        else
            zx_crypto::vt62_crc_encode(0x1234, p, uint32_t(length), 0);

        const QVector<Line> lines = readLog(logPath());
        QCOMPARE(withReturnPointsChecked(textsOf(lines), kCrypto),
                 QStringList({"---> zx_crypto::vt62_crc_encode function enter",
                              "<--- zx_crypto::vt62_crc_encode returns in #"}));
        for (const Line &line : lines) {
            QCOMPARE(line.tid, hexTid());
            QVERIFY(line.time >= 0);
            // The upper bound is the milliseconds since midnight before the call, plus the time
            // run since, plus a second of slack: at 00:00:10 with 5 ms elapsed it is 10000 + 5 +
            // 1000 = 11005.
            QVERIFY(line.time <= i64Before + sinceCall.elapsed() + 1000);
        }
    }

    void emptyRangeHasItsOwnReturnPoint()
    {
        QVERIFY(restart());
        QByteArray data(4, 'x');
        zx_crypto::vt62_crc_encode(1, reinterpret_cast<uint8_t *>(data.data()), 0, 0);
        zx_crypto::vt62_crc_encode(1, reinterpret_cast<uint8_t *>(data.data()), 4, 0);
        const QVector<Line> lines = readLog(logPath());
        QCOMPARE(lines.size(), 4);
        // Entries 1 and 3 are the two leave lines. They name the same function and carry no
        // result, so only the line number of the return can tell them apart.
        QVERIFY(lines[1].text != lines[3].text);
    }

    // The time field counts from the logger's start on a monotonic clock: a
    // jump of the time of day (midnight, a changed zone) moves it neither
    // back nor forward. The jump is made by changing the zone (TZ).
    void timeIgnoresTheTimeOfDay_data()
    {
        QTest::addColumn<int>("shiftHours");
        QTest::newRow("time of day 12 hours later") << 12;
        QTest::newRow("time of day 12 hours earlier") << -12;
    }

    void timeIgnoresTheTimeOfDay()
    {
#if defined(Q_OS_WIN)
        QSKIP("Windows takes the time zone from the system; TZ sets only the C runtime's");
#endif
        QFETCH(int, shiftHours);
        QVERIFY(restart());
        QElapsedTimer between;
        between.start();
        QByteArray data(4, 'x');
        auto *p = reinterpret_cast<uint8_t *>(data.data());
        zx_crypto::vt62_crc_encode(1, p, 4, 0);

        // A POSIX zone string east of UTC by the current offset plus the
        // shift ("ZXT-hh:mm" is east).
        const int i32East = QDateTime::currentDateTime().offsetFromUtc() + shiftHours * 3600;
        // The sign is written separately, so the magnitude is split here. At one hour east, a
        // shift of 12 gives 46800 s, 780 minutes, "ZXT-13:00"; a shift of -12 gives -39600 s, 660
        // minutes, "ZXT+11:00".
        const int i32Minutes = qAbs(i32East) / 60;
        const QByteArray qbaZone = QString("ZXT%1%2:%3")
                                       .arg(i32East >= 0 ? '-' : '+')
                                       .arg(i32Minutes / 60, 2, 10, QChar('0'))
                                       .arg(i32Minutes % 60, 2, 10, QChar('0'))
                                       .toLatin1();
        const QByteArray qbaOldTz = qgetenv("TZ");
        qputenv("TZ", qbaZone);
        tzset();
        // The outcome is only stored here and checked after TZ is put back, because a failing
        // check returns at once and would leave later tests in the shifted zone.
        const bool bShifted = QDateTime::currentDateTime().offsetFromUtc() == i32East;
        zx_crypto::vt62_crc_encode(1, p, 4, 0);
        const qint64 i64Between = between.elapsed();
        // A null value means TZ was not set at all, which differs from set but empty, so it is
        // removed again and not set to nothing.
        if (qbaOldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", qbaOldTz);
        tzset();
        QVERIFY2(bShifted, qbaZone.constData());

        const QVector<Line> lines = readLog(logPath());
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.first().time >= 0);
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY(lines[i].time >= lines[i - 1].time);
        // A clock that followed the shift would show about 43200000 ms here, far beyond the second
        // of slack.
        QVERIFY2(lines.last().time - lines.first().time <= i64Between + 1000,
                 qPrintable(QString("%1 ms apart").arg(lines.last().time - lines.first().time)));
    }

    void parserNesting()
    {
        QVERIFY(restart());
        parseAndQuery();
        // Each nested call adds one tab. A found key goes through exists and removeKey and ends in
        // 0; a missing one stops after exists, and its -19 is passed up through getArgString. The
        // bare flag goes straight to removeKey.
        QCOMPARE(withReturnPointsChecked(textsOf(readLog(logPath())), kArgs),
                 QStringList({
                     "---> ZX_ARGSPARSE::ZX_ARGSPARSE function enter",
                     "\t---> ZX_ARGSPARSE::parseArgs function enter",
                     "\t<--- ZX_ARGSPARSE::parseArgs returns in #",
                     "<--- ZX_ARGSPARSE::ZX_ARGSPARSE returns in #",
                     "---> ZX_ARGSPARSE::getArgString function enter",
                     "\t---> ZX_ARGSPARSE::getArgStringList function enter",
                     "\t\t---> ZX_ARGSPARSE::exists function enter",
                     "\t\t<--- ZX_ARGSPARSE::exists returns 1 in #",
                     "\t\t---> ZX_ARGSPARSE::removeKey function enter",
                     "\t\t<--- ZX_ARGSPARSE::removeKey returns 1 in #",
                     "\t<--- ZX_ARGSPARSE::getArgStringList returns 0 in #",
                     "<--- ZX_ARGSPARSE::getArgString returns 0 in #",
                     "---> ZX_ARGSPARSE::getArgString function enter",
                     "\t---> ZX_ARGSPARSE::getArgStringList function enter",
                     "\t\t---> ZX_ARGSPARSE::exists function enter",
                     "\t\t<--- ZX_ARGSPARSE::exists returns 0 in #",
                     "\t<--- ZX_ARGSPARSE::getArgStringList returns -19 in #",
                     "<--- ZX_ARGSPARSE::getArgString returns -19 in #",
                     "---> ZX_ARGSPARSE::getAloneArg function enter",
                     "\t---> ZX_ARGSPARSE::removeKey function enter",
                     "\t<--- ZX_ARGSPARSE::removeKey returns 1 in #",
                     "<--- ZX_ARGSPARSE::getAloneArg returns 1 in #",
                 }));
    }

    void eachReturnStatementHasItsOwnNumber()
    {
        QVERIFY(restart());
        // "-a" is followed at once by another key and so has no value, "-b" has one and "-c" two.
        // The list query accepts two values, while getArgString turns them down with -23.
        ZX_ARGSPARSE parser({"p", "-a", "-b", "x", "-c", "1", "2"});
        QStringList qslValues;
        parser.getArgStringList("-missing", qslValues); // -19
        parser.getArgStringList("-a", qslValues);       // -20
        parser.getArgStringList("-b", qslValues);       // 0
        QString qsValue;
        parser.getArgString("-c", qsValue, QString()); // -23
        // Return points of getArgStringList by result: -19, -20, 0, and 0 again
        // when called from getArgString (which returns -23 itself).
        QMap<QString, QSet<QString>> linesByResult;
        const QRegularExpression re("<--- ZX_ARGSPARSE::getArgStringList returns (-?[0-9]+) in ([0-9]+)$");
        for (const Line &line : readLog(logPath())) {
            const QRegularExpressionMatch m = re.match(line.text);
            if (m.hasMatch())
                linesByResult[m.captured(1)].insert(m.captured(2));
        }
        // QMap keeps its keys sorted as strings, and '-' sorts before '0', which fixes this order.
        QCOMPARE(linesByResult.keys(), QStringList({"-19", "-20", "0"}));
        QSet<QString> all;
        for (const QSet<QString> &lines : qAsConst(linesByResult)) {
            QCOMPARE(lines.size(), 1);
            all += lines;
        }
        // Three sets of one line each make three only if no two results share a return statement;
        // a shared one would leave two.
        QCOMPARE(all.size(), 3);
    }

    void utf8TextIsWrittenCleanly()
    {
        QVERIFY(restart());
        QSignalSpy errors(&ZX_TRACE::instance(), &ZX_TRACE::sendErrorMessage);
        ZX_TRACE::instance().enter(QString::fromUtf8("Größe::ändern"));
        ZX_TRACE::instance().leave(QString::fromUtf8("Größe::ändern returns in 7"));
        QCOMPARE(errors.count(), 0);
        QFile file(logPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        // The literal is split before "e::" because a hex escape takes in all hex digits that
        // follow, and the 'e' would become part of \x9F. The file is compared as raw bytes, since
        // readLog decodes UTF-8 and would hide how the text was stored.
        QVERIFY(all.startsWith("---> Gr\xC3\xB6\xC3\x9F"
                               "e::\xC3\xA4ndern function enter tid:0x"));
        QVERIFY(all.contains("\r\n<--- Gr\xC3\xB6\xC3\x9F"
                             "e::\xC3\xA4ndern returns in 7 tid:0x"));
        QVERIFY(all.endsWith("\r\n"));
    }

    void logThatCannotBeCreated()
    {
        QTemporaryDir blocked;
        // A folder with the log's name makes opening the file for writing fail.
        QVERIFY(QDir(blocked.path()).mkdir("trace_log.txt"));
        QVERIFY(QDir::setCurrent(blocked.path()));
        QSignalSpy errors(&ZX_TRACE::instance(), &ZX_TRACE::sendErrorMessage);
        QVERIFY(!ZX_TRACE::instance().activate());
        QVERIFY(!ZX_TRACE::instance().isActive());
        QCOMPARE(errors.count(), 1);
        const QString qsMessage = errors.at(0).at(0).toString();
        QVERIFY2(
            qsMessage.startsWith("ZX_TRACE module internal error: Failed to open log file - trace_log.txt, "
                                 "error code:5, error message:"),
            qPrintable(qsMessage));

        // A record that reaches the logger now is dropped after another try.
        ZX_TRACE::instance().handleTrace(ZX_TRACE_ITEM{1, 2, "dropped"});
        QCOMPARE(errors.count(), 2);
        QVERIFY(!ZX_TRACE::instance().isActive());
        QVERIFY(QFileInfo(blocked.filePath("trace_log.txt")).isDir());
        QDir::setCurrent(tmp.path());
    }

    void otherThreadsAreWrittenByTheMainThreadInOrder()
    {
        QVERIFY(restart());
        QString qsWorkerTid;
        QThread *worker = QThread::create([&qsWorkerTid] {
            qsWorkerTid = hexTid();
            parseAndQuery();
        });
        worker->start();
        // wait() blocks without running this thread's event loop, so the worker's records stay
        // queued. It also makes reading qsWorkerTid below free of a race, since the worker has
        // ended.
        QVERIFY(worker->wait(10000));
        delete worker;
        // Queued to the main thread: nothing is written until its loop runs.
        QCOMPARE(readLog(logPath()).size(), 0);
        // QTRY_COMPARE runs the event loop between its attempts, and that delivers the queued
        // records.
        QTRY_COMPARE(readLog(logPath()).size(), 22);

        const QVector<Line> lines = readLog(logPath());
        QCOMPARE(lines.first().text, QString("---> ZX_ARGSPARSE::ZX_ARGSPARSE function enter"));
        // The first 40 characters end right after the result, which leaves out the line number of
        // the return.
        QCOMPARE(lines.last().text.left(40), QString("<--- ZX_ARGSPARSE::getAloneArg returns 1"));
        QVERIFY(qsWorkerTid != hexTid());
        // The id is that of the thread that made the call, not of the main thread that writes the
        // line.
        for (const Line &line : lines)
            QCOMPARE(line.tid, qsWorkerTid);
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY(lines[i].time >= lines[i - 1].time);
    }
};

// The macro creates a QCoreApplication without a GUI; its event loop is what the queued records of
// other threads need.
QTEST_GUILESS_MAIN(TestTrace)
#include "tst_trace.moc"
