// SPDX-License-Identifier: Apache-2.0
// The console base as a process: output channel, exit channel, banner,
// translations by system language and the standard-stream attachment.
#include "process_runner.h"

#include <QtTest>

namespace
{

// LC_ALL overrides LANG and the other locale variables, so the language of the machine running the
// tests cannot change a result.
ProcessResult probe(const QStringList &qslArgs, const QString &qsLang = "C.UTF-8")
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", qsLang);
    env.insert("LANG", qsLang);
    return runProgram(CONSOLE_PROBE_PATH, qslArgs, QString(), env);
}

} // namespace

class TestConsole : public QObject
{
    Q_OBJECT

private slots:
    void outputAndExitChannels_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("text before the loop is dropped, run prints synchronously")
            << "synchronous" << QByteArray("from run\ndirect\n") << 0;
        // Two messages of the same text: the first ends in a line feed, the second shows that
        // plain output adds none.
        QTest::newRow("line message adds one line feed") << "line" << QByteArray("abc\nabc") << 0;
        QTest::newRow("exit code 8, statements after the emit still run")
            << "exit8" << QByteArray("after emit\n") << 8;
    }

    void outputAndExitChannels()
    {
        QFETCH(QString, scenario);
        QFETCH(QByteArray, out);
        QFETCH(int, exitCode);
        const ProcessResult r = probe({scenario});
        QVERIFY(r.finished);
        QCOMPARE(r.out, out);
        // Text sent to the wrong channel would show up here even if standard output were right.
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, exitCode);
    }

    void versionBanner()
    {
        const QByteArray stars = QByteArray(78, '*') + "\n";
        const QByteArray banner7 =
            stars + "*\n*    Product\n*    Built on Jan 12 2022 - 10:11:12\n*    (c) Maker\n*\n" + stars;
        // Differs from banner7 by the Description line only.
        const QByteArray banner8 =
            stars
            + "*\n*    Product\n*    Description\n*    Built on Jan 12 2022 - 10:11:12\n"
              "*    (c) Maker\n*\n"
            + stars;
        // One run prints both banners one after the other, so they are compared as one text.
        const ProcessResult r = probe({"banner"});
        QCOMPARE(r.out, banner7 + banner8);
    }

    void translationsBySystemLanguage_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QByteArray>("out");
        // The translation file is listed in both rows; only the number of installed translators
        // depends on the language.
        QTest::newRow("English system")
            << "C.UTF-8" << QByteArray("translators=0 files=:/qm/framework_chinese.qm\nSUCCESS\n");
        QTest::newRow("Chinese system")
            << "zh_CN.UTF-8" << QByteArray("translators=1 files=:/qm/framework_chinese.qm\nSUCCESS\n");
    }

    void translationsBySystemLanguage()
    {
        QFETCH(QString, lang);
        QFETCH(QByteArray, out);
        QCOMPARE(probe({"translators"}, lang).out, out);
    }

    void argumentsKeepTheirOrder()
    {
        // Blanks, an empty argument and UTF-8 beyond ASCII must all arrive unchanged, so nothing
        // on the way may trim, drop or recode them.
        const ProcessResult r = probe({"arguments", "-i", " spaced ", "", "gr\xC3\xBC\xC3\x9F"});
        QCOMPARE(r.out, QByteArray("[-i]\n[ spaced ]\n[]\n[gr\xC3\xBC\xC3\x9F]\n"));
    }

    // POSIX gives a newly opened file the lowest free descriptor. With standard output closed that
    // could be 1, and printed text would then land in the file.
    void closedStandardOutputIsNeverTakenByAFile_data()
    {
        QTest::addColumn<QString>("redirection");
        QTest::newRow("stdout closed") << ">&-";
        // With all three closed, a file could get 0 unless the lower descriptors are filled as
        // well.
        QTest::newRow("stdin, stdout and stderr closed") << "<&- >&- 2>&-";
    }

    void closedStandardOutputIsNeverTakenByAFile()
    {
        QFETCH(QString, redirection);
        QTemporaryDir tmp;
        // runShell passes bash as $0, so the probe's path is $1 and the file $2; only %1 is
        // replaced by arg(). The -w makes setsid wait and return the probe's own exit status.
        const QString qsFile = tmp.filePath("opened-later.txt");
        // setsid: no controlling terminal, so the descriptor goes to /dev/null.
        const ProcessResult r =
            runShell(QString("setsid -w \"$1\" file-after-closed-stdout \"$2\" %1").arg(redirection),
                     {CONSOLE_PROBE_PATH, qsFile});
        QCOMPARE(r.exitCode, 0);
        QFile file(qsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // An exact match, so a single printed byte that strayed into the file fails the row.
        QCOMPARE(file.readAll(), QByteArray("file text"));
    }
};

QTEST_APPLESS_MAIN(TestConsole)
#include "tst_console.moc"
