// SPDX-License-Identifier: Apache-2.0
// stitch as a build script runs it, checked with a reader of linked images
// written here, apart from the program.
#include "fault_shim.h"
#include "process_runner.h"
#include "test_crc.h"
#include "test_folder.h"

#include <QtTest>

#include <sys/stat.h>

namespace
{

const QByteArray kUsage = "ERROR: usage: stitch base_addr0 in_file_path0 <...> out_file_path\n";

struct Bank {
    uint32_t base;
    QByteArray data;
};

// Checks every header field and both CRCs of a linked image against the
// banks it should hold; returns the first problem, or an empty string.
QString checkLinkedImage(const QByteArray &image, const QVector<Bank> &banks)
{
    const int n = banks.size();
    int expectedSize = 16 * n;
    for (const Bank &bank : banks)
        expectedSize += bank.data.size();
    if (image.size() != expectedSize)
        return QString("size %1, expected %2").arg(image.size()).arg(expectedSize);
    uint32_t offset = uint32_t(16 * n);
    for (int k = 0; k < n; ++k) {
        const QByteArray h = image.mid(16 * k, 16);
        const uint16_t first = le16(h, 0);
        if (first != uint16_t(k == 0 ? n : k - 1))
            return QString("header %1: first field %2").arg(k).arg(first);
        if (le16(h, 2) != uint16_t(banks[k].data.size()))
            return QString("header %1: length %2").arg(k).arg(le16(h, 2));
        if (le32(h, 4) != banks[k].base)
            return QString("header %1: base 0x%2").arg(k).arg(le32(h, 4), 0, 16);
        if (le32(h, 8) != offset)
            return QString("header %1: offset %2, expected %3").arg(k).arg(le32(h, 8)).arg(offset);
        if (le16(h, 12) != test_crc::xmodem(banks[k].data))
            return QString("header %1: data CRC").arg(k);
        if (le16(h, 14) != test_crc::xmodem(h, 0, 14))
            return QString("header %1: header CRC").arg(k);
        if (image.mid(int(offset), banks[k].data.size()) != banks[k].data)
            return QString("bank %1: bytes differ").arg(k);
        offset += uint32_t(banks[k].data.size());
    }
    return QString();
}

QByteArray bankBytes(int size, int seed)
{
    QByteArray qba(size, '\0');
    for (int i = 0; i < size; ++i)
        qba[i] = char((i * 31 + seed * 101 + (i >> 5)) | 1);
    return qba;
}

} // namespace

class TestStitch : public QObject
{
    Q_OBJECT

    TestFolder tmp;

    ProcessResult stitch(const QStringList &qslArgs) const
    {
        return runProgram(STITCH_PATH, qslArgs, tmp.path());
    }

    QStringList leftovers() const { return tmp.entries({"*.tmp"}); }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        tmp.put("abc", "abc");
        tmp.put("hello", "hello");
        tmp.put("empty", QByteArray());
        tmp.put("zeros", QByteArray(100, '\0'));
        QCOMPARE(mkfifo(QFile::encodeName(tmp.path("fifo")).constData(), 0600), 0); // with no writer
    }

    void init() { tmp.put("out.bin", "old image"); }

    void bankSetsReadBack_data()
    {
        QTest::addColumn<QVector<int>>("sizes");
        QTest::addColumn<bool>("sameFileTwice");
        QTest::newRow("one bank") << QVector<int>{4096} << false;
        QTest::newRow("odd lengths") << QVector<int>{1, 3, 17, 255, 1023} << false;
        QTest::newRow("largest bank") << QVector<int>{65535, 2} << false;
        QVector<int> many;
        for (int i = 0; i < 40; ++i)
            many << (i * 977) % 3001 + 1;
        QTest::newRow("forty banks") << many << false;
        // The image outgrows its buffer many times over, the header table
        // moving with it.
        QTest::newRow("forty largest banks") << QVector<int>(40, 65535) << false;
        QTest::newRow("same file twice") << QVector<int>{300} << true;
    }

    void bankSetsReadBack()
    {
        QFETCH(QVector<int>, sizes);
        QFETCH(bool, sameFileTwice);
        QVector<Bank> banks;
        QStringList args;
        for (int k = 0; k < sizes.size(); ++k) {
            const QString name = QString("bank%1.bin").arg(k);
            banks.append({uint32_t(0x08000000u + 0x10000u * uint32_t(k)), bankBytes(sizes[k], k)});
            tmp.put(name, banks.last().data);
            args << QString("0x%1").arg(banks.last().base, 0, 16) << name;
        }
        if (sameFileTwice) {
            banks.append({7, banks.first().data});
            args << "7"
                 << "bank0.bin";
        }
        const ProcessResult r = stitch(args << "out.bin");
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        const QString problem = checkLinkedImage(tmp.contentOf("out.bin"), banks);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void argumentCounts_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("usage");
        QTest::newRow("none") << QStringList{} << true;
        QTest::newRow("one") << QStringList{"0"} << true;
        QTest::newRow("two") << QStringList{"0", "abc"} << true;
        QTest::newRow("three") << QStringList{"0", "abc", "out.bin"} << false;
        QTest::newRow("four") << QStringList{"0", "abc", "0", "out.bin"} << true;
        QTest::newRow("five") << QStringList{"0", "abc", "0", "hello", "out.bin"} << false;
        QTest::newRow("six") << QStringList{"0", "abc", "0", "hello", "1", "out.bin"} << true;
    }

    void argumentCounts()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, usage);
        const ProcessResult r = stitch(args);
        QCOMPARE(r.exitCode, usage ? 1 : 0);
        QCOMPARE(r.out, QByteArray());
        if (usage) {
            QVERIFY2(r.err.startsWith(kUsage + "last C-API error = "), r.err.constData());
            QCOMPARE(r.err.count('\n'), 2);
            QCOMPARE(tmp.contentOf("out.bin"), QByteArray("old image"));
        }
    }

    // The number syntax itself is tool_io's (tst_tool_io); these rows show
    // what only the program shows: the stored field, and a refusal before
    // any bank is opened.
    void addressForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<uint>("base");
        QTest::newRow("hexadecimal") << "0x8000" << true << 0x8000u;
        QTest::newRow("0b is no prefix") << "0b1000" << true << 0u;
        QTest::newRow("minus one") << "-1" << true << 0xFFFFFFFFu;
        QTest::newRow("one too large") << "4294967296" << false << 0u;
        QTest::newRow("not a number") << "bank" << false << 0u;
        QTest::newRow("empty") << "" << false << 0u;
    }

    void addressForms()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(uint, base);
        // The first pair names a missing bank: a refused address must end the
        // run before any bank is opened, so no perror line may appear.
        const ProcessResult r = stitch({"0", "abc", text, "missing.bin", "out.bin"});
        QCOMPARE(r.exitCode, 1);
        if (accepted) {
            QCOMPARE(r.err, QByteArray("missing.bin: No such file or directory\n"));
            const ProcessResult ok = stitch({text, "abc", "out.bin"});
            QCOMPARE(ok.exitCode, 0);
            QCOMPARE(le32(tmp.contentOf("out.bin"), 4), uint32_t(base));
        } else {
            const QByteArray first =
                "ERROR: base address \"" + text.toUtf8() + "\" is not an unsigned 32-bit number\n";
            QVERIFY2(r.err.startsWith(first + "last C-API error = "), r.err.constData());
            QCOMPARE(r.err.count('\n'), 2);
            QCOMPARE(tmp.contentOf("out.bin"), QByteArray("old image"));
        }
    }

    // Failures that end the run before the output: the old output stays,
    // nothing else is created.
    void refusedRuns_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("err");
        const QByteArray crc = "ERROR: crc == 0, abort\nlast C-API error = ";
        QTest::newRow("empty bank") << QStringList{"0", "abc", "0", "empty", "out.bin"} << crc;
        QTest::newRow("all-zero bank") << QStringList{"0", "zeros", "out.bin"} << crc;
        QTest::newRow("missing bank") << QStringList{"0", "abc", "0", "nope.bin", "out.bin"}
                                      << QByteArray("nope.bin: No such file or directory\n");
        // Each bank is checked as if as soon as it is read: the first bank
        // at fault is the one reported.
        QTest::newRow("refused bank before a missing one")
            << QStringList{"0", "zeros", "0", "nope.bin", "out.bin"} << crc;
        QTest::newRow("missing bank before a refused one")
            << QStringList{"0", "nope.bin", "0", "zeros", "out.bin"}
            << QByteArray("nope.bin: No such file or directory\n");
        QTest::newRow("bank of 65536 bytes")
            << QStringList{"0", "big.bin", "out.bin"}
            << QByteArray("ERROR: bank file : big.bin is 65536 bytes long, a bank holds at most 65535 bytes\n"
                          "last C-API error = ");
        const QByteArray longName = QByteArray(1200, 'm') + ".bin"; // the message is longer than 1 KiB
        QTest::newRow("bank name past the name limit")
            << QStringList{"0", QString::fromLatin1(longName), "out.bin"}
            << longName + ": "; // then the system's reason, which differs between systems
        QTest::newRow("bank is a directory")
            << QStringList{"0", "abc", "0", ".", "out.bin"}
            << QByteArray("ERROR: bank file : . is a directory\nlast C-API error = Is a directory\n");
        QTest::newRow("bank is a FIFO without a writer")
            << QStringList{"0", "fifo", "out.bin"}
            << QByteArray("ERROR: bank file : fifo is not a regular file and has no size\n"
                          "last C-API error = Illegal seek\n");
        QTest::newRow("bank is a device")
            << QStringList{"0", "/dev/zero", "out.bin"}
            << QByteArray("ERROR: bank file : /dev/zero is not a regular file and has no size\n"
                          "last C-API error = Illegal seek\n");
    }

    void refusedRuns()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        tmp.put("big.bin", bankBytes(65536, 3));
        const ProcessResult r = stitch(args);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith(err), r.err.constData());
        QCOMPARE(tmp.contentOf("out.bin"), QByteArray("old image"));
        QCOMPARE(leftovers(), QStringList());
    }

    // The first bank at fault ends the run: no bank after it is opened (a
    // FIFO there would let its writer go, a large file would be read).
    void noBankAfterAFailureIsOpened()
    {
        SKIP_FOR_WINDOWS_TOOLS("strace follows Linux programs");
        if (QStandardPaths::findExecutable("strace").isEmpty())
            QSKIP("strace is not installed");
        // LeakSanitizer cannot run under ptrace: no leak check for this run
        // of a sanitized build (a no-op otherwise).
        const ProcessResult r =
            runShell("cd \"$2\" && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                     "strace -f -qq -e trace=open,openat -o trace.txt \"$1\" 0 zeros 0 abc out.bin",
                     {STITCH_PATH, tmp.path()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith("ERROR: crc == 0, abort\n"), r.err.constData());
        const QByteArray trace = tmp.contentOf("trace.txt");
        QVERIFY2(trace.contains("\"zeros\""), trace.constData());
        QVERIFY2(!trace.contains("\"abc\""), trace.constData());
    }

    // A bank that shrinks between its size being taken and its read (another
    // program cutting it meanwhile) is a failed read, never a shorter bank.
    void shrunkBankIsAReadError()
    {
        SKIP_WITHOUT_SHIM();
        tmp.put("shrinking.bin", bankBytes(3000, 7));
        const ProcessResult r = runProgram(STITCH_PATH, {"0x8000", "shrinking.bin", "out.bin"}, tmp.path(),
                                           withFaults({"ZX_SHIM_SHRINK_AT_READ=shrinking.bin"}));
        QVERIFY(r.finished);
        QCOMPARE(QFileInfo(tmp.path("shrinking.bin")).size(), qint64(1500));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith("ERROR: read file : shrinking.bin failed\n"), r.err.constData());
        QCOMPARE(tmp.contentOf("out.bin"), QByteArray("old image"));
        QCOMPARE(leftovers(), QStringList());
    }

    // A bank that changes length between its size being taken and its read,
    // first or after others: a failed read of that bank, never a bank of
    // another length.
    void bankChangedSinceMeasured_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("banksBefore");
        QTest::addColumn<QByteArray>("message");
        const QByteArray qbaGrew(
            "read file : changing.bin failed: it reads on past the 3000 bytes it measured "
            "(a file still being written, or one of /proc or /sys, which tell no size)");
        QTest::newRow("grows") << "ZX_SHIM_GROW_AT_READ" << 0 << qbaGrew;
        QTest::newRow("grows after two banks") << "ZX_SHIM_GROW_AT_READ" << 2 << qbaGrew;
        QTest::newRow("shrinks after two banks")
            << "ZX_SHIM_SHRINK_AT_READ" << 2 << QByteArray("read file : changing.bin failed");
    }

    void bankChangedSinceMeasured()
    {
        SKIP_WITHOUT_SHIM();
        QFETCH(QString, fault);
        QFETCH(int, banksBefore);
        QFETCH(QByteArray, message);
        QStringList args;
        for (int k = 0; k < banksBefore; ++k) {
            tmp.put(QString("before%1.bin").arg(k), bankBytes(40000, k));
            args << "0" << QString("before%1.bin").arg(k);
        }
        tmp.put("changing.bin", bankBytes(3000, 7));
        args << "0x8000"
             << "changing.bin"
             << "0"
             << "abc"
             << "out.bin";
        const ProcessResult r =
            runProgram(STITCH_PATH, args, tmp.path(), withFaults({fault + "=changing.bin"}));
        QVERIFY(r.finished);
        QCOMPARE(QFileInfo(tmp.path("changing.bin")).size(),
                 qint64(fault == "ZX_SHIM_GROW_AT_READ" ? 6000 : 1500));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, "ERROR: " + message + "\nlast C-API error = Success\n");
        QCOMPARE(tmp.contentOf("out.bin"), QByteArray("old image"));
        QCOMPARE(leftovers(), QStringList());
    }

    // Each bank costs four system calls: open, size, one read, close. The
    // runs differ only in their count of banks, so the calls of the program's
    // start and of its output cancel out.
    void fourSystemCallsPerBank()
    {
        SKIP_FOR_WINDOWS_TOOLS("strace follows Linux programs");
        if (QStandardPaths::findExecutable("strace").isEmpty())
            QSKIP("strace is not installed");
        auto callsFor = [this](int banks) {
            QString pairs;
            for (int k = 0; k < banks; ++k)
                pairs += " 0 abc";
            // Memory calls depend on the allocator (a sanitized build's
            // above all), not on the banks' files.
            const ProcessResult r = runShell(
                "cd \"$2\" && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -c -U calls "
                "-e trace='!brk,mmap,munmap,mremap,mprotect,madvise' -o calls.txt \"$1\""
                    + pairs + " out.bin",
                {STITCH_PATH, tmp.path()});
            const QList<QByteArray> lines = tmp.contentOf("calls.txt").trimmed().split('\n');
            return r.exitCode == 0 ? lines.last().simplified().split(' ').first().toInt() : -1;
        };
        const int few = callsFor(8);
        const int more = callsFor(24);
        QVERIFY2(few > 0 && more > 0, tmp.contentOf("calls.txt").constData());
        QCOMPARE(more - few, 4 * 16);
    }

    void tooManyBanks()
    {
        SKIP_FOR_WINDOWS_TOOLS("65,536 banks pass Windows' 32,767-character command line");
        QStringList args;
        for (int k = 0; k < 65536; ++k)
            args << "0"
                 << "missing.bin";
        const ProcessResult r = stitch(args << "out.bin");
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith("ERROR: 65536 banks given, a linked image holds at most 65535\n"),
                 r.err.left(200).constData());
    }

    void writeToFullDevice()
    {
        const ProcessResult r = stitch({"0x8000", "abc", "/dev/full"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, QByteArray("ERROR: write file header : /dev/full failed\n"
                                   "last C-API error = No space left on device\n"));
    }

    void failedWriteKeepsExistingOutput()
    {
        SKIP_FOR_WINDOWS_TOOLS("a file-size limit (ulimit -f)");
        tmp.put("large.bin", bankBytes(60000, 1));
        const ProcessResult r =
            runShell("trap '' XFSZ; ulimit -f 16; cd \"$2\" && exec \"$1\" 0 large.bin out.bin",
                     {STITCH_PATH, tmp.path()});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(
                     "ERROR: write file content : out.bin failed\nlast C-API error = File too large\n"),
                 r.err.constData());
        QCOMPARE(tmp.contentOf("out.bin"), QByteArray("old image"));
        QCOMPARE(leftovers(), QStringList());
    }

    // The image goes out in one write; a write cut short by a file-size
    // limit says which part it failed in: the header table, or the banks'
    // bytes once the whole table is out.
    void failedWriteSaysWhere_data()
    {
        QTest::addColumn<int>("banks");
        QTest::addColumn<QByteArray>("part");
        // bash's ulimit -f 16: 16,384 bytes, the table of 1,024 banks.
        QTest::newRow("within the header table") << 2048 << QByteArray("header");
        QTest::newRow("right after the header table") << 1024 << QByteArray("content");
    }

    void failedWriteSaysWhere()
    {
        SKIP_FOR_WINDOWS_TOOLS("a file-size limit (ulimit -f)");
        QFETCH(int, banks);
        QFETCH(QByteArray, part);
        QString pairs;
        for (int k = 0; k < banks; ++k)
            pairs += " 0 abc";
        const ProcessResult r =
            runShell("trap '' XFSZ; ulimit -f 16; cd \"$2\" && exec \"$1\"" + pairs + " out.bin",
                     {STITCH_PATH, tmp.path()});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err,
                 "ERROR: write file " + part + " : out.bin failed\nlast C-API error = File too large\n");
        QCOMPARE(tmp.contentOf("out.bin"), QByteArray("old image"));
        QCOMPARE(leftovers(), QStringList());
    }

    void unwritableOutputFolder()
    {
        const ProcessResult r = stitch({"0", "abc", "no/such/out.bin"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(
            r.err,
            QByteArray(
                "ERROR: open file :no/such/out.bin failed\nlast C-API error = No such file or directory\n"));
    }

    void outputMayNameABank()
    {
        tmp.put("self.bin", "abc");
        const ProcessResult r = stitch({"0x8000", "self.bin", "out.bin", "self.bin"});
        QCOMPARE(r.exitCode, 1); // four arguments: usage
        const ProcessResult ok = stitch({"0x8000", "self.bin", "0x10000", "hello", "self.bin"});
        QCOMPARE(ok.exitCode, 0);
        const QString problem =
            checkLinkedImage(tmp.contentOf("self.bin"), {{0x8000, "abc"}, {0x10000, "hello"}});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

QTEST_APPLESS_MAIN(TestStitch)
#include "tst_stitch.moc"
