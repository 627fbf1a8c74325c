// SPDX-License-Identifier: Apache-2.0
// emberwrap as a build script runs it: stdout, stderr, exit status and the
// package bytes, read back with the tests' own decoder.
#include "fault_shim.h"
#include "package_decoder.h"
#include "process_runner.h"
#include "test_folder.h"
#include "zx_build_config.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The help names the program as it was started: a Windows build's with its
// .exe.
#if defined(ZX_WINDOWS_TOOLS)
#define ZX_EMBERWRAP_NAME "emberwrap.exe"
#else
// A macro rather than a constant, because kHelp joins it to the string literals around it at
// compile time.
#define ZX_EMBERWRAP_NAME "emberwrap"
#endif
// Compared byte for byte, so the blank first line, the column spacing and the closing newline are
// all part of what is checked. A run without arguments prints the same text followed by
// kResultError and exits with 1, while a run that asked for help prints it alone and exits with 0.
const QByteArray kHelp =
    "\n"
    "Ember package version 1.0.1\n"
    "Usage:\n"
    "    " ZX_EMBERWRAP_NAME " [options]\n"
    "        Options:\n"
    "        -h,--help                           Display this help.\n"
    "        -i,--info <file>                    Ember version info file.\n"
    "        -o,--output <file>                  The packaged ember file with version info.\n"
    "        -u,--ember <file>                   Original ember file.\n"
    "        -v,--version                        Display version.\n"
    "Example:\n"
    "    " ZX_EMBERWRAP_NAME " --info ember.version --ember ember.ember --output ember.bin\n";
// Last line of the output of a failing run. The expected texts append it to the message, so a test
// also checks that nothing is printed after it.
const QByteArray kResultError = "Result = ERROR\n";
// What init() puts into out.bin before each test. Finding these bytes again afterwards shows that
// a run left an existing output alone.
const QByteArray kOldOutput = "previous package";
const QByteArray kOutputMissing = "ERROR: please set the output file using the \"--output(-o)\" parameter.\n";
const QByteArray kInfoOptionMissing =
    "ERROR: please set the ember version info file using the \"--info(-i)\" parameter.\n";
const QByteArray kEmberOptionMissing =
    "ERROR: please set the original ember file using the \"--ember(-u)\" parameter.\n";

// How a shell line starts emberwrap, "$1": a Windows build through its
// runner, its CR LF line ends read as LF.
#if defined(ZX_TOOLS_RUNNER)
const QString kExec = QStringLiteral("exec \"" ZX_TOOLS_RUNNER "\" \"$1\"");
#else
// The shell replaces itself with emberwrap, so limits and ignored signals set earlier on the line
// carry over to it and its exit status is the shell's. The text must begin with "exec " in both
// variants: closedStdoutCannotLeakIntoThePackage() cuts those five characters off to put another
// command in front.
const QString kExec = QStringLiteral("exec \"$1\"");
#endif

ProcessResult runEmberwrapShell(const QString &qsScript, const QStringList &qslArgs)
{
    ProcessResult r = runShell(qsScript, qslArgs);
#if defined(ZX_TOOLS_RUNNER)
    // The expected texts hold bare LF, so both streams are brought to that form before any test
    // compares them.
    r.out.replace("\r\n", "\n");
    r.err.replace("\r\n", "\n");
#endif
    return r;
}

QByteArray sampleInfo()
{
    // Four leading bytes and 16 of text make 20. The length is passed explicitly because the text
    // ends in three NUL bytes, 13 + 3 = 16; without it QByteArray would stop at the first NUL and
    // the sample would be 17 bytes long.
    return QByteArray::fromHex("63185A0B") + QByteArray("version 1.2.3\0\0\0", 16);
}

QByteArray sampleEmber(int size = 1000)
{
    // Byte i is the low eight bits of i * 13 + (i >> 7): byte 1 is 13 and byte 20 is 260 - 256 =
    // 4. The second term makes neighbouring runs of 256 bytes differ, byte 0 being 0 but byte 256
    // being 2, so a block that lands 256 bytes away from its place does not go unnoticed. The
    // content depends on the size and index alone, which lets a test rebuild the expected bytes
    // instead of keeping them.
    QByteArray qba(size, '\0');
    for (int i = 0; i < size; ++i)
        qba[i] = char(i * 13 + (i >> 7));
    return qba;
}

// Every file and folder under root, with each file's bytes: what a run may
// not change.
QMap<QString, QByteArray> treeOf(const QString &qsRoot)
{
    // A map sorts by path, so two trees taken at different times compare equal whatever order the
    // iterator delivers. Hidden and system entries are included, because a leftover temporary file
    // could be one.
    QMap<QString, QByteArray> qmTree;
    QDirIterator it(qsRoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString qsPath = it.next();
        QFile file(qsPath);
        // The folder test comes first, since a folder cannot be opened as a file and would
        // otherwise be recorded as unreadable. The markers keep such entries in the comparison
        // instead of dropping them.
        qmTree.insert(qsPath, it.fileInfo().isDir()            ? QByteArray("<folder>")
                              : file.open(QIODevice::ReadOnly) ? file.readAll()
                                                               : QByteArray("<unreadable>"));
    }
    return qmTree;
}

// The signal mask of each thread of process pid, by thread id, from
// /proc/<pid>/task/<tid>/status (SigBlk).
QMap<QString, quint64> blockedSignalsByThread(qint64 i64Pid)
{
    // A thread may end between the listing and the opening of its status file, so the result can
    // lack an entry. Callers have to check that the threads they rely on are there.
    QMap<QString, quint64> qmBlocked;
    const QString qsTasks = QStringLiteral("/proc/%1/task").arg(i64Pid);
    for (const QString &qsTid : QDir(qsTasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(qsTasks + "/" + qsTid + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue; // the thread has just ended
        // The mask is hexadecimal after the seven characters of "SigBlk:", and signal n is bit n -
        // 1. With only SIGTERM (15) blocked the line ends in 4000, which is 1 << 14.
        for (const QByteArray &qbaLine : status.readAll().split('\n')) {
            if (qbaLine.startsWith("SigBlk:"))
                qmBlocked.insert(qsTid, qbaLine.mid(7).trimmed().toULongLong(nullptr, 16));
        }
    }
    return qmBlocked;
}

// Whether process pid has the file at path open.
bool hasOpen(qint64 i64Pid, const QString &qsPath)
{
    const QString qsFds = QStringLiteral("/proc/%1/fd").arg(i64Pid);
    // Each entry is a symbolic link from a descriptor number to what it refers to. QDir::System is
    // the filter under which Qt lists FIFOs on Unix, and a FIFO is what the tests look for here.
    // The path has to be absolute, as the link target is.
    for (const QString &qsFd : QDir(qsFds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(qsFds + "/" + qsFd) == qsPath)
            return true;
    }
    return false;
}

// A FIFO made at path and held open for reading and writing: it opens at
// once, and the test is its writer until close(). Unlinked when it goes.
class HeldFifo
{
public:
    // Opening for both reading and writing does not wait for a peer on Linux. O_CLOEXEC keeps the
    // descriptor out of the emberwrap process started later: if the child inherited this write
    // end, it would hold its own input open and would not see the end of file after close(). When
    // either call fails fd stays -1, which isOpen() reports.
    explicit HeldFifo(const QString &qsPath) : qbaPath(QFile::encodeName(qsPath))
    {
        if (::mkfifo(qbaPath.constData(), 0600) == 0)
            fd = ::open(qbaPath.constData(), O_RDWR | O_CLOEXEC);
    }
    ~HeldFifo()
    {
        close();
        ::unlink(qbaPath.constData());
    }
    bool isOpen() const { return fd >= 0; }
    // The tests send 20 or 1000 bytes, which fit in an empty pipe's buffer, so the call returns at
    // once even before emberwrap reads. The result is passed on for the caller to compare with the
    // full size.
    ssize_t write(const QByteArray &qba) { return ::write(fd, qba.constData(), size_t(qba.size())); }
    // Closing drops the last write end, which is what gives the reader its end of file. Resetting
    // fd makes a second call do nothing, so a test may close early and still leave the cleanup
    // guard and the destructor to call it again.
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    QByteArray qbaPath;
    int fd = -1;
};

} // namespace

// Drives the real program in one folder shared by all tests. Qt Test calls initTestCase() once,
// then init() before every test function and every data row, and a slot ending in _data fills the
// table for the slot of the same name. The input files stay for the whole run and must not be
// changed by a test; out.bin is fresh each time. Some tests leave packages behind, so checks for
// stray files compare the folder before and after a run, not with a fixed list.
class TestEmberwrap : public QObject
{
    Q_OBJECT

    TestFolder tmp;

    // The test folder is the working directory, so tests pass bare names and the messages quote
    // them the same way on every machine. LC_ALL overrides LANG and the other locale variables,
    // which makes the result independent of the locale the tests are started under.
    ProcessResult emberwrap(const QStringList &qslArgs, const QString &qsLang = "C.UTF-8")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", qsLang);
        env.insert("LANG", qsLang);
        return runProgram(EMBERWRAP_PATH, qslArgs, tmp.path(), env);
    }

    // Expects exactly two entries, the version info first and the ember image second, each giving
    // back its input without padding. The Qt Test macros return from this helper only: after a
    // failure the calling test goes on, though it is recorded as failed. The size check returns
    // before the entries are indexed, so a package with fewer of them is reported, not read out of
    // range.
    void verifyPackage(const QByteArray &file, const QByteArray &info, const QByteArray &ember)
    {
        test_decoder::Package pkg;
        QString qsProblem;
        QVERIFY2(test_decoder::decode(file, ZX_PACKAGE_HEADER_KEY, pkg, qsProblem), qPrintable(qsProblem));
        QCOMPARE(pkg.entries.size(), 2);
        QCOMPARE(file.mid(int(pkg.entries[0].offset), int(pkg.entries[0].length)), info);
        QCOMPARE(file.mid(int(pkg.entries[1].offset), int(pkg.entries[1].length)), ember);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        tmp.put("info.bin", sampleInfo());
        tmp.put("ember.bin", sampleEmber());
        tmp.put("empty.bin", QByteArray());
        // The first 15 bytes of a version info that is otherwise accepted, so its length alone
        // sets it apart.
        tmp.put("short.bin", sampleInfo().left(15));
        // As long as sampleInfo(), 4 + 16 = 20 bytes, but starting with 62 where the sample has
        // 63. The refusal expected for it therefore cannot come from the length.
        tmp.put("old.bin", QByteArray::fromHex("62185A0B") + QByteArray(16, '\0'));
        QVERIFY(QDir(tmp.path()).mkdir("folder"));
    }

    // Runs before each data row too, so a row that wrote a package to out.bin cannot affect the
    // next one.
    void init() { tmp.put("out.bin", kOldOutput); }

    // Every row of the exit-code table. Failing rows also check that the
    // existing output file is left exactly as it was.
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("out");
        // A process status keeps the low eight bits of the exit code, so negative codes appear
        // here as large numbers: -1 is 255, -4 is 252, -5 is 251 and -6 is 250.
        QTest::addColumn<int>("status");

        // Inputs that make a valid package. In a row that uses them, whatever else stands on its
        // command line must be the cause of the result.
        const QStringList good = {"-i", "info.bin", "-u", "ember.bin"};
        QTest::newRow("no arguments") << QStringList() << kHelp + kResultError << 1;
        // The output option and --version are both overruled. As out.bin is named here, the check
        // of its content also shows that asking for help writes nothing.
        QTest::newRow("--help beats everything")
            << QStringList{"-o", "out.bin", "--version", "--help"} << kHelp << 0;
        QTest::newRow("-h") << QStringList{"-h"} << kHelp << 0;
        QTest::newRow("-?") << QStringList{"-?", "x"} << kHelp << 0;
        QTest::newRow("-v") << QStringList{"-v"} << QByteArray("1.0.1\n") << 0;
        QTest::newRow("--version with paths")
            << QStringList{"--version"} + good << QByteArray("1.0.1\n") << 0;
        QTest::newRow("only unknown options") << QStringList{"-x"} << kOutputMissing + kResultError << 1;
        // The word after -o is -i, an option and not a value, so the output counts as not set.
        QTest::newRow("output without value")
            << QStringList{"-o"} + good << kOutputMissing + kResultError << 1;
        // Two values are treated like none: the output is reported as missing, and neither a.bin
        // nor b.bin is picked.
        QTest::newRow("output with two values")
            << QStringList{"-o", "a.bin", "b.bin"} + good << kOutputMissing + kResultError << 1;
        QTest::newRow("info option missing")
            << QStringList{"-o", "out.bin", "-u", "ember.bin"} << kInfoOptionMissing + kResultError << 1;
        // The ember option is missing as well. Status 8 instead of 1 fixes the order of the
        // checks: the version info file is examined before the absence of the ember option is
        // reported.
        QTest::newRow("info file missing")
            << QStringList{"-o", "out.bin", "-i", "nope.bin"}
            << QByteArray("ERROR: The ember version info file does not exist, file = nope.bin.\n")
                   + kResultError
            << 8;
        // A folder exists, so it passes the check for existence and is then reported as having no
        // content, with the status of an empty file.
        QTest::newRow("info is a directory")
            << QStringList{"-o", "out.bin", "--info", "folder"}
            << QByteArray("ERROR: The ember version info file content is empty, file = folder.\n")
                   + kResultError
            << 38;
        QTest::newRow("info file empty")
            << QStringList{"-o", "out.bin", "-i", "empty.bin"}
            << QByteArray("ERROR: The ember version info file content is empty, file = empty.bin.\n")
                   + kResultError
            << 38;
        QTest::newRow("ember option missing")
            << QStringList{"-o", "out.bin", "-i", "info.bin"} << kEmberOptionMissing + kResultError << 1;
        QTest::newRow("ember file missing")
            << QStringList{"-o", "out.bin", "-i", "info.bin", "--ember", "nope.bin"}
            << QByteArray("ERROR: The original ember file does not exist, file = nope.bin.\n") + kResultError
            << 8;
        QTest::newRow("ember file empty")
            << QStringList{"-o", "out.bin", "-i", "info.bin", "-u", "empty.bin"}
            << QByteArray("ERROR: The original ember file content is empty, file = empty.bin.\n")
                   + kResultError
            << 38;
        // Both files can be read here, and it is the content of the version info that is refused.
        // Such a failure has no message of its own, just an empty line before the result.
        QTest::newRow("version info of 15 bytes")
            << QStringList{"-o", "out.bin", "-i", "short.bin", "-u", "ember.bin"} << "\n" + kResultError
            << 255;
        QTest::newRow("version info value too low")
            << QStringList{"-o", "out.bin", "-i", "old.bin", "-u", "ember.bin"} << "\n" + kResultError << 255;
        QTest::newRow("empty output path")
            << QStringList{"-o", ""} + good << QByteArray("No file name specified\n") + kResultError << 250;
        // /dev/full opens normally and fails each write for lack of space, which leads to the
        // write error and not the open error. The length is that of the whole package: 96 + 32 +
        // 1024 = 1152 bytes for the 20-byte and 1000-byte samples.
        QTest::newRow("device refuses the write")
            << QStringList{"-o", "/dev/full"} + good
            << QByteArray("ERROR: Failed to write data to file(/dev/full), bytes of written=-1, length of "
                          "data=1152\n")
                   + kResultError
            << 252;
    }

    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, out);
        QFETCH(int, status);
        const ProcessResult r = emberwrap(args);
        // False when the run did not come to its end, for instance on a timeout; the output and
        // status compared below mean something only after this check.
        QVERIFY(r.finished);
        QCOMPARE(r.out, out);
        // Error messages go to standard output, so standard error has to stay empty even in the
        // failing rows.
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, status);
        // Holds for the succeeding rows too, since those only print the help or the version.
        QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
    }

    void packageWritten()
    {
        const ProcessResult r =
            emberwrap({"--info", "info.bin", "--ember", "ember.bin", "--output", "out.bin"});
        QCOMPARE(r.out, QByteArray("SUCCESS\n"));
        QCOMPARE(r.exitCode, 0);
        const QByteArray file = tmp.contentOf("out.bin");
        // The 20 bytes of version info take up 32 and the 1000 bytes of image 1024, with 96 bytes
        // besides. verifyPackage() then shows that the recorded lengths are those of the inputs,
        // not the padded ones.
        QCOMPARE(file.size(), 96 + 32 + 1024);
        verifyPackage(file, sampleInfo(), sampleEmber());
        QVERIFY(!QFile::exists(tmp.path("trace_log.txt"))); // tracing stays off
    }

    // Names outside ASCII, and outside any one ANSI code page, are written
    // under exactly that name.
    void outputNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ASCII") << "plain.bin";
        QTest::newRow("Latin, Greek") << QString::fromUtf8("\u03A9-\u00DF-\u00FC.bin");
        QTest::newRow("CJK") << QString::fromUtf8("\u5E93.bin");
    }

    void outputNames()
    {
        QFETCH(QString, name);
        // Taken before the run. Once the expected name is removed from the later list the two must
        // be equal, which catches a second file under a garbled name as well as a leftover
        // temporary one.
        const QStringList before = QDir(tmp.path()).entryList(QDir::Files);
        const ProcessResult r = emberwrap({"-i", "info.bin", "-u", "ember.bin", "-o", name});
        QCOMPARE(r.out, QByteArray("SUCCESS\n"));
        QCOMPARE(r.exitCode, 0);
        QStringList after = QDir(tmp.path()).entryList(QDir::Files);
        QVERIFY2(after.removeOne(name), qPrintable(after.join(' ')));
        QCOMPARE(after, before);
        verifyPackage(tmp.contentOf(name), sampleInfo(), sampleEmber());
        QFile::remove(tmp.path(name));
    }

    void chineseSystemPrintsTheSameEnglish()
    {
        const ProcessResult r =
            emberwrap({"-i", "info.bin", "-u", "ember.bin", "-o", "zh.bin"}, "zh_CN.UTF-8");
        QCOMPARE(r.out, QByteArray("SUCCESS\n"));
        QCOMPARE(emberwrap({"-x"}, "zh_CN.UTF-8").out, kOutputMissing + kResultError);
        // The comma expression first runs emberwrap to create en.bin and then yields its content;
        // the outer parentheses keep the macro from splitting it into several arguments. Comparing
        // two separate runs also requires that a package depends on its inputs alone, not on the
        // time or on anything random.
        QCOMPARE(tmp.contentOf("zh.bin"),
                 (emberwrap({"-i", "info.bin", "-u", "ember.bin", "-o", "en.bin"}), tmp.contentOf("en.bin")));
    }

    void optionPrecedence_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("untouched");
        QTest::newRow("--output over -o")
            << QStringList{"--output", "long.bin", "-o", "short.bin"} << "long.bin"
            << "short.bin";
        // The word after --output is another option, so --output is left without a value and the
        // short form takes over.
        QTest::newRow("-o when --output has no value")
            << QStringList{"--output", "-o", "short.bin"} << "short.bin"
            << "long.bin";
        QTest::newRow("-o when --output has two values")
            << QStringList{"--output", "a", "b", "-o", "short.bin"} << "short.bin"
            << "long.bin";
    }

    void optionPrecedence()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, written);
        QFETCH(QString, untouched);
        // Rows share the folder: the first one writes long.bin, which the second expects not to
        // exist. Both names are cleared so that each row sees only its own result.
        QFile::remove(tmp.path("long.bin"));
        QFile::remove(tmp.path("short.bin"));
        const ProcessResult r = emberwrap(args + QStringList{"-i", "info.bin", "-u", "ember.bin"});
        QCOMPARE(r.exitCode, 0);
        verifyPackage(tmp.contentOf(written), sampleInfo(), sampleEmber());
        QVERIFY(!QFile::exists(tmp.path(untouched)));
    }

    void outputMayNameAnInput()
    {
        // 77 bytes instead of the 1000 of ember.bin, so the image found in the package can only
        // have come from self.bin. The run has to keep the old content usable until the package is
        // built, although it replaces the very file it came from.
        tmp.put("self.bin", sampleEmber(77));
        const ProcessResult r = emberwrap({"-i", "info.bin", "-u", "self.bin", "-o", "self.bin"});
        QCOMPARE(r.exitCode, 0);
        verifyPackage(tmp.contentOf("self.bin"), sampleInfo(), sampleEmber(77));
    }

    void outputFolderMissing()
    {
        const ProcessResult r = emberwrap({"-i", "info.bin", "-u", "ember.bin", "-o", "no/such/out.bin"});
        QCOMPARE(r.exitCode, 250);
        // The wording of the reason is not fixed here, only its shape. kResultError is 15 bytes,
        // so more than 16 in total means that real text stands before the result and not just an
        // empty line. The last check separates a failed open (250) from a failed write (252).
        QVERIFY(r.out.endsWith("\n" + kResultError));
        QVERIFY(r.out.size() > 1 + kResultError.size());
        QVERIFY(!r.out.startsWith("ERROR: Failed"));
    }

    // A regular file whose write fails half way (file-size limit): the old
    // output stays, and no temporary file is left beside it.
    void failedWriteKeepsExistingOutput()
    {
        tmp.put("big.bin", sampleEmber(64 * 1024));
        const QStringList before = QDir(tmp.path()).entryList(QDir::Files);
        // The limit is 8 blocks, at most 8 KiB depending on the shell's block size, far below a
        // package holding 64 KiB. Going past it normally kills the process with SIGXFSZ. The trap
        // makes the shell ignore that signal, and an ignored signal stays ignored across exec, so
        // emberwrap sees a failed write instead.
        const ProcessResult r = runEmberwrapShell("trap '' XFSZ; ulimit -f 8; cd \"$2\" && " + kExec
                                                      + " -i info.bin -u big.bin -o out.bin",
                                                  {EMBERWRAP_PATH, tmp.path()});
        QCOMPARE(r.exitCode, 252);
        QVERIFY2(r.out.startsWith("ERROR: Failed to write data to file("), r.out.constData());
        QVERIFY(r.out.endsWith(kResultError));
        QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), before);
    }

    void closedStdoutCannotLeakIntoThePackage()
    {
        // With descriptor 1 closed, the next file a process opens may be given that number, and a
        // SUCCESS printed afterwards would land in the package. setsid runs emberwrap in a new
        // session, without a controlling terminal, and -w makes it wait and hand back the exit
        // status.
        const ProcessResult r = runEmberwrapShell("cd \"$2\" && setsid -w " + kExec.mid(5)
                                                      + " -i info.bin -u ember.bin -o fd.bin >&-",
                                                  {EMBERWRAP_PATH, tmp.path()});
        QCOMPARE(r.exitCode, 0);
        verifyPackage(tmp.contentOf("fd.bin"), sampleInfo(), sampleEmber());
    }

    // A path whose bytes are not UTF-8 (as Qt decodes arguments, whatever
    // the locale) would reach another file once decoded: it is refused
    // before any file is touched. A value the command does not use is no
    // reason to refuse, not even one that decodes to the same text as the
    // path it uses.
    void undecodablePathsAreRefused_data()
    {
        // Shell text and not a list, because the $'...' quoting can produce the raw byte FF, which
        // a QString has no way to hold.
        QTest::addColumn<QString>("args");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("created"); // the name of the package made, if not out.bin
        const QByteArray refused =
            "ERROR: The path \"%1\" is not valid UTF-8: emberwrap decodes its arguments as UTF-8.\n"
            + kResultError;
        // The byte FF is no UTF-8, so the message shows the replacement character U+FFFD in its
        // place, encoded as EF BF BD.
        QTest::newRow("output") << "-i info.bin -u ember.bin -o $'out\\xff.bin'"
                                << QByteArray(refused).replace("%1", "out\xEF\xBF\xBD.bin") << 1
                                << QByteArray();
        QTest::newRow("version-info file")
            << "-o out.bin -u ember.bin --info $'in\\xff.bin'"
            << QByteArray(refused).replace("%1", "in\xEF\xBF\xBD.bin") << 1 << QByteArray();
        // The missing nope.bin alone would give status 8. Status 1 shows that the paths are
        // checked before any input is looked up.
        QTest::newRow("ember file, after a missing info file")
            << "-o out.bin -i nope.bin -u $'in\\xff.bin'"
            << QByteArray(refused).replace("%1", "in\xEF\xBF\xBD.bin") << 1 << QByteArray();
        // The undecodable value of -o is not used because --output takes precedence, so it must
        // not stop the run.
        QTest::newRow("unused values")
            << "-i info.bin -u ember.bin --output out.bin -x $'in\\xff.bin' -o $'out\\xff.bin'"
            << QByteArray("SUCCESS\n") << 0 << QByteArray();
        // The output name really contains U+FFFD in valid UTF-8, and the stray value decodes to
        // the same text from different bytes. A check that compared decoded text would refuse the
        // wrong one.
        QTest::newRow("unused value that decodes to the output's text")
            << "-i info.bin -u ember.bin -o $'out\\xef\\xbf\\xbd.bin' -x $'out\\xff.bin'"
            << QByteArray("SUCCESS\n") << 0 << QByteArray("out\xEF\xBF\xBD.bin");
    }

    void undecodablePathsAreRefused()
    {
        SKIP_FOR_WINDOWS_TOOLS(
            "wine hands a Windows program its arguments as UTF-16, decoded from these bytes");
        QFETCH(QString, args);
        QFETCH(QByteArray, out);
        QFETCH(int, status);
        QFETCH(QByteArray, created);
        const auto removeCreated = qScopeGuard([&] {
            if (!created.isEmpty())
                ::unlink((QFile::encodeName(tmp.path()) + "/" + created).constData());
        });
        // The file the raw bytes name exists: it must not be read either.
        const QByteArray qbaRaw = QFile::encodeName(tmp.path()) + "/in\xff.bin";
        const auto removeRaw = qScopeGuard([&] { ::unlink(qbaRaw.constData()); });
        QFile raw;
        QVERIFY(raw.open(fdopen(::open(qbaRaw.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644), "w"),
                         QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        raw.write(sampleInfo());
        raw.close();
        const QStringList before = QDir(tmp.path()).entryList(QDir::Files);
        const ProcessResult r =
            runEmberwrapShell("cd \"$2\" && " + kExec + " " + args, {EMBERWRAP_PATH, tmp.path()});
        QCOMPARE(r.out, out);
        QCOMPARE(r.exitCode, status);
        QStringList after = QDir(tmp.path()).entryList(QDir::Files);
        if (!created.isEmpty()) {
            QVERIFY(after.removeOne(QString::fromUtf8(created)));
            verifyPackage(tmp.contentOf(QString::fromUtf8(created)), sampleInfo(), sampleEmber());
        }
        QCOMPARE(after, before);
        // Only the row that succeeds with out.bin as its output may change that file. A refused
        // run, or one that wrote under another name, has to leave it as init() made it.
        if (status != 0 || !created.isEmpty())
            QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
    }

    // The parser trims every value; a path whose ends it would change names
    // another file (out.bin for "out.bin ", an absolute path for a relative
    // one into a folder named " "). Such a path is refused, naming the
    // option as given, before any file is read or written: nothing under the
    // test's folder changes, the file the trimmed path names least of all.
    // Blanks inside a path, and values the command does not use, are no
    // reason.
    void trimmedPathsAreRefused_data()
    {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("created"); // the package made, if any
        const QByteArray refused =
            "ERROR: The path of the \"%1\" parameter begins or ends with white space or "
            "a line break; emberwrap uses paths exactly as given.\n"
            + kResultError;
        // The message quotes the option in the form the command line used, short or long, so each
        // row names its own. The copy is needed because replace() changes the array it is called
        // on.
        auto refusedFor = [&](const char *pszKey) { return QByteArray(refused).replace("%1", pszKey); };
        QTest::newRow("output, trailing blank")
            << "-i info.bin -u ember.bin -o 'out.bin '" << refusedFor("-o") << 1 << QString();
        QTest::newRow("output, CR of a CRLF script")
            << "-i info.bin -u ember.bin --output $'crlf\\r'" << refusedFor("--output") << 1 << QString();
        // The shell expands $PWD after changing into the test folder. As given, the path is
        // relative because it starts with a blank; once trimmed it would be the absolute path of
        // the victim file.
        QTest::newRow("output, relative into a folder named blank")
            << "-i info.bin -u ember.bin --output \" $PWD/victim\"" << refusedFor("--output") << 1
            << QString();
        QTest::newRow("version-info file, leading tab")
            << "-o out.bin -u ember.bin -i $'\\tinfo.bin'" << refusedFor("-i") << 1 << QString();
        QTest::newRow("ember file, trailing LF")
            << "-o out.bin -i info.bin --ember $'ember.bin\\n'" << refusedFor("--ember") << 1 << QString();
        // C2 A0 is U+00A0 in UTF-8. Qt counts it as white space when trimming, so testing for
        // ASCII blanks alone would miss it.
        QTest::newRow("ember file, trailing no-break space")
            << "-o out.bin -i info.bin -u $'ember.bin\\xc2\\xa0'" << refusedFor("-u") << 1 << QString();
        // No version info option is given here, but the refusal of the output path comes before
        // that complaint.
        QTest::newRow("before a missing option")
            << "-o 'out.bin ' -u ember.bin" << refusedFor("-o") << 1 << QString();
        QTest::newRow("blanks inside, and in unused values")
            << "-i info.bin -u ember.bin --output 'my out.bin' -o 'unused ' -x ' stray ' -v2 $'\\r'"
            << QByteArray("SUCCESS\n") << 0 << QString("my out.bin");
    }

    void trimmedPathsAreRefused()
    {
        QFETCH(QString, args);
        QFETCH(QByteArray, out);
        QFETCH(int, status);
        QFETCH(QString, created);
        // The file that " $PWD/victim" names once trimmed, and the folders
        // that make the path as given lead somewhere.
        const QByteArray qbaVictim = "the victim's own bytes";
        tmp.put("victim", qbaVictim);
        // In a test folder /tmp/t this creates "/tmp/t/ /tmp/t", so the path as given leads to
        // "/tmp/t/ /tmp/t/victim". Without these folders a run that did use the untrimmed path
        // would fail for want of a folder, and the row would not tell the two cases apart.
        QVERIFY(QDir().mkpath(tmp.path(" ") + tmp.path()));
        const auto cleanUp = qScopeGuard([&] {
            QDir(tmp.path(" ")).removeRecursively();
            QFile::remove(tmp.path("victim"));
            if (!created.isEmpty())
                QFile::remove(tmp.path(created));
        });
        const QMap<QString, QByteArray> qmBefore = treeOf(tmp.path());
        const ProcessResult r =
            runEmberwrapShell("cd \"$2\" && " + kExec + " " + args, {EMBERWRAP_PATH, tmp.path()});
        QCOMPARE(r.out, out);
        QCOMPARE(r.exitCode, status);
        QMap<QString, QByteArray> qmAfter = treeOf(tmp.path());
        // take() hands over the new package and drops it from the map, which leaves just what
        // should equal the earlier tree. The names are compared before the contents, so a stray or
        // missing file is reported as such.
        if (!created.isEmpty()) {
            verifyPackage(qmAfter.take(tmp.path(created)), sampleInfo(), sampleEmber());
        }
        QCOMPARE(qmAfter.keys(), qmBefore.keys());
        QCOMPARE(qmAfter, qmBefore);
        QCOMPARE(tmp.contentOf("victim"), qbaVictim);
    }

    // On Windows the arguments are UTF-16: a path with a lone surrogate names
    // no file, and is refused as a path that is not UTF-8 is on Linux.
    void loneSurrogatePathsAreRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("status");
        const QByteArray refused =
            "ERROR: The path \"%1\" is not valid UTF-16: emberwrap decodes its arguments as UTF-16.\n"
            + kResultError;
        // The surrogate is spelled out as <D800> in the row, and the arguments reach emberwrap
        // through the probe program. The expected message has a question mark in its place, as a
        // lone surrogate has no encoding to print.
        QTest::newRow("output") << QStringList{"-i", "info.bin", "-u", "ember.bin", "-o", "out<D800>.bin"}
                                << QByteArray(refused).replace("%1", "out?.bin") << 1;
        QTest::newRow("version-info file")
            << QStringList{"-o", "out.bin", "-u", "ember.bin", "--info", "in<D800>.bin"}
            << QByteArray(refused).replace("%1", "in?.bin") << 1;
        QTest::newRow("ember file") << QStringList{"-o", "out.bin", "-i", "info.bin", "-u", "em<D800>.bin"}
                                    << QByteArray(refused).replace("%1", "em?.bin") << 1;
        QTest::newRow("unused value")
            << QStringList{"-i", "info.bin", "-u", "ember.bin", "-o", "out.bin", "-x", "<D800>"}
            << QByteArray("SUCCESS\n") << 0;
    }

    void loneSurrogatePathsAreRefused()
    {
#if !defined(ZX_WINDOWS_TOOLS)
        QSKIP("Windows only: no Linux argument is UTF-16");
#else
        QFETCH(QStringList, args);
        QFETCH(QByteArray, out);
        QFETCH(int, status);
        const QStringList before = QDir(tmp.path()).entryList(QDir::Files);
        // Wine maps drive Z: to the root of the Unix file system by default, so /a/b.exe becomes
        // Z:\a\b.exe.
        QString qsProgram = QStringLiteral("Z:") + QStringLiteral(EMBERWRAP_PATH);
        qsProgram.replace('/', '\\');
        const ProcessResult r = runProgram(WIN_PROBE_PATH, QStringList{"run", qsProgram} + args, tmp.path());
        QCOMPARE(r.out, out);
        QCOMPARE(r.exitCode, status);
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), before);
        if (status != 0)
            QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
#endif
    }

    // Inputs that yield more than the size limit (a device that never ends)
    // or more than memory holds end with -5, never with an abort.
    void endlessInputStopsAtTheLimit()
    {
        SKIP_FOR_WINDOWS_TOOLS("/dev/zero, and the peak memory of a child as its parent sees it");
        // The peak memory of a child, as its parent's resource use tells it.
        const QString qsMeasure =
            "import resource, subprocess, sys\n"
            "r = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE)\n"
            "sys.stdout.buffer.write(r.stdout)\n"
            "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n";
        auto peakOf = [&](const QString &qsEmber, QByteArray &qbaOut) {
            const ProcessResult r = runProgram(
                "python3",
                {"-c", qsMeasure, EMBERWRAP_PATH, "-i", "info.bin", "-u", qsEmber, "-o", "out.bin"},
                tmp.path());
            // Splits the added line back off. For "A\n0 5\n" the status is 0 and the peak 5. The
            // search for the newline starts before the final one, finds the one after A and keeps
            // "A\n". A child that printed nothing gives -1 + 1 = 0, an empty text.
            const QList<QByteArray> qlLast = r.out.trimmed().split('\n').last().split(' ');
            qbaOut = r.out.left(r.out.lastIndexOf('\n', r.out.size() - 2) + 1);
            return qMakePair(qlLast.first().toInt(), qlLast.last().toLongLong());
        };
        QByteArray qbaOut;
        // A run with the 1000-byte image measures what the program needs apart from its input. It
        // overwrites out.bin, which is why the old content is put back before the second run.
        const auto small = peakOf("ember.bin", qbaOut);
        QCOMPARE(small.first, 0);
        tmp.put("out.bin", kOldOutput);
        const auto endless = peakOf("/dev/zero", qbaOut);
        QCOMPARE(endless.first, 251);
        // 2147418113 is one more than the limit: reading a single byte past it is enough to know
        // that the input is too large, without finding its end.
        QCOMPARE(qbaOut, QByteArray("ERROR: File(/dev/zero) is too large to read, bytes read=2147418113, "
                                    "limit=2147418112\n")
                             + kResultError);
        QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
        SKIP_IF_SANITIZED();
        // The limit's worth of bytes, plus what a small run needs, plus a few MiB.
        const qint64 i64LimitKiB = 0x7FFF0000 / 1024;
        QVERIFY2(endless.second <= i64LimitKiB + small.second + 4096,
                 qPrintable(QString("peak %1 KiB, small run %2 KiB").arg(endless.second).arg(small.second)));
    }

    void outOfMemoryIsMinusFive_data()
    {
        QTest::addColumn<QString>("ember");
        QTest::addColumn<QString>("limitKiB");
        QTest::addColumn<QByteArray>("out");
        // 1500000 KiB is less than the 2097088 KiB of the size limit, so memory runs out before
        // the limit can stop the reading.
        QTest::newRow("reading a device that never ends")
            << "/dev/zero"
            << "1500000"
            << QByteArray("ERROR: Not enough memory to read file(/dev/zero), limit=2147418112\n");
        // The image takes 614400 KiB, which fits under 1100000 KiB once but not twice. The input
        // can therefore be taken in, and it is the package beside it that fails. Its size is
        // 629145600 + 96 + 32 = 629145728 bytes.
        QTest::newRow("building the package of a 600 MiB image")
            << "large.bin"
            << "1100000" << QByteArray("ERROR: Not enough memory for a package of 629145728 bytes.\n");
    }

    void outOfMemoryIsMinusFive()
    {
        QFETCH(QString, ember);
        QFETCH(QString, limitKiB);
        QFETCH(QByteArray, out);
        SKIP_IF_SANITIZED();
        SKIP_FOR_WINDOWS_TOOLS("ulimit -v stops wine itself, which reserves its address space first");
        // Sparse, so the 600 MiB take up next to no disk space. It is removed right after the run
        // and before the comparisons, because a failing one returns at once.
        tmp.putSparse("large.bin", qint64(600) << 20);
        const ProcessResult r =
            runEmberwrapShell("ulimit -v \"$3\"; cd \"$2\" && " + kExec + " -i info.bin -u \"$4\" -o out.bin",
                              {EMBERWRAP_PATH, tmp.path(), limitKiB, ember});
        QFile::remove(tmp.path("large.bin"));
        QCOMPARE(r.out, out + kResultError);
        QCOMPARE(r.exitCode, 251);
        QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
    }

    // A FIFO that no program has open for writing is refused at once: a
    // blocking open would wait for a writer for ever (the run is bounded by
    // runProgram's timeout, so a regression fails instead of hanging).
    void fifoWithoutWriterIsRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("version-info file")
            << QStringList{"-o", "out.bin", "-i", "lonely.fifo", "-u", "ember.bin"}
            << QByteArray("ERROR: The ember version info file is a FIFO that no program writes to, file = "
                          "lonely.fifo.\n");
        QTest::newRow("ember file")
            << QStringList{"-o", "out.bin", "-i", "info.bin", "--ember", "lonely.fifo"}
            << QByteArray("ERROR: The original ember file is a FIFO that no program writes to, file = "
                          "lonely.fifo.\n");
    }

    void fifoWithoutWriterIsRefused()
    {
        SKIP_FOR_WINDOWS_TOOLS("Windows has no FIFOs in its file system");
        QFETCH(QStringList, args);
        QFETCH(QByteArray, out);
        const QByteArray qbaFifo = QFile::encodeName(tmp.path("lonely.fifo"));
        // Created but not opened by anyone, which is what sets this apart from HeldFifo, where the
        // test itself is the writer.
        QVERIFY(::mkfifo(qbaFifo.constData(), 0600) == 0);
        const auto removeFifo = qScopeGuard([&] { ::unlink(qbaFifo.constData()); });
        const ProcessResult r = emberwrap(args);
        QVERIFY(r.finished);
        QCOMPARE(r.out, out + kResultError);
        QCOMPARE(r.exitCode, 38);
        QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
    }

    // A FIFO with a writer is read to its end, whether the writer had
    // written before emberwrap opened it or writes once it has. While
    // emberwrap waits for the bytes, its threads are there to be seen: the
    // main one, which writes the output, takes the cleanup signals; every
    // other one blocks them, so a signal sent to the process while a
    // temporary name is held never ends it by its default action.
    void fifoWithWriterIsRead_data()
    {
        QTest::addColumn<bool>("writeFirst");
        QTest::newRow("written before the open") << true;
        QTest::newRow("written once emberwrap has it open") << false;
    }

    void fifoWithWriterIsRead()
    {
        SKIP_FOR_WINDOWS_TOOLS("Windows has no FIFOs in its file system, nor /proc");
        QFETCH(bool, writeFirst);
        const QString qsFifo = tmp.path("held.fifo");
        HeldFifo fifo(qsFifo);
        QVERIFY(fifo.isOpen());
        QProcess process;
        // Declared after the process and the FIFO, so it runs before their destructors, also when
        // a check returns early. Closing the write end and killing the child keeps a failed test
        // from leaving emberwrap waiting.
        const auto cleanUp = qScopeGuard([&] {
            fifo.close();
            process.kill();
            process.waitForFinished();
            QFile::remove(tmp.path("fifo.bin"));
        });
        const QByteArray qbaInfo = sampleInfo();
        if (writeFirst)
            QCOMPARE(fifo.write(qbaInfo), ssize_t(qbaInfo.size()));
        process.setWorkingDirectory(tmp.path());
        process.start(EMBERWRAP_PATH, {"-i", "held.fifo", "-u", "ember.bin", "-o", "fifo.bin"});
        QVERIFY(process.waitForStarted());
        const qint64 i64Pid = process.processId();
        // Even when the bytes were written beforehand emberwrap cannot finish yet: the test still
        // holds the write end, so after 20 bytes there is no end of file. This holds the process
        // in place while its threads are examined.
        QTRY_VERIFY_WITH_TIMEOUT(hasOpen(i64Pid, qsFifo), 30000);

        const QMap<QString, quint64> qmBlocked = blockedSignalsByThread(i64Pid);
        const QString qsMain = QString::number(i64Pid);
        // On Linux the main thread's id equals the process id. At least one more thread is
        // required, since otherwise the claim about the other threads would pass without testing
        // anything.
        QVERIFY2(qmBlocked.contains(qsMain) && qmBlocked.size() > 1,
                 qPrintable(QStringList(qmBlocked.keys()).join(' ')));
        for (const int i32Signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM}) {
            const quint64 u64Bit = quint64(1) << (i32Signal - 1);
            // The two sides must agree for each thread: the bit is set in every thread but the
            // main one. For SIGTERM (15) the bit is 1 << 14.
            for (auto it = qmBlocked.cbegin(); it != qmBlocked.cend(); ++it)
                QVERIFY2(bool(it.value() & u64Bit) == (it.key() != qsMain),
                         qPrintable(QString("thread %1 of %2, signal %3, SigBlk %4")
                                        .arg(it.key(), qsMain)
                                        .arg(i32Signal)
                                        .arg(it.value(), 16, 16, QLatin1Char('0'))));
        }

        if (!writeFirst)
            QCOMPARE(fifo.write(qbaInfo), ssize_t(qbaInfo.size()));
        // Ends the input. Without it emberwrap would go on waiting and the wait below would time
        // out.
        fifo.close();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.readAllStandardOutput(), QByteArray("SUCCESS\n"));
        QCOMPARE(process.exitCode(), 0);
        verifyPackage(tmp.contentOf("fifo.bin"), qbaInfo, sampleEmber());
    }

    // An input that shrinks or grows between its size being taken and its
    // read or use (another program cutting or still writing it meanwhile) is
    // one that cannot be read: emberwrap refuses it as it refuses an
    // unreadable file, and writes no package of the bytes it got.
    void changedInputIsRefused_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<int>("sizeAfter");
        QTest::addColumn<QByteArray>("out");
        const QByteArray qbaInfoOut(
            "ERROR: The ember version info file content is empty, file = changing.bin.\n");
        const QByteArray qbaEmberOut(
            "ERROR: The original ember file content is empty, file = changing.bin.\n");
        const QByteArray qbaInfo = sampleInfo();
        const QByteArray qbaEmber = sampleEmber();
        // Halving and doubling turn the 20 bytes of version info into 10 or 40 and the 1000 bytes
        // of image into 500 or 2000. The file is never empty afterwards, so the message about
        // empty content stands for a refused read.
        QTest::newRow("version-info file shrinks")
            << "-i" << qbaInfo << QByteArray("ZX_SHIM_SHRINK_AT_READ") << qbaInfo.size() / 2 << qbaInfoOut;
        QTest::newRow("ember file shrinks")
            << "-u" << qbaEmber << QByteArray("ZX_SHIM_SHRINK_AT_READ") << qbaEmber.size() / 2 << qbaEmberOut;
        QTest::newRow("version-info file grows")
            << "-i" << qbaInfo << QByteArray("ZX_SHIM_GROW_AT_READ") << qbaInfo.size() * 2 << qbaInfoOut;
        QTest::newRow("ember file grows")
            << "-u" << qbaEmber << QByteArray("ZX_SHIM_GROW_AT_READ") << qbaEmber.size() * 2 << qbaEmberOut;
    }

    void changedInputIsRefused()
    {
        QFETCH(QString, option);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, fault);
        QFETCH(int, sizeAfter);
        QFETCH(QByteArray, out);
        SKIP_WITHOUT_SHIM();
        tmp.put("changing.bin", bytes);
        const auto removeInput = qScopeGuard([&] { QFile::remove(tmp.path("changing.bin")); });
        QStringList args = {"-i", "info.bin", "-u", "ember.bin", "-o", "out.bin"};
        // Replaces the value that follows the row's option: for -i, found at index 0, that is the
        // entry at index 1. The other input stays valid.
        args[args.indexOf(option) + 1] = "changing.bin";
        const QMap<QString, QByteArray> before = treeOf(tmp.path());
        QProcessEnvironment env = withFaults({QString::fromLatin1(fault + "=changing.bin")});
        env.insert("LC_ALL", "C.UTF-8");
        const ProcessResult r = runProgram(EMBERWRAP_PATH, args, tmp.path(), env);
        QVERIFY(r.finished);
        // Shows that the fault really took place. Without this check a shim that did nothing could
        // not be told from one whose change went unnoticed.
        QCOMPARE(QFileInfo(tmp.path("changing.bin")).size(), qint64(sizeAfter));
        QCOMPARE(r.out, out + kResultError);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 38);
        QMap<QString, QByteArray> after = treeOf(tmp.path());
        // The changed size is the fault's doing and not emberwrap's, so the original bytes are put
        // back into the map before the trees are compared. Any other difference, such as a
        // temporary file, still fails the test.
        after[tmp.path("changing.bin")] = bytes;
        QCOMPARE(after, before);
    }

    // A regular input is mapped, a pipe is read: the package is the same
    // bytes either way, small or of many huge-page blocks.
    void mappedAndReadInputsGiveOnePackage_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("1000 bytes") << 1000;
        QTest::newRow("64 KiB") << 64 * 1024;
        // 5242880 + 17 bytes, so the last block is only partly filled.
        QTest::newRow("5 MiB and 17 bytes") << (5 << 20) + 17;
    }

    void mappedAndReadInputsGiveOnePackage()
    {
        SKIP_FOR_WINDOWS_TOOLS("/dev/stdin");
        QFETCH(int, size);
        const QByteArray qbaEmber = sampleEmber(size);
        tmp.put("large.bin", qbaEmber);
        const auto removeInputs = qScopeGuard([&] {
            QFile::remove(tmp.path("large.bin"));
            QFile::remove(tmp.path("read.bin"));
        });
        const ProcessResult mapped = emberwrap({"-i", "info.bin", "-u", "large.bin", "-o", "out.bin"});
        QCOMPARE(mapped.out, QByteArray("SUCCESS\n"));
        // The same bytes arrive through standard input, which cannot be mapped like the regular
        // file. Once both packages are equal, decoding one of them covers both.
        const ProcessResult read = runProgramWithInput(
            EMBERWRAP_PATH, {"-i", "info.bin", "-u", "/dev/stdin", "-o", "read.bin"}, qbaEmber, tmp.path());
        QCOMPARE(read.out, QByteArray("SUCCESS\n"));
        QCOMPARE(read.exitCode, 0);
        const QByteArray qbaPackage = tmp.contentOf("out.bin");
        QCOMPARE(tmp.contentOf("read.bin"), qbaPackage);
        verifyPackage(qbaPackage, sampleInfo(), qbaEmber);
    }

    // A mapped input cut after it was mapped, while emberwrap waits for the
    // other one: its bytes are lost, whether touching them faults (whole
    // pages gone) or they read as zeros (part of the last page), and the run
    // ends as a failed read of that file does, the output left as it was.
    void inputCutWhileMappedIsRefused_data()
    {
        // The version info is 20 bytes, all in one page. Cut to 0, no page is left behind the
        // mapping and touching it raises SIGBUS. Cut to 10, the page remains and bytes 10 to 19
        // read as zeros, so the loss has to be noticed without a signal.
        QTest::addColumn<int>("cutTo");
        QTest::newRow("to nothing: a fault") << 0;
        QTest::newRow("within its page: no fault") << 10;
    }

    void inputCutWhileMappedIsRefused()
    {
        SKIP_FOR_WINDOWS_TOOLS("Windows lets no mapped file shrink, and has no FIFOs");
        QFETCH(int, cutTo);
        tmp.put("cut.bin", sampleInfo());
        const QString qsFifo = tmp.path("later.fifo");
        HeldFifo fifo(qsFifo);
        QVERIFY(fifo.isOpen());
        QProcess process;
        const auto cleanUp = qScopeGuard([&] {
            fifo.close();
            process.kill();
            process.waitForFinished();
            QFile::remove(tmp.path("cut.bin"));
        });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", "C.UTF-8");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(tmp.path());
        process.start(EMBERWRAP_PATH, {"-i", "cut.bin", "-u", "later.fifo", "-o", "out.bin"});
        QVERIFY(process.waitForStarted());
        // The version info is taken before the ember file is opened, so once the FIFO is open
        // cut.bin is already mapped. The cut must come after this wait and before the FIFO gets
        // its bytes, as emberwrap cannot finish in between.
        QTRY_VERIFY_WITH_TIMEOUT(hasOpen(process.processId(), qsFifo), 30000);
        QVERIFY(::truncate(QFile::encodeName(tmp.path("cut.bin")).constData(), cutTo) == 0);
        const QByteArray qbaEmber = sampleEmber();
        QCOMPARE(fifo.write(qbaEmber), ssize_t(qbaEmber.size()));
        fifo.close();
        QVERIFY(process.waitForFinished(30000));
        // A process killed by SIGBUS would be reported as a crash, so this shows that the fault
        // was turned into an ordinary error exit.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.readAllStandardOutput(),
                 "ERROR: The ember version info file content is empty, file = cut.bin.\n" + kResultError);
        QCOMPARE(process.readAllStandardError(), QByteArray());
        QCOMPARE(process.exitCode(), 38);
        QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
    }

    void inputTooLargeIsRefused()
    {
        // 3 << 30 is 3221225472, too large for an int, hence the qint64. It is above the limit of
        // 2147418112, and the message quotes the file size instead of a count of bytes read, so
        // the file is refused by its size.
        tmp.putSparse("huge.bin", qint64(3) << 30);
        const ProcessResult r = emberwrap({"-i", "info.bin", "-u", "huge.bin", "-o", "out.bin"});
        QCOMPARE(r.exitCode, 251);
        QVERIFY2(r.out.startsWith("ERROR: File(huge.bin) is too large to read, file size=3221225472"),
                 r.out.constData());
        QVERIFY(r.out.endsWith(kResultError));
        QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
        QFile::remove(tmp.path("huge.bin"));
    }
};

// Runs the tests without creating an application object; they rely on the blocking waits of
// QProcess and need no event loop of their own. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(TestEmberwrap)
#include "tst_emberwrap.moc"
