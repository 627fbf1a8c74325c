// SPDX-License-Identifier: Apache-2.0
// The application base's self-update check, run in a tool of its own (so the
// program's folder is a test folder) against the local TLS depot.
#include "depot_test_support.h"
#include "process_runner.h"

#include <QtTest>

#include <QCryptographicHash>

#if !defined(Q_OS_WIN)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace depot_test;

namespace
{

// An entry dated kFuture counts as uploaded after the program started, one dated kPast as uploaded
// before. In these tests only the first kind can lead the check to a download.
const QString kFuture = QStringLiteral("2099-01-01T00:00:00Z");
const QString kPast = QStringLiteral("2001-01-01T00:00:00Z");
// Both the body the depot serves and the source of the size and checksum in the file list, so the
// three agree unless a row alters the checksum on purpose.
const QByteArray kNewBuild = "new build of the tool";
const QString kDownloaded =
    "A new version of the program has been downloaded successfully,\nplease use it(%1)\n";
const QString kExists =
    "A new version of the program already exists in the program directory,\nplease use it(%1)\n";

// The test folder's entries, less the depot's request log.
QStringList entriesOf(const QString &qsDir)
{
    // Lists the top level only, so files inside the program's folder need a check of their own.
    // The request log is left out because it appears or grows while the depot is used, which would
    // upset the before and after compare.
    return QDir(qsDir)
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
        .filter(QRegularExpression("^(?!.*\\.jsonl$)"));
}

// toHex() gives lower-case digits, which the upper-case checksum row depends on.
QString md5Hex(const QByteArray &qba)
{
    return QString::fromLatin1(QCryptographicHash::hash(qba, QCryptographicHash::Md5).toHex());
}

// One record of the depot's file list. Size and link are fixed to the new build, and a row varies
// only version, upload time and checksum. The link "tool.bin" is requested as /dl/tool.bin.
QJsonObject entry(const QString &qsVersion, const QString &qsUpTime, const QString &qsChecksum)
{
    return QJsonObject{{"size", kNewBuild.size()}, {"checksum", qsChecksum},
                       {"version", qsVersion},     {"readme", ""},
                       {"uptime", qsUpTime},       {"link", "tool.bin"}};
}

} // namespace

// The probe runs as a separate process from a copy in the app folder, because the check writes
// updates next to the running program. A test sets the depot's answers, runs one pass, then
// compares the printed text, the exit code, the requests the depot saw and the files left behind.
// The depot, the folders and the settings file are made once and shared, so rows must leave no
// files that mislead the next.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Shared by all tests. The exact path lists need a request record that is empty at the start
    // of a run, and setRoutes is the one call made on the server before that run.
    Server server;
    QString qsAppDir;
    QString qsProbe;
    QString qsSettings;

    // One pass of the probe in the test folder, its output with Unix line ends.
    ProcessResult runPass(const QStringList &qslArgs)
    {
        // The settings file always comes first, then the caller's arguments: tool name, own
        // checksum and, for a tool with a request of its own, that request as JSON.
        ProcessResult r = runProgram(qsProbe, QStringList{qsSettings} + qslArgs, tmp.path());
#if defined(Q_OS_WIN)
        r.out.replace("\r\n", "\n"); // Windows' text mode
#endif
        return r;
    }

    // The paths of the requests the depot saw, in order.
    QStringList seenPaths() const
    {
        QStringList qslSeen;
        for (const QJsonObject &request : server.requests())
            qslSeen << request.value("path").toString();
        return qslSeen;
    }

private slots:
    void initTestCase()
    {
        // The steps build on each other: the depot needs the folder, and the settings need the
        // depot's address, which is known only once it has started.
        QVERIFY(tmp.isValid());
        QVERIFY(server.start(tmp.path()));
        qsAppDir = tmp.filePath("app");
        QVERIFY(QDir().mkpath(qsAppDir + "/res"));
        // A folder a hostile version could climb out of: tool_evil/../../x
        QVERIFY(QDir().mkpath(qsAppDir + "/tool_evil"));
        qsProbe = qsAppDir + "/depot_update_probe";
        QVERIFY(QFile::copy(DEPOT_UPDATE_PROBE_PATH, qsProbe));
        // Gives the owner the right to run the copy, whatever permissions the copying kept.
        QFile(qsProbe).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qsSettings = tmp.filePath("settings.json");
        const ZX_depotSettings settings = settingsFor(server.baseUrl(), qsAppDir + "/res");
        QVERIFY(writeFile(qsSettings, QJsonDocument(settingsJson(settings)).toJson()));
    }

    // Each row starts without an update file of an earlier one.
    void init()
    {
        // Qt calls init() before each data row. The filter covers files only; a folder or FIFO
        // under an update name is removed by the test that makes it.
        for (const QString &qsExe : QDir(qsAppDir).entryList({"*.exe"}, QDir::Files))
            QFile::remove(qsAppDir + "/" + qsExe);
    }

    void passes_data()
    {
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<QString>("ownChecksum");
        QTest::addColumn<QJsonObject>("served");
        // Null and empty differ here: a null value creates no file.
        QTest::addColumn<QByteArray>("existing"); // content of tool_<version>.exe before the run, or null
        QTest::addColumn<QString>("out");
        QTest::addColumn<QStringList>("paths"); // requests the depot saw
        QTest::addColumn<bool>("written");

        const QString own = md5Hex("running program");
        const QString served = md5Hex(kNewBuild);
        const QStringList all = {"/time", "/files", "/dl/tool.bin"};
        // Without a tool name the pass ends after the time request and the file list is never
        // asked for.
        QTest::newRow("no tool name") << "" << own << entry("1.2", kFuture, served) << QByteArray()
                                      << "[pass ended: time reply 0, last error 0]\n"
                                      << QStringList{"/time"} << false;
        // The full path through the check: time, list, download, then the file is written as
        // tool_<version>.exe and the message names it.
        QTest::newRow("download and write")
            << "tool" << own << entry("1.2", kFuture, served) << QByteArray()
            << kDownloaded.arg("tool_1.2.exe") + "[pass ended: download done 0, last error 0]\n"
            << all << true;
        QTest::newRow("uploaded before start") << "tool" << own << entry("9.9", kPast, served) << QByteArray()
                                               << "[pass ended: file list reply 0, last error 0]\n"
                                               << QStringList{"/time", "/files"} << false;
        // The version and the upload time both look newer, but the served checksum equals the
        // running program's own, so there is nothing to fetch.
        QTest::newRow("own checksum") << "tool" << served << entry("2.0", kFuture, served) << QByteArray()
                                      << "[pass ended: file list reply 0, last error 0]\n"
                                      << QStringList{"/time", "/files"} << false;
        // The file on disk already has the listed checksum, so the user is pointed to it and the
        // download request is left out.
        QTest::newRow("same file already there")
            << "tool" << own << entry("1.2", kFuture, served) << kNewBuild
            << kExists.arg("tool_1.2.exe") + "[pass ended: file list reply 0, last error 0]\n"
            << QStringList{"/time", "/files"} << false;
        QTest::newRow("other file there is replaced")
            << "tool" << own << entry("1.2", kFuture, served) << QByteArray("stale")
            << kDownloaded.arg("tool_1.2.exe") + "[pass ended: download done 0, last error 0]\n"
            << all << true;
        // The checksum of the file on disk is compared with regard to case: its lower-case digits
        // do not equal the listed upper-case ones, so the same content is fetched once more. The
        // downloaded data is still accepted.
        QTest::newRow("upper-case checksum downloads again")
            << "tool" << own << entry("1.2", kFuture, served.toUpper()) << kNewBuild
            << kDownloaded.arg("tool_1.2.exe") + "[pass ended: download done 0, last error 0]\n"
            << all << true;
        // The version becomes part of a file name. With "evil/../../escaped" the path would be
        // app/tool_evil/../../escaped.exe, which is escaped.exe beside the app folder; the
        // tool_evil folder exists so that this path resolves. The list is read, but nothing is
        // printed, fetched or written.
        for (const char *pszVersion : {"evil/../../escaped", "../1.2", "1.2\\x", "C:1.2", "1*2", "1.2\n"}) {
            QTest::addRow("hostile version %s", pszVersion)
                << "tool" << own << entry(pszVersion, kFuture, served) << QByteArray()
                << "[pass ended: file list reply 0, last error 0]\n"
                << QStringList{"/time", "/files"} << false;
        }
        // Characters that reorder, hide or imitate others in the printed
        // message and in a file browser.
        const QList<QPair<const char *, QString>> unprintable = {
            {"right-to-left override", QString::fromUtf8("1.2\u202Eexe.gpj")},
            {"left-to-right embedding", QString::fromUtf8("1.2\u202Ax")},
            {"first strong isolate", QString::fromUtf8("1.2\u2068x")},
            {"pop directional isolate", QString::fromUtf8("1.2\u2069")},
            {"right-to-left mark", QString::fromUtf8("1.2\u200F")},
            {"Arabic letter mark", QString::fromUtf8("1.2\u061C")},
            {"C1 next line", QString::fromUtf8("1.2\u0085")},
            {"C1 control 0x9B", QString::fromUtf8("1.2\u009B")},
            {"zero-width space", QString::fromUtf8("1.2\u200B")},
            {"zero-width joiner", QString::fromUtf8("1.2\u200D")},
            {"byte order mark", QString::fromUtf8("1.2\uFEFF")},
            {"soft hyphen", QString::fromUtf8("1.\u00AD2")},
            {"no-break space", QString::fromUtf8("1.2\u00A0")},
            {"ideographic space", QString::fromUtf8("1.2\u3000")},
            {"line separator", QString::fromUtf8("1.2\u2028")},
            {"paragraph separator", QString::fromUtf8("1.2\u2029")},
            {"private use", QString::fromUtf8("1.2\uE000")},
            {"unassigned", QString::fromUtf8("1.2\u0378")},
            {"lone surrogate", QStringLiteral("1.2") + QChar(0xDC00)},
            {"Hangul filler", QString::fromUtf8("1.2\u3164")},
            {"Hangul choseong filler", QString::fromUtf8("1.2\u115F")},
            {"halfwidth Hangul filler", QString::fromUtf8("1.2\uFFA0")},
            {"combining grapheme joiner", QString::fromUtf8("1.2\u034F")},
            {"variation selector", QString::fromUtf8("1.2\uFE0F")},
            {"braille blank", QString::fromUtf8("1.2\u2800")},
        };
        for (const auto &version : unprintable) {
            // The row name uses the description, since the characters themselves would be
            // invisible or would garble the test output.
            QTest::addRow("version with %s", version.first)
                << "tool" << own << entry(version.second, kFuture, served) << QByteArray()
                << "[pass ended: file list reply 0, last error 0]\n"
                << QStringList{"/time", "/files"} << false;
        }
        // What prints as itself is still a name.
        for (const QString &qsVersion : {QStringLiteral("1.2 beta"), QString::fromUtf8("1.2-\u00E9\u4E2D"),
                                         QString::fromUtf8("1.2-\U0001F680")}) {
            QTest::addRow("version %s", qPrintable(qsVersion))
                << "tool" << own << entry(qsVersion, kFuture, served) << QByteArray()
                << kDownloaded.arg("tool_" + qsVersion + ".exe")
                       + "[pass ended: download done 0, last error 0]\n"
                << all << true;
        }
    }

    // Runs one row in a fixed order: prepare the update file and the depot, note the folder's
    // entries, run the probe, then compare. The output is compared before the exit code, so a
    // failure shows what was printed.
    void passes()
    {
        QFETCH(QString, toolName);
        QFETCH(QString, ownChecksum);
        QFETCH(QJsonObject, served);
        QFETCH(QByteArray, existing);
        QFETCH(QString, out);
        QFETCH(QStringList, paths);
        QFETCH(bool, written);

        const QString qsVersion = served.value("version").toString();
        const QString qsUpdate = qsAppDir + "/tool_" + qsVersion + ".exe";
        QFile::remove(qsAppDir + "/tool_1.2.exe");
        // Only rows that expect an older file get one; for the hostile versions qsUpdate is just a
        // string, and nothing is written to it here.
        if (!existing.isNull())
            QVERIFY(writeFile(qsUpdate, existing));
        server.setRoutes(
            {{"/time", route(R"({"data": 1700000000})")},
             {"/files",
              route(QString::fromUtf8(
                  QJsonDocument(QJsonObject{{"data", QJsonArray{served}}}).toJson(QJsonDocument::Compact)))},
             {"/dl/tool.bin", route(QString::fromLatin1(kNewBuild))}});
        // Taken after the setup and before the run, so a difference later comes from the probe.
        const QStringList before = entriesOf(tmp.path());

        const ProcessResult r = runPass({toolName, ownChecksum});
        QVERIFY(r.finished);
        QCOMPARE(QString::fromUtf8(r.out), out);
        QVERIFY2(r.exitCode == 0, r.err.constData());

        QCOMPARE(seenPaths(), paths);
        // The second request is the one for the file list, and its form field n must be the tool
        // name with "_win" added, such as "tool_win". Rows that stop after the time request have
        // no second entry to look at.
        if (paths.size() > 1)
            QCOMPARE(server.requests().at(1).value("form").toObject().value("n").toString(),
                     toolName + "_win");
        // A written update must hold exactly the served bytes, and a file that was not to be
        // replaced must keep its old ones.
        if (written)
            QCOMPARE(readFile(qsUpdate), kNewBuild);
        else if (!existing.isNull())
            QCOMPARE(readFile(qsUpdate), existing);
        // Nothing lands outside the program's folder.
        QCOMPARE(entriesOf(tmp.path()), before);
        // Exactly one update file may be there, either written now or there before. For a refused
        // version the list must be empty, which also catches a file written under an altered name.
        QCOMPARE(QDir(qsAppDir).entryList({"*.exe"}, QDir::Files),
                 written || !existing.isNull() ? QStringList{"tool_" + qsVersion + ".exe"} : QStringList());
    }

    // A tool's own requests are the tool's: neither its download nor its
    // file list ever puts a file into the program's folder.
    void ownRequestsStayWithTheTool_data()
    {
        QTest::addColumn<QString>("toolName");
        // Either a file list entry to download or an object with the key "list" that names the
        // list to ask for.
        QTest::addColumn<QJsonObject>("own");     // the tool's own request (see depot_update_probe)
        QTest::addColumn<QByteArray>("existing"); // content of tool_2.0.exe before the run, or null
        QTest::addColumn<QString>("out");
        QTest::addColumn<QStringList>("paths");

        const QJsonObject download = entry("2.0", kFuture, md5Hex(kNewBuild));
        const QString done = "[pass ended: own download done 0, last error 0]\n";
        // Without a tool name the check stops after /time, so /dl/tool.bin can only be the tool's
        // own request. With a name, the check's /files request comes in between.
        QTest::newRow("own download, no tool name")
            << "" << download << QByteArray() << done << QStringList{"/time", "/dl/tool.bin"};
        QTest::newRow("own download, with a tool name")
            << "tool" << download << QByteArray() << done << QStringList{"/time", "/files", "/dl/tool.bin"};
        // The file has the very name the check would use for version 2.0, so a download wrongly
        // taken for an update would overwrite "genuine build".
        QTest::newRow("own download, a genuine tool_2.0.exe there")
            << "tool" << download << QByteArray("genuine build") << done
            << QStringList{"/time", "/files", "/dl/tool.bin"};
        // Here /files is the tool's own request, as the check makes none without a tool name. The
        // answer holds an entry the check would act on, and still no download may follow.
        QTest::newRow("own file list with a newer entry, no tool name")
            << "" << QJsonObject{{"list", "fw_win"}} << QByteArray()
            << "[pass ended: own list 0, last error 0]\n"
            << QStringList{"/time", "/files"};
    }

    void ownRequestsStayWithTheTool()
    {
        QFETCH(QString, toolName);
        QFETCH(QJsonObject, own);
        QFETCH(QByteArray, existing);
        QFETCH(QString, out);
        QFETCH(QStringList, paths);

        const QString qsGenuine = qsAppDir + "/tool_2.0.exe";
        if (!existing.isNull())
            QVERIFY(writeFile(qsGenuine, existing));
        // The check's own list offers nothing new: only the tool downloads.
        const QJsonObject listed = own.contains("list") ? entry("2.0", kFuture, md5Hex(kNewBuild))
                                                        : entry("2.0", kPast, md5Hex(kNewBuild));
        server.setRoutes(
            {{"/time", route(R"({"data": 1700000000})")},
             {"/files",
              route(QString::fromUtf8(
                  QJsonDocument(QJsonObject{{"data", QJsonArray{listed}}}).toJson(QJsonDocument::Compact)))},
             {"/dl/tool.bin", route(QString::fromLatin1(kNewBuild))}});
        const QStringList before = entriesOf(tmp.path());

        // The third argument hands the tool's own request to the probe as compact JSON.
        const ProcessResult r =
            runPass({toolName, md5Hex("running program"),
                     QString::fromUtf8(QJsonDocument(own).toJson(QJsonDocument::Compact))});
        QVERIFY(r.finished);
        QCOMPARE(QString::fromUtf8(r.out), out);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(seenPaths(), paths);
        QCOMPARE(entriesOf(tmp.path()), before);
        // The one file allowed is the one placed before the run; otherwise there must be none.
        QCOMPARE(QDir(qsAppDir).entryList({"*.exe"}, QDir::Files),
                 existing.isNull() ? QStringList() : QStringList{"tool_2.0.exe"});
        if (!existing.isNull())
            QCOMPARE(readFile(qsGenuine), existing);
    }

    // The update file replaces a regular file of its name (see passes) and
    // nothing else: a link is never written through, and a name taken by a
    // link, a file with other hard links, a folder or a FIFO ends the pass as
    // a failed write.
    void updateNameTakenByOtherThanAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link to a file outside the folder") << "link";
        QTest::newRow("dangling symbolic link") << "dangling";
        QTest::newRow("folder") << "folder";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("hard link to a file outside the folder") << "hardlink";
    }

    // Puts something other than a plain file under the update's name, runs a pass that would
    // normally write there, and checks that the pass reports a failed write and leaves both the
    // object and whatever it points to as they were.
    void updateNameTakenByOtherThanAFile()
    {
        QFETCH(QString, kind);
#if defined(Q_OS_WIN)
        if (kind != "folder")
            QSKIP("symbolic links and FIFOs are made here with POSIX calls");
#endif
        const QString qsUpdate = qsAppDir + "/tool_1.2.exe";
        const QString qsOutside = tmp.filePath("outside.exe");
        // A row that failed part way may have left this file behind, and the dangling link needs
        // its target to be missing.
        QFile::remove(qsOutside);
        if (kind == "link") {
            QVERIFY(writeFile(qsOutside, "outside"));
            QVERIFY(QFile::link(qsOutside, qsUpdate));
        } else if (kind == "dangling") {
            // The target does not exist, so a write through the link would create it outside the
            // program's folder.
            QVERIFY(QFile::link(qsOutside, qsUpdate));
        } else if (kind == "hardlink") {
            // Only the outside file is made here. QFile::link makes symbolic links, so the hard
            // link is added below with the POSIX call.
            QVERIFY(writeFile(qsOutside, "outside"));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(qsUpdate));
        }
#if !defined(Q_OS_WIN)
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(qsUpdate).constData(), 0600), 0);
        if (kind == "hardlink")
            QCOMPARE(
                ::link(QFile::encodeName(qsOutside).constData(), QFile::encodeName(qsUpdate).constData()), 0);
#endif
        server.setRoutes(
            {{"/time", route(R"({"data": 1700000000})")},
             {"/files",
              route(QString::fromUtf8(
                  QJsonDocument(QJsonObject{{"data", QJsonArray{entry("1.2", kFuture, md5Hex(kNewBuild))}}})
                      .toJson(QJsonDocument::Compact)))},
             {"/dl/tool.bin", route(QString::fromLatin1(kNewBuild))}});
        // Taken after the outside file is made, so the list holds it where the row has one, and a
        // target created through the dangling link would show up as an extra entry.
        const QStringList before = entriesOf(tmp.path());

        const ProcessResult r = runPass({"tool", md5Hex("running program")});
        // The state is recorded and the object removed before the first check. A failing check
        // returns at once, and init() would not clear away a folder or FIFO, which would then
        // spoil the following rows.
        const QFileInfo after(qsUpdate);
        const bool bLinkKept = after.isSymLink() && after.symLinkTarget() == qsOutside;
        // isDir() follows links, so the link test is needed to tell a real folder from a link to
        // one.
        const bool bFolderKept = after.isDir() && !after.isSymLink() && QDir(qsUpdate).isEmpty();
        // A FIFO is recognised by exclusion: it exists but is neither a link, a regular file nor a
        // folder.
        const bool bFifoKept = !after.isSymLink() && after.exists() && !after.isFile() && !after.isDir();
        // A folder needs a recursive removal; for the other kinds QFile::remove takes away the
        // name itself and leaves a link's target alone.
        if (after.isDir() && !after.isSymLink())
            QDir(qsUpdate).removeRecursively();
        else
            QFile::remove(qsUpdate);
        QVERIFY(r.finished);
        // The transfer itself succeeds, hence 0, and the failed write appears as last error -6.
        // The message about a new version must not be printed.
        QCOMPARE(QString::fromUtf8(r.out), QString("[pass ended: download done 0, last error -6]\n"));
        // Time, list and download: the taken name does not stop the download, only the write after
        // it.
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(entriesOf(tmp.path()), before);
        if (kind == "link" || kind == "dangling")
            QVERIFY(bLinkKept);
        // A hard link shares its content with the outside file, so writing into the existing file
        // would change "outside" here just as writing through the symbolic link would.
        if (kind == "link" || kind == "hardlink")
            QCOMPARE(readFile(qsOutside), QByteArray("outside"));
        if (kind == "dangling")
            QVERIFY(!QFileInfo::exists(qsOutside));
        if (kind == "folder")
            QVERIFY(bFolderKept);
        if (kind == "fifo")
            QVERIFY(bFifoKept);
        QFile::remove(qsOutside);
    }

    // Runs the emberwrap program under strace and searches the recorded system calls for internet
    // connections and for the D-Bus library.
    void emberwrapMakesNoConnection()
    {
#if defined(Q_OS_WIN)
        QSKIP("strace traces Linux programs only");
#endif
        if (QStandardPaths::findExecutable("strace").isEmpty())
            QSKIP("strace is not installed");
        QTemporaryDir work;
        QVERIFY(writeFile(work.filePath("info.bin"), QByteArray::fromHex("63185A0B") + QByteArray(16, '\0')));
        QVERIFY(writeFile(work.filePath("ember.bin"), QByteArray(4096, 'e')));
        // LeakSanitizer cannot run under ptrace: no leak check for this run
        // of a sanitized build (a no-op otherwise).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // ASAN_OPTIONS is a list separated by colons, so the setting is appended and the caller's
        // own options stay in force.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        // Runs a program under strace and returns its result together with the trace. The trace
        // goes to a file, which keeps it out of the program's own output compared below. -f
        // follows threads and child processes; connect shows network use and openat the libraries
        // that are loaded.
        const auto traced = [&](const QString &qsTrace, const QString &qsProgram,
                                const QStringList &qslArgs) {
            const ProcessResult r = runProgram(
                "strace",
                QStringList{"-f", "-e", "trace=connect,openat", "-o", work.filePath(qsTrace), qsProgram}
                    + qslArgs,
                work.path(), env);
            return qMakePair(r, readFile(work.filePath(qsTrace)));
        };
        const auto ember =
            traced("trace.txt", EMBERWRAP_PATH, {"-i", "info.bin", "-u", "ember.bin", "-o", "out.bin"});
        QCOMPARE(ember.first.exitCode, 0);
        QCOMPARE(ember.first.out, QByteArray("SUCCESS\n"));
        // The search text also matches AF_INET6. Connections to local sockets are not counted, and
        // on failure the whole trace is printed.
        QVERIFY2(!ember.second.contains("AF_INET"), ember.second.constData());

        // Nor does its depot client load a network bearer plugin: those bring
        // in D-Bus, which nothing else in the program opens. The control: a
        // network manager made the ordinary way does load it here.
        const auto control = traced("control.txt", BEARER_PROBE_PATH, {});
        QCOMPARE(control.first.exitCode, 0);
        // If the control does not load D-Bus either, its absence from the emberwrap trace proves
        // nothing, so the test is skipped and not passed.
        if (!control.second.contains("libQt5DBus"))
            QSKIP("no bearer plugin on this system loads D-Bus: nothing to tell apart");
        QVERIFY2(!ember.second.contains("libQt5DBus"), ember.second.constData());
    }
};

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
