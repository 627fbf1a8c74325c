// SPDX-License-Identifier: Apache-2.0
// Whole-file reads and writes, their codes and messages, and the text conversions.
#include "ZX_File.h"
#include "ZX_STRING.h"

#include <QtTest>

namespace
{

QByteArray contentOf(const QString &qsPath)
{
    QFile file(qsPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void put(const QString &qsPath, const QByteArray &qbaData)
{
    QFile file(qsPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(qbaData), qint64(qbaData.size()));
}

} // namespace

class TestFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;

    QString path(const QString &qsName) const { return tmp.filePath(qsName); }

private slots:
    void init() { QVERIFY(tmp.isValid()); }

    void readWholeFile()
    {
        put(path("data.bin"), QByteArray("\x00\x01\xFFpayload", 10));
        ZX_File file;
        QCOMPARE(file.readFile(path("data.bin")), QByteArray("\x00\x01\xFFpayload", 10));
        QCOMPARE(file.i32Code, 0);
    }

    void readEmptyFile()
    {
        put(path("empty.bin"), QByteArray());
        ZX_File file;
        file.setError(99, "stale");
        QVERIFY(file.readFile(path("empty.bin")).isEmpty());
        QCOMPARE(file.i32Code, 0);
    }

    void readFailuresReportTheDeviceError_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << "missing.bin";
        QTest::newRow("directory") << ".";
    }

    void readFailuresReportTheDeviceError()
    {
        QFETCH(QString, name);
        ZX_File file;
        QVERIFY(file.readFile(path(name)).isEmpty());
        QCOMPARE(file.i32Code, int(QFileDevice::OpenError));
        QVERIFY(!file.getErrorMessage().isEmpty());
        QVERIFY(!file.getErrorMessage().startsWith("ERROR: "));
    }

    void readRefusesWhatOneArrayCannotHold()
    {
        QFile sparse(path("huge.bin"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(qint64(3) << 30));
        sparse.close();
        ZX_File file;
        QVERIFY(file.readFile(path("huge.bin")).isEmpty());
        QCOMPARE(file.i32Code, -5);
        QVERIFY(file.getErrorMessage().startsWith("ERROR: File(" + path("huge.bin")
                                                  + ") is too large to read, file size=3221225472"));
    }

    void writeCreatesAndReplaces()
    {
        ZX_File file;
        QCOMPARE(file.writeFile("first", path("out.bin"), false), 0);
        QCOMPARE(contentOf(path("out.bin")), QByteArray("first"));
        QCOMPARE(file.writeFile(QByteArray(), path("out.bin"), false), 0);
        QCOMPARE(contentOf(path("out.bin")), QByteArray());
        QCOMPARE(QDir(tmp.path()).entryList({"out.bin*"}, QDir::Files | QDir::Hidden),
                 QStringList{"out.bin"});
    }

    void writeIntoMissingFolderFailsToOpen()
    {
        ZX_File file;
        QCOMPARE(file.writeFile("x", path("no/such/dir/out.bin"), false), -6);
        QVERIFY(file.i32Code > 0);
        QVERIFY(!file.getErrorMessage().isEmpty());
    }

    void writeToFullDeviceReportsMinusOne()
    {
#if defined(Q_OS_WIN)
        QSKIP("/dev/full is Linux's");
#endif
        ZX_File file;
        QCOMPARE(file.writeFile("abc", "/dev/full", false), -4);
        QCOMPARE(
            file.getErrorMessage(),
            QString("ERROR: Failed to write data to file(/dev/full), bytes of written=-1, length of data=3"));
    }

    void relativePathsAndTheProgramFolder()
    {
        // The process id in the name: two runs of one build share its folder.
        const QString qsName =
            QStringLiteral("zx_files_relative-%1.bin").arg(QCoreApplication::applicationPid());
        const QString qsInAppDir = QCoreApplication::applicationDirPath() + "/" + qsName;
        QFile::remove(qsInAppDir);
        const QString qsOldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(tmp.path()));

        ZX_File file;
        QCOMPARE(file.writeFile("app", qsName, true), 0);
        QCOMPARE(file.writeFile("cwd", qsName, false), 0);
        QCOMPARE(file.writeFile("abs", path("absolute.bin"), true), 0);
        QDir::setCurrent(qsOldCwd);

        QCOMPARE(contentOf(qsInAppDir), QByteArray("app"));
        QCOMPARE(contentOf(path(qsName)), QByteArray("cwd"));
        QCOMPARE(contentOf(path("absolute.bin")), QByteArray("abs"));
        QFile::remove(qsInAppDir);
    }

    void bytesToString_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("stops at zero") << QByteArray("ab\0c", 4) << QString("ab");
        QTest::newRow("no zero byte") << QByteArray("abc") << QString("abc");
        QTest::newRow("UTF-8") << QByteArray("gr\xC3\xBC\xC3\x9F") << QString::fromUtf8("grüß");
        QTest::newRow("empty") << QByteArray("") << QString();
        QTest::newRow("null") << QByteArray() << QString();
        QTest::newRow("leading zero") << QByteArray("\0abc", 4) << QString();
    }

    void bytesToString()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(ZX_STRING::bytesToString(bytes), text);
    }

    void gb2312AndLocalTexts()
    {
        // "中文" in GB2312.
        QCOMPARE(ZX_STRING::gb2312ToString("\xD6\xD0\xCE\xC4"), QString::fromUtf8("中文"));
        QCOMPARE(ZX_STRING::localToString("plain"), QString("plain"));
    }
};

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
