// SPDX-License-Identifier: Apache-2.0
// How the three programs write their outputs, as one table: each case runs
// every program in a fresh folder and checks the bytes that land, that links
// stay links, that mode, owner and other hard links are kept, and that no
// other file appears or changes. Then each program is killed mid-write.
// For a Windows build (ZX_WINDOWS_TOOLS) the .exe files run under wine: the
// rows that make sense there, and rows of Windows' own (attributes, paths in
// the \\?\ form, files in use, a file its ACL forbids writing).
#include "fault_shim.h"
#include "process_runner.h"
#include "test_folder.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

const QByteArray kOld = "old output";

#if defined(ZX_WINDOWS_TOOLS)
const bool kWindows = true;
#else
const bool kWindows = false;
#endif

#if defined(ZX_TOOLS_RUNNER)
#define ZX_TOOLS_RUNNER_OR_EMPTY ZX_TOOLS_RUNNER
#else
#define ZX_TOOLS_RUNNER_OR_EMPTY ""
#endif

// A folder of this machine as a Windows program under wine names it.
QString windowsPath(const QString &qsPath)
{
    return "Z:" + QString(qsPath).replace('/', '\\');
}

// The Windows helper (win_probe.exe) under the runner.
ProcessResult probe(const QStringList &args)
{
    return runProgram(WIN_PROBE_PATH, args);
}

struct Program {
    QString exe;
    std::function<QStringList(const QString &)> args;
    QByteArray stdoutText; // printed after a good run, with "ref.out" for the output's name
    // What a run that cannot create its output prints: stdout, then stderr.
    std::function<QPair<QByteArray, QByteArray>(const QString &, const QString &)> createFailure;
    int createFailureStatus;
    // What a run prints when the complete file cannot take the target's
    // place: stdout, then stderr; and its status.
    std::function<QPair<QByteArray, QByteArray>(const QString &, const QString &)> replaceFailure = nullptr;
    int replaceFailureStatus = 1;
};

QByteArray pattern(int size, int seed)
{
    QByteArray qba(size, '\0');
    uint32_t x = 0x9E3779B9u * uint32_t(seed + 1);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        qba[i] = char(x | 1);
    }
    return qba;
}

QByteArray sampleInfo()
{
    return QByteArray::fromHex("63185A0B") + QByteArray("version 1.2.3\0\0\0", 16);
}

// Every program's inputs, so any program can run in any folder.
void putInputs(const TestFolder &dir, int size)
{
    dir.put("bank.bin", pattern(qMin(size, 65535), 1));
    dir.put("in.bin", pattern(size, 2));
    dir.put("info.bin", sampleInfo());
    dir.put("ember.bin", pattern(size, 3));
}

// The programs of the build: emberwrap only when it is built.
QMap<QString, Program> builtOnly(QMap<QString, Program> table)
{
    table.remove(QString(EMBERWRAP_PATH).isEmpty() ? "emberwrap" : QString());
    return table;
}

const QMap<QString, Program> &programs()
{
    static const QMap<QString, Program> table = builtOnly({
        {"stitch",
         {STITCH_PATH,
          [](const QString &out) {
              return QStringList{"0x8000", "bank.bin", out};
          },
          QByteArray(),
          [](const QString &out, const QString &reason) {
              return qMakePair(
                  QByteArray(),
                  ("ERROR: open file :" + out + " failed\nlast C-API error = " + reason + "\n").toUtf8());
          },
          1,
          [](const QString &out, const QString &reason) {
              return qMakePair(
                  QByteArray(),
                  ("ERROR: replace file : " + out + " failed\nlast C-API error = " + reason + "\n").toUtf8());
          }}},
        {"squeezer",
         {SQUEEZER_PATH,
          [](const QString &out) { return QStringList{"in.bin", out, "0", "0x1000", "none", "0"}; },
          QByteArray(), // filled from a reference run
          [](const QString &out, const QString &reason) {
              return qMakePair(QByteArray(), (out + ": " + reason + "\n").toUtf8());
          },
          1,
          [](const QString &out, const QString &reason) {
              return qMakePair(QByteArray(), ("replace " + out + ": " + reason + "\n").toUtf8());
          }}},
        {"emberwrap",
         {EMBERWRAP_PATH,
          [](const QString &out) { return QStringList{"-i", "info.bin", "-u", "ember.bin", "-o", out}; },
          "SUCCESS\n",
          [](const QString &, const QString &reason) {
              return qMakePair((reason + "\nResult = ERROR\n").toUtf8(), QByteArray());
          },
          250,
          [](const QString &out, const QString &reason) {
              return qMakePair(
                  ("ERROR: Failed to commit data to file(" + out + "): " + reason + "\nResult = ERROR\n")
                      .toUtf8(),
                  QByteArray());
          },
          252}},
    });
    return table;
}

// A data table of one row per program of the build, named after it.
void oneRowPerProgram()
{
    QTest::addColumn<QString>("program");
    for (const QString &program : programs().keys())
        QTest::newRow(qPrintable(program)) << program;
}

enum class Stdout { Pipe, File, Closed };

// One case of the table: how the folder is set up, the output path given,
// what standard output is, and which file must receive the output (empty
// when the output cannot be created, for the reason given).
struct Case {
    std::function<void(const TestFolder &)> setup;
    QString output; // "<dir>" stands for the folder's Windows path
    Stdout stdoutIs;
    QString receives;
    QStringList sameFile; // other names of the receiving file
    QString reason;
    // Windows: the attributes the target has before the run and keeps.
    unsigned attributes = 0;
    // Windows: another program holds the target open with this share mode
    // while the program runs (-1: none).
    int heldShare = -1;
    bool failsAtReplace = false; // the failure comes when the complete file is put in place
};

// Rows whose set-up or check has no counterpart for a Windows program.
QString linuxOnly(const QString &name)
{
    static const QMap<QString, QString> reasons = {
        {"link to own stdout, closed", "/proc/self/fd and a closed descriptor"},
        {"link to a descriptor it was not given", "/proc/self/fd"},
        {"link to own stdout, a file", "/proc/self/fd"},
        {"link to own stdout, a pipe", "/dev/fd"},
        {"dangling link", "wine shows a Windows program a POSIX link that leads nowhere as no file at all"},
        {"file of mode 0600, other owner",
         "a POSIX mode and owner: Windows keeps the ACL instead, which wine does not map back to a mode"},
    };
    return reasons.value(name);
}

void setAttributes(const TestFolder &dir, const QString &name, unsigned attributes)
{
    const ProcessResult r =
        probe({"set-attributes", windowsPath(dir.path(name)), QString::number(attributes)});
    QCOMPARE(r.exitCode, 0);
}

unsigned attributesOf(const TestFolder &dir, const QString &name)
{
    return probe({"attributes", windowsPath(dir.path(name))}).out.trimmed().toUInt(nullptr, 16);
}

void symlinkIn(const TestFolder &dir, const QString &target, const QString &name)
{
    QCOMPARE(symlink(QFile::encodeName(target).constData(), QFile::encodeName(dir.path(name)).constData()),
             0);
}

const QString kLongName(250, QLatin1Char('n'));

QMap<QString, Case> cases()
{
    return {
        {"link to a file",
         {[](const TestFolder &d) {
              d.put("target.bin", kOld);
              symlinkIn(d, "target.bin", "out");
          },
          "out",
          Stdout::Pipe,
          "target.bin",
          {},
          {}}},
        {"chain of links",
         {[](const TestFolder &d) {
              QVERIFY(QDir(d.path()).mkdir("sub"));
              d.put("target.bin", kOld);
              symlinkIn(d, "sub/l2", "out");
              symlinkIn(d, "../l3", "sub/l2");
              symlinkIn(d, d.path("target.bin"), "l3");
          },
          "out",
          Stdout::Pipe,
          "target.bin",
          {},
          {}}},
        {"dangling link",
         {[](const TestFolder &d) { symlinkIn(d, "new.bin", "out"); },
          "out",
          Stdout::Pipe,
          "new.bin",
          {},
          {}}},
        {"link to own stdout, closed",
         {[](const TestFolder &d) { symlinkIn(d, "/proc/self/fd/1", "out"); },
          "out",
          Stdout::Closed,
          {},
          {},
          "Bad file descriptor"}},
        {"link to a descriptor it was not given",
         {[](const TestFolder &d) { symlinkIn(d, "/proc/self/fd/4", "out"); },
          "out",
          Stdout::Pipe,
          {},
          {},
          "Bad file descriptor"}},
        {"link to own stdout, a file",
         {[](const TestFolder &d) {
              symlinkIn(d, "/proc/self/fd/1", "out");
              d.put("captured", QByteArray());
          },
          "out",
          Stdout::File,
          "captured",
          {},
          {}}},
        {"link to own stdout, a pipe",
         {[](const TestFolder &d) { symlinkIn(d, "/dev/fd/1", "out"); },
          "out",
          Stdout::Pipe,
          "<stdout>",
          {},
          {}}},
        {"file of mode 0600, other owner",
         {[](const TestFolder &d) {
              d.put("out.bin", kOld);
              QVERIFY(QFile::setPermissions(d.path("out.bin"), QFile::ReadOwner | QFile::WriteOwner));
              if (geteuid() == 0)
                  QCOMPARE(chown(QFile::encodeName(d.path("out.bin")).constData(), 65534, 65534), 0);
          },
          "out.bin",
          Stdout::Pipe,
          "out.bin",
          {},
          {}}},
        {"hard link",
         {[](const TestFolder &d) {
              d.put("out.bin", kOld);
              QCOMPARE(link(QFile::encodeName(d.path("out.bin")).constData(),
                            QFile::encodeName(d.path("twin.bin")).constData()),
                       0);
          },
          "out.bin",
          Stdout::Pipe,
          "out.bin",
          {"twin.bin"},
          {}}},
        {"250-byte name",
         {[](const TestFolder &d) { d.put(kLongName, kOld); }, kLongName, Stdout::Pipe, kLongName, {}, {}}},
        {"output is a folder",
         {[](const TestFolder &d) { QVERIFY(QDir(d.path()).mkdir("adir")); },
          "adir",
          Stdout::Pipe,
          {},
          {},
          "Is a directory"}},
    };
}

// Windows' own rows.
QMap<QString, Case> windowsCases()
{
    const auto oldFile = [](const TestFolder &d) { d.put("out.bin", kOld); };
    const auto hidden = [](unsigned attributes) {
        return [attributes](const TestFolder &d) {
            d.put("out.bin", kOld);
            setAttributes(d, "out.bin", attributes);
        };
    };
    const auto inUse = [&](int share, bool atReplace) {
        Case c{oldFile, "out.bin", Stdout::Pipe, {}, {}, "in use by another program"};
        c.heldShare = share;
        c.failsAtReplace = atReplace;
        return c;
    };
    QMap<QString, Case> table = {
        {"hidden file", {hidden(0x2), "out.bin", Stdout::Pipe, "out.bin", {}, {}, 0x2}},
        {"hidden system file", {hidden(0x6), "out.bin", Stdout::Pipe, "out.bin", {}, {}, 0x6}},
        {"hidden file with a hard link",
         {[](const TestFolder &d) {
              d.put("out.bin", kOld);
              QCOMPARE(link(QFile::encodeName(d.path("out.bin")).constData(),
                            QFile::encodeName(d.path("twin.bin")).constData()),
                       0);
              setAttributes(d, "out.bin", 0x2);
          },
          "out.bin",
          Stdout::Pipe,
          "out.bin",
          {"twin.bin"},
          {},
          0x2}},
        {"\\\\?\\ path", {oldFile, "\\\\?\\<dir>\\out.bin", Stdout::Pipe, "out.bin", {}, {}}},
        {"\\\\?\\ path, new file",
         {[](const TestFolder &) {}, "\\\\?\\<dir>\\new.bin", Stdout::Pipe, "new.bin", {}, {}}},
        {"held without sharing", inUse(0, false)},
        {"held, shared for reading", inUse(1, false)},
        {"held, shared for reading and removal", inUse(5, false)},
        {"held, shared for reading and writing", inUse(3, true)},
        {"held, shared for everything", {oldFile, "out.bin", Stdout::Pipe, "out.bin", {}, {}, 0, 7}},
    };
    return table;
}

QMap<QString, Case> allCases()
{
    QMap<QString, Case> table = cases();
    if (kWindows) {
        const QMap<QString, Case> windows = windowsCases();
        for (auto it = windows.cbegin(); it != windows.cend(); ++it)
            table.insert(it.key(), it.value());
    }
    return table;
}

// Every name in the folder, subfolders and hidden files included.
QStringList listing(const QString &qsRoot)
{
    QStringList names;
    QDirIterator it(qsRoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(qsRoot).relativeFilePath(it.next());
    names.sort();
    return names;
}

struct Snapshot {
    QMap<QString, QByteArray> contents; // regular files
    QMap<QString, QString> links;       // symbolic links and their targets
    QMap<QString, struct stat> info;
};

Snapshot snapshot(const TestFolder &dir)
{
    Snapshot snap;
    for (const QString &name : listing(dir.path())) {
        struct stat info;
        lstat(QFile::encodeName(dir.path(name)).constData(), &info);
        snap.info[name] = info;
        if (S_ISLNK(info.st_mode))
            snap.links[name] = QFile::symLinkTarget(dir.path(name));
        else if (S_ISREG(info.st_mode))
            snap.contents[name] = dir.contentOf(name);
    }
    return snap;
}

ProcessResult runWith(const Program &program, const QStringList &args, Stdout stdoutIs, const QString &folder)
{
    // As a build script starts it: with standard input, output and error
    // only.
    const QString qsStart = "cd \"$1\" && shift && exec %1 \"$@\" 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- %2";
    QStringList command = QStringList{folder, program.exe} + args;
#if defined(ZX_TOOLS_RUNNER)
    command.insert(1, ZX_TOOLS_RUNNER);
#endif
    ProcessResult r;
    switch (stdoutIs) {
    case Stdout::File:
        r = runShell(qsStart.arg("", "> captured"), command);
        break;
    case Stdout::Closed:
        // Without a terminal, so emberwrap's reopened stdout goes nowhere.
        r = runShell(qsStart.arg("setsid -w", ">&-"), command);
        break;
    case Stdout::Pipe:
        r = runShell(qsStart.arg("", ""), command);
        break;
    }
    if (kWindows) { // Windows' text mode ends each line with CR LF
        r.out.replace("\r\n", "\n");
        r.err.replace("\r\n", "\n");
    }
    return r;
}

// Another program (a Windows one, under the runner) that holds a file open
// with a share mode until it is stopped.
class Holder
{
public:
    bool hold(const QString &qsPath, int share)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WINEDEBUG", "-all");
        process.setProcessEnvironment(env);
#if defined(ZX_TOOLS_RUNNER)
        process.start(ZX_TOOLS_RUNNER, {WIN_PROBE_PATH, "hold", windowsPath(qsPath), QString::number(share)});
#else
        (void)qsPath;
        (void)share;
#endif
        return process.waitForStarted() && process.waitForReadyRead(30000)
               && process.readAllStandardOutput().startsWith("held");
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.closeWriteChannel();
        if (!process.waitForFinished(30000))
            process.kill();
        process.waitForFinished(5000);
    }
    ~Holder()
    {
        stop();
    }

private:
    QProcess process;
};

// Whether the process holds a file in folder open that is none of the
// inputs: it is writing its output there. A Windows program's file counts
// while bytes are reaching it (more than none, fewer than complete), and the
// target it only looks at (wine shows such a look as an open file) not: it is
// marked for removal on close right after it is made, and kept again just
// before it takes the target's place, and wine takes a while for each step.
bool writesIntoFolder(qint64 pid, const QString &folder, qint64 complete)
{
    static const QStringList inputs = {"bank.bin", "in.bin", "info.bin", "ember.bin"};
    const QString fds = QString("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds + "/" + fd);
        if (target.startsWith(folder + "/") && !inputs.contains(QFileInfo(target).fileName())
            && (!kWindows
                || (QFileInfo(target).fileName() != "out.bin" && QFileInfo(target).size() > 0
                    && QFileInfo(target).size() < complete)))
            return true;
    }
    return false;
}

} // namespace

// setpriv's arguments that run a program as user and group 65534.
QStringList asNobody()
{
    return {"--reuid=65534", "--regid=65534", "--clear-groups"};
}

// wine as another user needs a wine folder of that user's own, made once.
struct NobodyWine {
    TestFolder home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    bool ready = false;
    bool made = false;
};

NobodyWine &nobodyWineState()
{
    static NobodyWine wine;
    return wine;
}

NobodyWine &nobodyWine()
{
    NobodyWine &wine = nobodyWineState();
    if (wine.made)
        return wine;
    wine.made = true;
    wine.env.insert("HOME", wine.home.path());
    wine.env.insert("WINEPREFIX", wine.home.path("wine"));
    wine.env.insert("WINEDEBUG", "-all");
    // wine's server keeps its socket folder in TMPDIR: in this folder, not
    // the machine's /tmp.
    wine.env.insert("TMPDIR", wine.home.path());
    const QString qsServer = QFileInfo(ZX_TOOLS_RUNNER_OR_EMPTY).path() + "/wineserver";
    wine.ready =
        QDir(wine.home.path()).mkdir("wine")
        && chmod(QFile::encodeName(wine.home.path()).constData(), 01777) == 0
        && chown(QFile::encodeName(wine.home.path("wine")).constData(), 65534, 65534) == 0
        // One server for all the rows, as for the other user's (see
        // scripts/windows.sh): one that quits between two programs drops the
        // next one's connection.
        && runProgram("setpriv", asNobody() + QStringList{qsServer, "-p"}, wine.home.path(), wine.env)
                   .exitCode
               == 0
        && runProgram("setpriv", asNobody() + QStringList{ZX_TOOLS_RUNNER_OR_EMPTY, "wineboot", "-i"},
                      wine.home.path(), wine.env)
                   .exitCode
               == 0;
    return wine;
}

// ---- Faults injected into the programs --------------------------------------

// Where a program says what went wrong: emberwrap on stdout, the others on
// stderr.
QByteArray messagesOf(const QString &program, const ProcessResult &r)
{
    return program == "emberwrap" ? r.out : r.err;
}

// The programs whose outputs are synced: each of the build's, and loupe's
// extraction of a stitched image, which writes its files together
// (tool_write_all).
const QString kExtraction = QStringLiteral("loupe --extract");

QStringList syncedPrograms()
{
    QStringList names = programs().keys();
    if (!QString(LOUPE_PATH).isEmpty())
        names << kExtraction;
    return names;
}

// The file a synced program's run writes, within its folder.
QString syncedTarget(const QString &program)
{
    return program == kExtraction ? "x/bank00.bin" : "out.bin";
}

// What a program says when its output's bytes did not reach the disk (EIO):
// each its status and text of a failed write. loupe prints its report before
// it.
void expectSyncFailure(const QString &program, const ProcessResult &r)
{
    const QByteArray eio = "Input/output error";
    if (program == kExtraction) {
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.endsWith("loupe: cannot write x/bank00.bin: " + eio + "\n"), r.err.constData());
        QVERIFY2(!r.out.contains("extracted"), r.out.constData());
    } else if (program == "emberwrap") {
        QCOMPARE(r.exitCode, 252);
        QCOMPARE(r.out, "ERROR: Failed to commit data to file(out.bin): " + eio + "\nResult = ERROR\n");
        QCOMPARE(r.err, QByteArray());
    } else {
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, program == "stitch"
                            ? "ERROR: write file content : out.bin failed\nlast C-API error = " + eio + "\n"
                            : "close out.bin: " + eio + "\n");
    }
}

// A loop device over a file, detached again when done.
struct LoopDevice {
    QString device;
    QString problem;
    explicit LoopDevice(const QString &qsBacking)
    {
        const ProcessResult r = runProgram("losetup", {"--find", "--show", qsBacking});
        if (r.finished && r.exitCode == 0 && r.out.startsWith("/dev/"))
            device = QString::fromUtf8(r.out.trimmed());
        else
            problem = r.finished ? QString::fromUtf8(r.err.trimmed()) : "losetup did not run";
    }
    ~LoopDevice()
    {
        if (!device.isEmpty())
            runProgram("losetup", {"--detach", device});
    }
};

// An access ACL as the kernel keeps it in system.posix_acl_access: version 2,
// then (tag, permissions, id) entries in the order of their tags:
// user::rw- user:2000:rw- group::r-- mask::rw- other::r--.
QByteArray accessAcl()
{
    const auto entry = [](quint16 tag, quint16 permissions, quint32 id) {
        QByteArray e(8, '\0');
        qToLittleEndian(tag, e.data());
        qToLittleEndian(permissions, e.data() + 2);
        qToLittleEndian(id, e.data() + 4);
        return e;
    };
    const quint32 none = 0xFFFFFFFFu;
    QByteArray acl(4, '\0');
    qToLittleEndian(quint32(2), acl.data());
    return acl + entry(0x01, 6, none) + entry(0x02, 6, 2000) + entry(0x04, 4, none) + entry(0x10, 6, none)
           + entry(0x20, 4, none);
}

// A file's extended attributes, "name = value" with the value in hex, sorted.
QStringList extendedAttributes(const QString &qsPath)
{
    const QByteArray path = QFile::encodeName(qsPath);
    QByteArray names(65536, '\0');
    const ssize_t length = llistxattr(path.constData(), names.data(), size_t(names.size()));
    if (length < 0)
        return {QString("<llistxattr: %1>").arg(strerror(errno))};
    QStringList list;
    for (const QByteArray &name : names.left(int(length)).split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(65536, '\0');
        const ssize_t size =
            lgetxattr(path.constData(), name.constData(), value.data(), size_t(value.size()));
        list << QString::fromUtf8(name) + " = " + (size < 0 ? "<unreadable>" : value.left(int(size)).toHex());
    }
    list.sort();
    return list;
}

class TestOutputs : public QObject
{
    Q_OBJECT

    QMap<QString, QByteArray> reference; // each program's output for the table's inputs
    QMap<QString, QByteArray> stdoutText;

private slots:
    void initTestCase()
    {
        for (auto it = programs().cbegin(); it != programs().cend(); ++it) {
            TestFolder dir;
            putInputs(dir, 3000);
            const ProcessResult r = runProgram(it->exe, it->args("ref.out"), dir.path());
            QCOMPARE(r.exitCode, 0);
            reference[it.key()] = dir.contentOf("ref.out");
            QVERIFY(reference[it.key()].size() > 16);
            stdoutText[it.key()] = r.out;
        }
    }

    // The wine server of the other user's wine folder ends with the suite.
    void cleanupTestCase()
    {
        if (nobodyWineState().made)
            runProgram("setpriv",
                       asNobody()
                           + QStringList{QFileInfo(ZX_TOOLS_RUNNER_OR_EMPTY).path() + "/wineserver", "-k"},
                       QString(), nobodyWine().env);
    }

    void outputRule_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("name");
        const QMap<QString, Case> table = allCases();
        for (const QString &name : table.keys()) {
            for (const QString &program : programs().keys())
                QTest::addRow("%s: %s", qPrintable(program), qPrintable(name)) << program << name;
        }
    }

    void outputRule()
    {
        QFETCH(QString, program);
        QFETCH(QString, name);
        const Program &prog = programs()[program];
        const Case c = allCases()[name];
        if (kWindows && !linuxOnly(name).isEmpty())
            QSKIP(qPrintable("Linux only: " + linuxOnly(name)));
        TestFolder dir;
        putInputs(dir, 3000);
        c.setup(dir);
        if (QTest::currentTestFailed())
            return;
        const Snapshot before = snapshot(dir);
        const QString output = QString(c.output).replace("<dir>", windowsPath(dir.path()));
        Holder holder;
        if (c.heldShare >= 0)
            QVERIFY(holder.hold(dir.path("out.bin"), c.heldShare));

        const ProcessResult r = runWith(prog, prog.args(output), c.stdoutIs, dir.path());
        holder.stop();
        QVERIFY(r.finished);
        const QByteArray image = reference[program];
        const QByteArray text = QByteArray(stdoutText[program]).replace("ref.out", output.toUtf8());
        const Snapshot after = snapshot(dir);

        if (c.receives.isEmpty() && c.failsAtReplace) {
            const auto failure = prog.replaceFailure(output, c.reason);
            QCOMPARE(r.exitCode, prog.replaceFailureStatus);
            QCOMPARE(r.out, failure.first);
            QCOMPARE(r.err, failure.second);
        } else if (c.receives.isEmpty()) {
            const auto failure = prog.createFailure(output, c.reason);
            QCOMPARE(r.exitCode, prog.createFailureStatus);
            QCOMPARE(r.out, c.stdoutIs == Stdout::Closed ? QByteArray() : failure.first);
            QCOMPARE(r.err, failure.second);
        } else {
            QCOMPARE(r.err, QByteArray());
            QCOMPARE(r.exitCode, 0);
            if (c.receives == "<stdout>") {
                QCOMPARE(r.out, image + text);
            } else if (c.receives == "captured") {
                QCOMPARE(after.contents.value("captured"), image + text);
            } else {
                QCOMPARE(r.out, text);
                QCOMPARE(after.contents.value(c.receives), image);
            }
        }

        // Links stay links, to the same place.
        QCOMPARE(after.links, before.links);
        // No name appears but the one a dangling link leads to.
        QStringList expected = before.info.keys();
        if (!c.receives.isEmpty() && !before.info.contains(c.receives) && c.receives != "<stdout>")
            expected << c.receives;
        expected.sort();
        QCOMPARE(QStringList(after.info.keys()), expected);
        // No file changes but the one that receives the output.
        for (auto it = before.contents.cbegin(); it != before.contents.cend(); ++it) {
            if (it.key() != c.receives && !c.sameFile.contains(it.key()))
                QVERIFY2(after.contents.value(it.key()) == it.value(), qPrintable(it.key()));
        }
        // A replaced file keeps its mode and owner; another hard link of it
        // sees the new bytes.
        if (before.info.contains(c.receives)) {
            const struct stat &old = before.info[c.receives];
            const struct stat &now = after.info[c.receives];
            QCOMPARE(now.st_mode, old.st_mode);
            QCOMPARE(now.st_uid, old.st_uid);
            QCOMPARE(now.st_gid, old.st_gid);
        }
        for (const QString &twin : c.sameFile) {
            QCOMPARE(after.contents.value(twin), image);
            QCOMPARE(after.info[twin].st_ino, after.info[c.receives].st_ino);
        }
        // Windows: a replaced file keeps its hidden and system attributes.
        if (c.attributes != 0)
            QCOMPARE(attributesOf(dir, c.receives) & 0x6u, c.attributes);
    }

    // A large job killed while it writes leaves the old output or the whole
    // new one, and no temporary file.
    void killedMidWrite_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("signal");
        for (const QString &program : programs().keys()) {
            for (int round = 1; round <= 3; ++round) {
                QTest::addRow("%s, SIGKILL #%d", qPrintable(program), round) << program << SIGKILL;
                QTest::addRow("%s, SIGTERM #%d", qPrintable(program), round) << program << SIGTERM;
                // wine hands SIGINT to the program as Ctrl+C, on a thread of its own.
                if (kWindows)
                    QTest::addRow("%s, SIGINT #%d", qPrintable(program), round) << program << SIGINT;
            }
        }
    }

    void killedMidWrite()
    {
        QFETCH(QString, program);
        QFETCH(int, signal);
        const Program &prog = programs()[program];
        static TestFolder dir;
        static QMap<QString, QByteArray> complete;
        if (complete.isEmpty()) {
            putInputs(dir, 24 << 20);
            for (const QString &p : programs().keys()) {
                QCOMPARE(runProgram(programs()[p].exe, largeJob(p, "ref.out"), dir.path()).exitCode, 0);
                complete[p] = dir.contentOf("ref.out");
                QVERIFY(QFile::remove(dir.path("ref.out")));
            }
        }
        dir.put("out.bin", kOld);
        const QStringList names = listing(dir.path());

        QProcess process;
        process.setWorkingDirectory(dir.path());
#if defined(ZX_TOOLS_RUNNER)
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WINEDEBUG", "-all");
        process.setProcessEnvironment(env);
        process.start(ZX_TOOLS_RUNNER, QStringList{prog.exe} + largeJob(program, "out.bin"));
#else
        process.start(prog.exe, largeJob(program, "out.bin"));
#endif
        QVERIFY(process.waitForStarted());
        const qint64 pid = process.processId();
        QElapsedTimer timer;
        timer.start();
        bool finished = false;
        while (!(finished = process.waitForFinished(1))
               && !writesIntoFolder(pid, dir.path(), complete[program].size()) && timer.elapsed() < 20000) {
        }
        if (!finished) {
            if (!kWindows) // a Windows program is killed while it writes
                QThread::usleep(1000 * QRandomGenerator::global()->bounded(25));
            if (!process.waitForFinished(0))
                ::kill(pid, signal);
            QVERIFY(process.waitForFinished(20000) || process.state() == QProcess::NotRunning);
        }
        QVERIFY(timer.elapsed() < 20000);

        const QByteArray now = dir.contentOf("out.bin");
        QVERIFY2(now == kOld || now == complete[program], qPrintable(QString("%1 bytes").arg(now.size())));
        // wine's server closes a killed program's handles, and so removes a
        // file deleted on close, a moment after the program has ended.
        for (int wait = 0; kWindows && wait < 100 && listing(dir.path()) != names; ++wait)
            QThread::msleep(100);
        QStringList qslNow = listing(dir.path());
        // SIGKILL cannot be handled: one that lands between linking the
        // finished file in under its temporary name and renaming it over the
        // output leaves it there, complete, beside the output as it was.
        const QRegularExpression temporary(QStringLiteral("^\\.out\\.bin\\.%1-[0-9]+\\.tmp$").arg(pid));
        if (signal == SIGKILL && qslNow.size() == names.size() + 1) {
            for (const QString &qsName : qslNow) {
                if (temporary.match(qsName).hasMatch() && dir.contentOf(qsName) == complete[program]
                    && now == kOld) {
                    QVERIFY(QFile::remove(dir.path(qsName)));
                    qslNow.removeOne(qsName);
                    break;
                }
            }
        }
        QCOMPARE(qslNow.join(' '), names.join(' '));
    }

    // A file the user may not write is refused, though its folder would let
    // a new file take its place: a Windows program judges it by the file's
    // ACL, which wine makes from the POSIX mode and owner.
    void aclForbidsWriting_data()
    {
        oneRowPerProgram();
    }

    void aclForbidsWriting()
    {
        QFETCH(QString, program);
        if (!kWindows)
            QSKIP("Windows programs: tst_tool_io's readOnlyFileIsRefused is Linux's row");
        if (geteuid() != 0)
            QSKIP("needs root to act as another user");
        const Program &prog = programs()[program];
        QVERIFY(nobodyWine().ready);
        TestFolder dir;
        putInputs(dir, 3000);
        dir.put("out.bin", kOld);
        QCOMPARE(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        for (const QString &name : listing(dir.path()))
            QCOMPARE(chmod(QFile::encodeName(dir.path(name)).constData(), 0644), 0);
        const QStringList names = listing(dir.path());

        // The program as a copy the other user can reach: the build folder
        // may lie below a folder only root may enter (a clone in mktemp -d).
        const QString qsExe = nobodyWine().home.path(QFileInfo(prog.exe).fileName());
        QVERIFY(QFile::exists(qsExe) || QFile::copy(prog.exe, qsExe));
        QVERIFY(QFile::setPermissions(qsExe, QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                 | QFileDevice::ReadOther | QFileDevice::ExeOther));
        ProcessResult r = runProgram(
            "setpriv", asNobody() + QStringList{ZX_TOOLS_RUNNER_OR_EMPTY, qsExe} + prog.args("out.bin"),
            dir.path(), nobodyWine().env);
        r.err.replace("\r\n", "\n");
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, prog.createFailureStatus);
        QCOMPARE(r.err, prog.createFailure("out.bin", "Permission denied").second);
        QCOMPARE(dir.contentOf("out.bin"), kOld);
        QCOMPARE(QFileInfo(dir.path("out.bin")).ownerId(), 0u);
        QCOMPARE(listing(dir.path()), names);
    }

    // An argument that holds half of a UTF-16 surrogate pair (which only a
    // Windows program can be given) is refused, not read as U+FFFD: that
    // would name another file.
    void loneSurrogateIsRefused_data()
    {
        oneRowPerProgram();
    }

    void loneSurrogateIsRefused()
    {
        QFETCH(QString, program);
        if (!kWindows)
            QSKIP("Windows programs: Linux passes arguments as bytes, with no UTF-16 to hold half a pair");
        const Program &prog = programs()[program];
        TestFolder dir;
        putInputs(dir, 3000);
        const QStringList names = listing(dir.path());
        const QStringList args = prog.args("out<D800>.bin");
        const ProcessResult r =
            runProgram(WIN_PROBE_PATH, QStringList{"run", windowsPath(prog.exe)} + args, dir.path());
        QCOMPARE(r.exitCode, 1);
        if (program == "emberwrap") {
            // emberwrap says it on stdout, as all its messages.
            QCOMPARE(r.out,
                     QByteArray("ERROR: The path \"out?.bin\" is not valid UTF-16: emberwrap decodes its "
                                "arguments as UTF-16.\nResult = ERROR\n"));
            QCOMPARE(r.err, QByteArray());
        } else {
            QCOMPARE(r.out, QByteArray());
            QCOMPARE(r.err, QString("%1: argument %2 is no text: it holds half of a UTF-16 surrogate pair\n")
                                .arg(program)
                                .arg(args.indexOf("out<D800>.bin") + 1)
                                .toUtf8());
        }
        QCOMPARE(listing(dir.path()), names);
    }

    // Every sync is checked: a folder that cannot be synced once the new
    // name is made (EIO) may lose the name in a crash, so the program fails
    // with its status of a failed write and never says it succeeded; a file
    // system that cannot sync folders at all (EINVAL) is no failure.
    void folderSyncFailure_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("fails");
        const QString eio = "ZX_SHIM_FSYNC_DIR_EIO=1";
        for (const QString &program : programs().keys()) {
            const QByteArray name = program.toUtf8();
            const char *p = name.constData();
            QTest::addRow("%s: EIO", p) << program << QStringList{eio} << true << true;
            QTest::addRow("%s: EIO, named temporary file", p)
                << program << QStringList{eio, "ZX_SHIM_NO_TMPFILE=1"} << true << true;
            QTest::addRow("%s: EIO, new file", p) << program << QStringList{eio} << false << true;
            QTest::addRow("%s: EINVAL", p)
                << program << QStringList{"ZX_SHIM_FSYNC_DIR_EINVAL=1"} << true << false;
        }
    }

    void folderSyncFailure()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, faults);
        QFETCH(bool, exists);
        QFETCH(bool, fails);
        SKIP_WITHOUT_SHIM();
        const Program &prog = programs()[program];
        TestFolder dir;
        putInputs(dir, 3000);
        if (exists)
            dir.put("out.bin", kOld);
        const QStringList names = listing(dir.path());
        const ProcessResult r = runProgram(prog.exe, prog.args("out.bin"), dir.path(), withFaults(faults));
        QVERIFY(r.finished);
        const QByteArray now = dir.contentOf("out.bin");
        if (!fails) {
            QCOMPARE(r.err, QByteArray());
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.out, goodText(program, "out.bin"));
            QCOMPARE(now, reference[program]);
            QCOMPARE(listing(dir.path()).join(' '), names.join(' '));
            return;
        }
        QCOMPARE(r.exitCode, prog.replaceFailureStatus);
        QVERIFY2(messagesOf(program, r).contains("Input/output error"), messagesOf(program, r).constData());
        QVERIFY2(!r.out.contains("SUCCESS"), r.out.constData());
        if (program == "emberwrap")
            QVERIFY2(r.out.endsWith("Result = ERROR\n"), r.out.constData());
        // The name was made before its folder failed to sync: the target
        // holds the old bytes or the new, and nothing else is left.
        QVERIFY2(now == (exists ? kOld : QByteArray("<missing>")) || now == reference[program],
                 qPrintable(QString("%1 bytes").arg(now.size())));
        QStringList expected = names;
        if (!exists && now != "<missing>")
            expected << "out.bin";
        expected.sort();
        QCOMPARE(listing(dir.path()).join(' '), expected.join(' '));
    }

    // A block device (how a card is written) is synced before the program
    // says it succeeded: the test holds the device open, so the program's
    // closing it writes nothing out, and only its sync puts the bytes on the
    // file under the device. A sync that fails is a failed write.
    void blockDeviceOutput_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("faults");
        for (const QString &program : programs().keys()) {
            QTest::addRow("%s: bytes synced", qPrintable(program)) << program << QStringList();
            QTest::addRow("%s: sync fails", qPrintable(program))
                << program << QStringList{"ZX_SHIM_FSYNC_BLOCK_EIO=1"};
        }
    }

    void blockDeviceOutput()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, faults);
        if (kWindows)
            QSKIP("Linux only: a loop device");
        if (!faults.isEmpty())
            SKIP_WITHOUT_SHIM();
        if (geteuid() != 0)
            QSKIP("needs root to set up a loop device");
        const Program &prog = programs()[program];
        TestFolder dir;
        putInputs(dir, 3000);
        dir.putSparse("disk.img", 1 << 20);
        const LoopDevice loop(dir.path("disk.img"));
        if (loop.device.isEmpty())
            QSKIP(qPrintable("no loop device can be made here: " + loop.problem));
        QFile held(loop.device);
        QVERIFY(held.open(QIODevice::ReadOnly));
        const ProcessResult r =
            runProgram(prog.exe, prog.args(loop.device), dir.path(),
                       faults.isEmpty() ? QProcessEnvironment::systemEnvironment() : withFaults(faults));
        QVERIFY(r.finished);
        const QByteArray image = reference[program];
        if (faults.isEmpty()) {
            QCOMPARE(r.err, QByteArray());
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.out, goodText(program, loop.device));
            QCOMPARE(dir.contentOf("disk.img").left(image.size()), image);
        } else {
            QCOMPARE(r.exitCode, prog.replaceFailureStatus);
            QVERIFY2(messagesOf(program, r).contains("Input/output error"),
                     messagesOf(program, r).constData());
            QVERIFY2(!r.out.contains("SUCCESS"), r.out.constData());
        }
    }

    // A file with an access ACL and extended attributes keeps them whole
    // when it is replaced: the ACL's mask does not become the group's bits,
    // user 2000 keeps its entry, and user.* and trusted.* attributes stay.
    void aclAndAttributesKept_data()
    {
        oneRowPerProgram();
    }

    void aclAndAttributesKept()
    {
        QFETCH(QString, program);
        if (kWindows)
            QSKIP("Linux only: a POSIX ACL and extended attributes, which wine does not map to Windows'");
        const Program &prog = programs()[program];
        TestFolder dir;
        putInputs(dir, 3000);
        dir.put("out.bin", kOld);
        const QByteArray path = QFile::encodeName(dir.path("out.bin"));
        QCOMPARE(chmod(path.constData(), 0644), 0);
        const QList<QPair<const char *, QByteArray>> set = {
            {"system.posix_acl_access", accessAcl()},
            {"user.zx.note", "kept"},
            {"trusted.zx.note", "kept too"},
        };
        for (const auto &attribute : set) {
            if (setxattr(path.constData(), attribute.first, attribute.second.constData(),
                         size_t(attribute.second.size()), 0)
                == 0)
                continue;
            if (errno == EOPNOTSUPP)
                QSKIP(qPrintable(QString("the test folder's file system has no %1").arg(attribute.first)));
            if (errno == EPERM)
                QSKIP("trusted.* attributes need CAP_SYS_ADMIN");
            QFAIL(strerror(errno));
        }
        const QStringList attributes = extendedAttributes(dir.path("out.bin"));
        QCOMPARE(attributes.size(), 3);
        const Snapshot before = snapshot(dir);

        const ProcessResult r = runWith(prog, prog.args("out.bin"), Stdout::Pipe, dir.path());
        QVERIFY(r.finished);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, goodText(program, "out.bin"));
        QCOMPARE(dir.contentOf("out.bin"), reference[program]);
        QCOMPARE(extendedAttributes(dir.path("out.bin")).join("; "), attributes.join("; "));
        const Snapshot after = snapshot(dir);
        QCOMPARE(after.info["out.bin"].st_mode, before.info["out.bin"].st_mode);
        QCOMPARE(after.info["out.bin"].st_uid, before.info["out.bin"].st_uid);
        QCOMPARE(after.info["out.bin"].st_gid, before.info["out.bin"].st_gid);
        QCOMPARE(after.info.keys(), before.info.keys());
    }

    // An output that is a mount point (one file bind-mounted over another,
    // as into a container) cannot be replaced (EBUSY): it is written in
    // place, into the file mounted there, and nothing else is left.
    void bindMountedOutput_data()
    {
        oneRowPerProgram();
    }

    void bindMountedOutput()
    {
        QFETCH(QString, program);
        if (kWindows)
            QSKIP("Linux only: a bind mount in a mount namespace of the test's own");
        const Program &prog = programs()[program];
        TestFolder dir;
        putInputs(dir, 3000);
        dir.put("out.bin", kOld);
        dir.put("source.bin", "bind source");
        const QStringList names = listing(dir.path());
        // The mount lives in a private mount namespace, and goes with it.
        const QString qsScript = "mount --bind source.bin out.bin || exit 97; exec \"$@\"";
        const ProcessResult r = runProgram(
            "unshare",
            QStringList{"--mount", "--propagation", "private", "/bin/sh", "-c", qsScript, "sh", prog.exe}
                + prog.args("out.bin"),
            dir.path());
        if (r.exitCode == 97 || r.err.startsWith("unshare: "))
            QSKIP(qPrintable("a bind mount in a namespace of its own is not permitted here: "
                             + r.err.trimmed()));
        QVERIFY(r.finished);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, goodText(program, "out.bin"));
        QCOMPARE(dir.contentOf("source.bin"), reference[program]);
        QCOMPARE(dir.contentOf("out.bin"), kOld); // the file under the mount, hidden while it was written
        QCOMPARE(listing(dir.path()).join(' '), names.join(' '));
    }

    // A write that a signal interrupts (EINTR) before it wrote anything is
    // made again: the C tools' cores may be linked into a process whose
    // handlers return.
    void interruptedWrites_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("faults");
        for (const QString &program : {QString("stitch"), QString("squeezer")}) {
            const QByteArray name = program.toUtf8();
            const char *p = name.constData();
            QTest::addRow("%s: 3 writes interrupted", p) << program << QStringList{"ZX_SHIM_WRITE_EINTR=3"};
            QTest::addRow("%s: 3 writes interrupted, named temporary file", p)
                << program << QStringList{"ZX_SHIM_WRITE_EINTR=3", "ZX_SHIM_NO_TMPFILE=1"};
        }
    }

    void interruptedWrites()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, faults);
        SKIP_WITHOUT_SHIM();
        const Program &prog = programs()[program];
        TestFolder dir;
        putInputs(dir, 3000);
        dir.put("out.bin", kOld);
        const QStringList names = listing(dir.path());
        const ProcessResult r = runProgram(prog.exe, prog.args("out.bin"), dir.path(), withFaults(faults));
        QVERIFY(r.finished);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, goodText(program, "out.bin"));
        QCOMPARE(dir.contentOf("out.bin"), reference[program]);
        QCOMPARE(listing(dir.path()).join(' '), names.join(' '));
    }

    // Every catchable signal that ends a process removes the named
    // temporary file it arrives during (where there is no unnamed one, as
    // on vfat): the old target stays, and nothing else is left. The shim
    // sends the signal at the program's first write to the file, and holds
    // that write, so the file is there and incomplete when it arrives.
    void signalDuringWrite_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("signal");
        const QList<QPair<const char *, int>> table = {
            {"SIGQUIT", SIGQUIT},     {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"SIGALRM", SIGALRM},
            {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGXCPU", SIGXCPU}, {"SIGPIPE", SIGPIPE},
        };
        for (const QString &program : programs().keys()) {
            for (const auto &s : table)
                QTest::addRow("%s, %s", qPrintable(program), s.first) << program << s.second;
        }
    }

    void signalDuringWrite()
    {
        QFETCH(QString, program);
        QFETCH(int, signal);
        SKIP_WITHOUT_SHIM();
        const Program &prog = programs()[program];
        TestFolder dir;
        putInputs(dir, 3000);
        dir.put("out.bin", kOld);
        const QStringList names = listing(dir.path());
        QProcess process;
        process.setProcessEnvironment(
            withFaults({"ZX_SHIM_NO_TMPFILE=1", "ZX_SHIM_SIGNAL_AT_WRITE=" + QString::number(signal)}));
        process.setWorkingDirectory(dir.path());
        process.start(prog.exe, prog.args("out.bin"));
        QVERIFY(process.waitForFinished(60000));
        const QByteArray err = process.readAllStandardError();
        const QByteArray at = QString("zx_shim: signal %1 at a write to %2/.out.bin.")
                                  .arg(signal)
                                  .arg(QFileInfo(dir.path()).canonicalFilePath())
                                  .toUtf8();
        QVERIFY2(err.startsWith(at), err.constData());
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), signal);
        QCOMPARE(dir.contentOf("out.bin"), kOld);
        QCOMPARE(listing(dir.path()).join(' '), names.join(' '));
    }

    // A sync of the output's bytes that fails (EIO) is a failed write: the
    // program fails with its status and text of one, the target keeps its
    // old bytes (or is not made), and no temporary file is left.
    void outputSyncFailure_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("exists");
        const QString eio = "ZX_SHIM_FSYNC_FILE_EIO=1";
        for (const QString &program : syncedPrograms()) {
            const QByteArray name = program.toUtf8();
            const char *p = name.constData();
            QTest::addRow("%s: existing file", p) << program << QStringList{eio} << true;
            QTest::addRow("%s: existing file, named temporary file", p)
                << program << QStringList{eio, "ZX_SHIM_NO_TMPFILE=1"} << true;
            QTest::addRow("%s: new file", p) << program << QStringList{eio} << false;
        }
    }

    void outputSyncFailure()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, faults);
        QFETCH(bool, exists);
        SKIP_WITHOUT_SHIM();
        TestFolder dir;
        putSyncedInputs(dir, program);
        const QString target = syncedTarget(program);
        if (exists)
            dir.put(target, kOld);
        const QStringList names = listing(dir.path());
        const ProcessResult r = runSynced(program, dir, withFaults(faults));
        QVERIFY(r.finished);
        expectSyncFailure(program, r);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(dir.contentOf(target), exists ? kOld : QByteArray("<missing>"));
        QCOMPARE(listing(dir.path()).join(' '), names.join(' '));
    }

    // The steps of a commit come in the one order that a crash between any
    // two of them cannot turn into a target that is neither the old file nor
    // the whole new one: the output's bytes synced (its own file's, or its
    // file system's at once for a batch), then the name that puts it in
    // place (a rename, or a link of the unnamed file), then its folder
    // synced, so that the name lasts.
    void syncOrder_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("exists");
        for (const QString &program : syncedPrograms()) {
            const QByteArray name = program.toUtf8();
            const char *p = name.constData();
            QTest::addRow("%s: existing file", p) << program << QStringList() << true;
            QTest::addRow("%s: existing file, named temporary file", p)
                << program << QStringList{"ZX_SHIM_NO_TMPFILE=1"} << true;
            QTest::addRow("%s: new file", p) << program << QStringList() << false;
        }
    }

    void syncOrder()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, faults);
        QFETCH(bool, exists);
        SKIP_WITHOUT_SHIM();
        TestFolder dir;
        TestFolder logDir;
        putSyncedInputs(dir, program);
        const QString target = syncedTarget(program);
        if (exists)
            dir.put(target, kOld);
        const ProcessResult r =
            runSynced(program, dir, withFaults(faults << "ZX_SHIM_SYNC_LOG=" + logDir.path("sync.log")));
        QVERIFY(r.finished);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(dir.contentOf(target), syncedBytes(program, dir));

        const QFileInfo placed(dir.path(target));
        const QString folder = placed.canonicalPath();
        const QString path = folder + "/" + placed.fileName();
        struct stat info;
        QCOMPARE(stat(QFile::encodeName(path).constData(), &info), 0);
        struct stat folderInfo;
        QCOMPARE(stat(QFile::encodeName(folder).constData(), &folderInfo), 0);
        const QString log = QString::fromUtf8(logDir.contentOf("sync.log"));
        QStringList lines = log.split('\n');
        lines.removeAll(QString());
        const QString file = QString(" file %1 ").arg(info.st_ino);
        const QString dirSync = QString("fsync dir %1 %2").arg(folderInfo.st_ino).arg(folder);
        const QString fsSync = QString("syncfs dir %1 %2").arg(folderInfo.st_ino).arg(folder);
        int naming = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if ((lines[i].startsWith("rename ") || lines[i].startsWith("link "))
                && lines[i].endsWith(" " + path))
                naming = i;
        }
        QVERIFY2(naming >= 0, qPrintable("no rename or link makes " + path + ":\n" + log));
        int dataSync = -1;
        for (int i = 0; i < naming; ++i) {
            if (((lines[i].startsWith("fdatasync") || lines[i].startsWith("fsync"))
                 && lines[i].contains(file))
                || lines[i] == fsSync)
                dataSync = i;
        }
        QVERIFY2(dataSync >= 0,
                 qPrintable("the output's bytes are not synced before their name is made:\n" + log));
        QVERIFY2(lines.indexOf(dirSync, naming + 1) > naming,
                 qPrintable("the folder is not synced after the name is made:\n" + log));
    }

private:
    // The inputs of a synced program's run: those of every program, and for
    // loupe the image it extracts and the folder it extracts into.
    void putSyncedInputs(const TestFolder &dir, const QString &program) const
    {
        putInputs(dir, 3000);
        if (program != kExtraction)
            return;
        dir.put("image.bin", reference["stitch"]);
        QVERIFY(QDir(dir.path()).mkdir("x"));
    }

    ProcessResult runSynced(const QString &program, const TestFolder &dir,
                            const QProcessEnvironment &env) const
    {
        if (program == kExtraction)
            return runProgram(LOUPE_PATH, {"--extract", "x", "image.bin"}, dir.path(), env);
        const Program &prog = programs()[program];
        return runProgram(prog.exe, prog.args("out.bin"), dir.path(), env);
    }

    // The bytes a synced program's good run puts in its target.
    QByteArray syncedBytes(const QString &program, const TestFolder &dir) const
    {
        return program == kExtraction ? dir.contentOf("bank.bin") : reference[program];
    }

    // What a program prints after a good run that wrote output.
    QByteArray goodText(const QString &program, const QString &output) const
    {
        return QByteArray(stdoutText[program]).replace("ref.out", output.toUtf8());
    }

    // A job whose output takes a while to write: 1001 largest banks for
    // stitch, 24 MiB inputs for the others.
    static QStringList largeJob(const QString &program, const QString &out)
    {
        if (program != "stitch")
            return programs()[program].args(out);
        QStringList args;
        for (int k = 0; k < 1001; ++k)
            args << "0x8000"
                 << "bank.bin";
        return args << out;
    }
};

QTEST_APPLESS_MAIN(TestOutputs)
#include "tst_outputs.moc"
