// emberwrap as a build script runs it: stdout, stderr, exit status and the
// package bytes, read back with the tests' own decoder.
#include "package_decoder.h"
#include "process_runner.h"
#include "test_folder.h"
#include "zx_build_config.h"

#include <QtTest>

namespace {

const QByteArray kHelp = "\n"
                         "Ember package version 1.0.1\n"
                         "Usage:\n"
                         "    emberwrap [options]\n"
                         "        Options:\n"
                         "        -h,--help                           Display this help.\n"
                         "        -i,--info <file>                    Ember version info file.\n"
                         "        -o,--output <file>                  The packaged ember file with version info.\n"
                         "        -u,--ember <file>                   Original ember file.\n"
                         "        -v,--version                        Display version.\n"
                         "Example:\n"
                         "    emberwrap --info ember.version --ember ember.ember --output ember.bin\n";
const QByteArray kResultError = "Result = ERROR\n";
const QByteArray kOldOutput = "previous package";
const QByteArray kOutputMissing = "ERROR: please set the output file using the \"--output(-o)\" parameter.\n";
const QByteArray kInfoOptionMissing = "ERROR: please set the ember version info file using the \"--info(-i)\" parameter.\n";
const QByteArray kEmberOptionMissing = "ERROR: please set the original ember file using the \"--ember(-u)\" parameter.\n";

QByteArray sampleInfo()
{
    return QByteArray::fromHex("63185A0B") + QByteArray("version 1.2.3\0\0\0", 16);
}

QByteArray sampleEmber(int size = 1000)
{
    QByteArray qba(size, '\0');
    for (int i = 0; i < size; ++i)
        qba[i] = char(i * 13 + (i >> 7));
    return qba;
}

} // namespace

class TestEmberwrap : public QObject
{
    Q_OBJECT

    TestFolder tmp;

    ProcessResult emberwrap(const QStringList &qslArgs, const QString &qsLang = "C.UTF-8")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", qsLang);
        env.insert("LANG", qsLang);
        return runProgram(EMBERWRAP_PATH, qslArgs, tmp.path(), env);
    }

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
        tmp.put("short.bin", sampleInfo().left(15));
        tmp.put("old.bin", QByteArray::fromHex("62185A0B") + QByteArray(16, '\0'));
        QVERIFY(QDir(tmp.path()).mkdir("folder"));
    }

    void init() { tmp.put("out.bin", kOldOutput); }

    // Every row of the exit-code table. Failing rows also check that the
    // existing output file is left exactly as it was.
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("status");

        const QStringList good = {"-i", "info.bin", "-u", "ember.bin"};
        QTest::newRow("no arguments") << QStringList() << kHelp + kResultError << 1;
        QTest::newRow("--help beats everything") << QStringList{"-o", "out.bin", "--version", "--help"} << kHelp << 0;
        QTest::newRow("-h") << QStringList{"-h"} << kHelp << 0;
        QTest::newRow("-?") << QStringList{"-?", "x"} << kHelp << 0;
        QTest::newRow("-v") << QStringList{"-v"} << QByteArray("1.0.1\n") << 0;
        QTest::newRow("--version with paths") << QStringList{"--version"} + good << QByteArray("1.0.1\n") << 0;
        QTest::newRow("only unknown options") << QStringList{"-x"} << kOutputMissing + kResultError << 1;
        QTest::newRow("output without value") << QStringList{"-o"} + good << kOutputMissing + kResultError << 1;
        QTest::newRow("output with two values") << QStringList{"-o", "a.bin", "b.bin"} + good << kOutputMissing + kResultError << 1;
        QTest::newRow("info option missing") << QStringList{"-o", "out.bin", "-u", "ember.bin"} << kInfoOptionMissing + kResultError << 1;
        QTest::newRow("info file missing") << QStringList{"-o", "out.bin", "-i", "nope.bin"}
            << QByteArray("ERROR: The ember version info file does not exist, file = nope.bin.\n") + kResultError << 8;
        QTest::newRow("info is a directory") << QStringList{"-o", "out.bin", "--info", "folder"}
            << QByteArray("ERROR: The ember version info file content is empty, file = folder.\n") + kResultError << 38;
        QTest::newRow("info file empty") << QStringList{"-o", "out.bin", "-i", "empty.bin"}
            << QByteArray("ERROR: The ember version info file content is empty, file = empty.bin.\n") + kResultError << 38;
        QTest::newRow("ember option missing") << QStringList{"-o", "out.bin", "-i", "info.bin"} << kEmberOptionMissing + kResultError << 1;
        QTest::newRow("ember file missing") << QStringList{"-o", "out.bin", "-i", "info.bin", "--ember", "nope.bin"}
            << QByteArray("ERROR: The original ember file does not exist, file = nope.bin.\n") + kResultError << 8;
        QTest::newRow("ember file empty") << QStringList{"-o", "out.bin", "-i", "info.bin", "-u", "empty.bin"}
            << QByteArray("ERROR: The original ember file content is empty, file = empty.bin.\n") + kResultError << 38;
        QTest::newRow("version info of 15 bytes") << QStringList{"-o", "out.bin", "-i", "short.bin", "-u", "ember.bin"}
            << "\n" + kResultError << 255;
        QTest::newRow("version info value too low") << QStringList{"-o", "out.bin", "-i", "old.bin", "-u", "ember.bin"}
            << "\n" + kResultError << 255;
        QTest::newRow("device refuses the write") << QStringList{"-o", "/dev/full"} + good
            << QByteArray("ERROR: Failed to write data to file(/dev/full), bytes of written=-1, length of data=1152\n") + kResultError
            << 252;
    }

    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, out);
        QFETCH(int, status);
        const ProcessResult r = emberwrap(args);
        QVERIFY(r.finished);
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, status);
        QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
    }

    void packageWritten()
    {
        const ProcessResult r = emberwrap({"--info", "info.bin", "--ember", "ember.bin", "--output", "out.bin"});
        QCOMPARE(r.out, QByteArray("SUCCESS\n"));
        QCOMPARE(r.exitCode, 0);
        const QByteArray file = tmp.contentOf("out.bin");
        QCOMPARE(file.size(), 96 + 32 + 1024);
        verifyPackage(file, sampleInfo(), sampleEmber());
        QVERIFY(!QFile::exists(tmp.path("trace_log.txt"))); // tracing stays off
    }

    void chineseSystemPrintsTheSameEnglish()
    {
        const ProcessResult r = emberwrap({"-i", "info.bin", "-u", "ember.bin", "-o", "zh.bin"}, "zh_CN.UTF-8");
        QCOMPARE(r.out, QByteArray("SUCCESS\n"));
        QCOMPARE(emberwrap({"-x"}, "zh_CN.UTF-8").out, kOutputMissing + kResultError);
        QCOMPARE(tmp.contentOf("zh.bin"), (emberwrap({"-i", "info.bin", "-u", "ember.bin", "-o", "en.bin"}), tmp.contentOf("en.bin")));
    }

    void optionPrecedence_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("untouched");
        QTest::newRow("--output over -o") << QStringList{"--output", "long.bin", "-o", "short.bin"} << "long.bin" << "short.bin";
        QTest::newRow("-o when --output has no value") << QStringList{"--output", "-o", "short.bin"} << "short.bin" << "long.bin";
        QTest::newRow("-o when --output has two values") << QStringList{"--output", "a", "b", "-o", "short.bin"} << "short.bin" << "long.bin";
    }

    void optionPrecedence()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, written);
        QFETCH(QString, untouched);
        QFile::remove(tmp.path("long.bin"));
        QFile::remove(tmp.path("short.bin"));
        const ProcessResult r = emberwrap(args + QStringList{"-i", "info.bin", "-u", "ember.bin"});
        QCOMPARE(r.exitCode, 0);
        verifyPackage(tmp.contentOf(written), sampleInfo(), sampleEmber());
        QVERIFY(!QFile::exists(tmp.path(untouched)));
    }

    void outputMayNameAnInput()
    {
        tmp.put("self.bin", sampleEmber(77));
        const ProcessResult r = emberwrap({"-i", "info.bin", "-u", "self.bin", "-o", "self.bin"});
        QCOMPARE(r.exitCode, 0);
        verifyPackage(tmp.contentOf("self.bin"), sampleInfo(), sampleEmber(77));
    }

    void outputFolderMissing()
    {
        const ProcessResult r = emberwrap({"-i", "info.bin", "-u", "ember.bin", "-o", "no/such/out.bin"});
        QCOMPARE(r.exitCode, 250);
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
        const ProcessResult r = runShell("trap '' XFSZ; ulimit -f 8; cd \"$2\" && exec \"$1\" -i info.bin -u big.bin -o out.bin",
                                         {EMBERWRAP_PATH, tmp.path()});
        QCOMPARE(r.exitCode, 252);
        QVERIFY2(r.out.startsWith("ERROR: Failed to write data to file("), r.out.constData());
        QVERIFY(r.out.endsWith(kResultError));
        QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), before);
    }

    void closedStdoutCannotLeakIntoThePackage()
    {
        const ProcessResult r = runShell("cd \"$2\" && setsid -w \"$1\" -i info.bin -u ember.bin -o fd.bin >&-",
                                         {EMBERWRAP_PATH, tmp.path()});
        QCOMPARE(r.exitCode, 0);
        verifyPackage(tmp.contentOf("fd.bin"), sampleInfo(), sampleEmber());
    }

    void inputTooLargeIsRefused()
    {
        QFile sparse(tmp.path("huge.bin"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(qint64(3) << 30));
        sparse.close();
        const ProcessResult r = emberwrap({"-i", "info.bin", "-u", "huge.bin", "-o", "out.bin"});
        QCOMPARE(r.exitCode, 251);
        QVERIFY2(r.out.startsWith("ERROR: File(huge.bin) is too large to read, file size=3221225472"), r.out.constData());
        QVERIFY(r.out.endsWith(kResultError));
        QCOMPARE(tmp.contentOf("out.bin"), kOldOutput);
        QFile::remove(tmp.path("huge.bin"));
    }
};

QTEST_APPLESS_MAIN(TestEmberwrap)
#include "tst_emberwrap.moc"
