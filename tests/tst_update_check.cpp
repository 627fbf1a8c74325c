// The application base's self-update check, run in a tool of its own (so the
// program's folder is a test folder) against the local TLS depot.
#include "depot_test_support.h"
#include "process_runner.h"

#include <QtTest>

#include <QCryptographicHash>

using namespace depot_test;

namespace
{

const QString kFuture = QStringLiteral("2099-01-01T00:00:00Z");
const QString kPast = QStringLiteral("2001-01-01T00:00:00Z");
const QByteArray kNewBuild = "new build of the tool";
const QString kDownloaded =
    "A new version of the program has been downloaded successfully,\nplease use it(%1)\n";
const QString kExists =
    "A new version of the program already exists in the program directory,\nplease use it(%1)\n";

// The test folder's entries, less the depot's request log.
QStringList entriesOf(const QString &qsDir)
{
    return QDir(qsDir)
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
        .filter(QRegularExpression("^(?!.*\\.jsonl$)"));
}

QString md5Hex(const QByteArray &qba)
{
    return QString::fromLatin1(QCryptographicHash::hash(qba, QCryptographicHash::Md5).toHex());
}

QJsonObject entry(const QString &qsVersion, const QString &qsUpTime, const QString &qsChecksum)
{
    return QJsonObject{{"size", kNewBuild.size()}, {"checksum", qsChecksum},
                       {"version", qsVersion},     {"readme", ""},
                       {"uptime", qsUpTime},       {"link", "tool.bin"}};
}

} // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    Server server;
    QString qsAppDir;
    QString qsProbe;
    QString qsSettings;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(server.start(tmp.path()));
        qsAppDir = tmp.filePath("app");
        QVERIFY(QDir().mkpath(qsAppDir + "/res"));
        // A folder a hostile version could climb out of: tool_evil/../../x
        QVERIFY(QDir().mkpath(qsAppDir + "/tool_evil"));
        qsProbe = qsAppDir + "/depot_update_probe";
        QVERIFY(QFile::copy(DEPOT_UPDATE_PROBE_PATH, qsProbe));
        QFile(qsProbe).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qsSettings = tmp.filePath("settings.json");
        const ZX_depotSettings settings = settingsFor(server.baseUrl(), qsAppDir + "/res");
        QVERIFY(writeFile(qsSettings, QJsonDocument(settingsJson(settings)).toJson()));
    }

    void passes_data()
    {
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<QString>("ownChecksum");
        QTest::addColumn<QJsonObject>("served");
        QTest::addColumn<QByteArray>("existing"); // content of tool_<version>.exe before the run, or null
        QTest::addColumn<QString>("out");
        QTest::addColumn<QStringList>("paths"); // requests the depot saw
        QTest::addColumn<bool>("written");

        const QString own = md5Hex("running program");
        const QString served = md5Hex(kNewBuild);
        const QStringList all = {"/time", "/files", "/dl/tool.bin"};
        QTest::newRow("no tool name") << "" << own << entry("1.2", kFuture, served) << QByteArray()
                                      << "[pass ended: time reply 0, last error 0]\n"
                                      << QStringList{"/time"} << false;
        QTest::newRow("download and write")
            << "tool" << own << entry("1.2", kFuture, served) << QByteArray()
            << kDownloaded.arg("tool_1.2.exe") + "[pass ended: download done 0, last error 0]\n"
            << all << true;
        QTest::newRow("uploaded before start") << "tool" << own << entry("9.9", kPast, served) << QByteArray()
                                               << "[pass ended: file list reply 0, last error 0]\n"
                                               << QStringList{"/time", "/files"} << false;
        QTest::newRow("own checksum") << "tool" << served << entry("2.0", kFuture, served) << QByteArray()
                                      << "[pass ended: file list reply 0, last error 0]\n"
                                      << QStringList{"/time", "/files"} << false;
        QTest::newRow("same file already there")
            << "tool" << own << entry("1.2", kFuture, served) << kNewBuild
            << kExists.arg("tool_1.2.exe") + "[pass ended: file list reply 0, last error 0]\n"
            << QStringList{"/time", "/files"} << false;
        QTest::newRow("other file there is replaced")
            << "tool" << own << entry("1.2", kFuture, served) << QByteArray("stale")
            << kDownloaded.arg("tool_1.2.exe") + "[pass ended: download done 0, last error 0]\n"
            << all << true;
        QTest::newRow("upper-case checksum downloads again")
            << "tool" << own << entry("1.2", kFuture, served.toUpper()) << kNewBuild
            << kDownloaded.arg("tool_1.2.exe") + "[pass ended: download done 0, last error 0]\n"
            << all << true;
        for (const char *pszVersion : {"evil/../../escaped", "../1.2", "1.2\\x", "C:1.2", "1*2", "1.2\n"}) {
            QTest::addRow("hostile version %s", pszVersion)
                << "tool" << own << entry(pszVersion, kFuture, served) << QByteArray()
                << "[pass ended: file list reply 0, last error 0]\n"
                << QStringList{"/time", "/files"} << false;
        }
    }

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
        if (!existing.isNull())
            QVERIFY(writeFile(qsUpdate, existing));
        server.setRoutes(
            {{"/time", route(R"({"data": 1700000000})")},
             {"/files",
              route(QString::fromUtf8(
                  QJsonDocument(QJsonObject{{"data", QJsonArray{served}}}).toJson(QJsonDocument::Compact)))},
             {"/dl/tool.bin", route(QString::fromLatin1(kNewBuild))}});
        const QStringList before = entriesOf(tmp.path());

        ProcessResult r = runProgram(qsProbe, {qsSettings, toolName, ownChecksum}, tmp.path());
#if defined(Q_OS_WIN)
        r.out.replace("\r\n", "\n"); // Windows' text mode
#endif
        QVERIFY(r.finished);
        QCOMPARE(QString::fromUtf8(r.out), out);
        QVERIFY2(r.exitCode == 0, r.err.constData());

        QStringList seen;
        for (const QJsonObject &request : server.requests())
            seen << request.value("path").toString();
        QCOMPARE(seen, paths);
        if (paths.size() > 1)
            QCOMPARE(server.requests().at(1).value("form").toObject().value("n").toString(),
                     toolName + "_win");
        if (written)
            QCOMPARE(readFile(qsUpdate), kNewBuild);
        else if (!existing.isNull())
            QCOMPARE(readFile(qsUpdate), existing);
        // Nothing lands outside the program's folder.
        QCOMPARE(entriesOf(tmp.path()), before);
        QCOMPARE(QDir(qsAppDir).entryList({"*.exe"}, QDir::Files),
                 written || !existing.isNull() ? QStringList{"tool_" + qsVersion + ".exe"} : QStringList());
    }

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
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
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
        QVERIFY2(!ember.second.contains("AF_INET"), ember.second.constData());

        // Nor does its depot client load a network bearer plugin: those bring
        // in D-Bus, which nothing else in the program opens. The control: a
        // network manager made the ordinary way does load it here.
        const auto control = traced("control.txt", BEARER_PROBE_PATH, {});
        QCOMPARE(control.first.exitCode, 0);
        if (!control.second.contains("libQt5DBus"))
            QSKIP("no bearer plugin on this system loads D-Bus: nothing to tell apart");
        QVERIFY2(!ember.second.contains("libQt5DBus"), ember.second.constData());
    }
};

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
