// SPDX-License-Identifier: Apache-2.0
// Whole-file reads and writes, their codes and messages, and the text conversions.
#include "ZX_File.h"
#include "ZX_STRING.h"

#include <QtTest>

#if !defined(Q_OS_WIN)
#include <unistd.h>
#endif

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

// Bytes readFile maps rather than reads: an array over memory it does not
// own (QByteArray::fromRawData) has no capacity of its own.
bool isMapped(const QByteArray &qba)
{
    return !qba.isEmpty() && qba.capacity() == 0;
}

#if defined(Q_OS_LINUX)
// Whether this process has the file at qsPath mapped.
bool mappedHere(const QString &qsPath)
{
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(QFile::encodeName(QFileInfo(qsPath).canonicalFilePath()) + '\n');
}
#endif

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

    // The mapped read takes what the plain read takes, with its codes and
    // messages, and maps exactly the regular files that hold bytes.
    void mappedReadMatchesTheRead_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("mapped");
        QTest::newRow("regular file") << "data.bin" << true;
        QTest::newRow("a page and a bit") << "page.bin" << true;
        QTest::newRow("empty file") << "empty.bin" << false;
        QTest::newRow("missing file") << "missing.bin" << false;
        QTest::newRow("folder") << "." << false;
        QTest::newRow("resource path") << ":/no/such/resource" << false;
#if !defined(Q_OS_WIN)
        QTest::newRow("device") << "/dev/null" << false;
#endif
#if defined(Q_OS_LINUX)
        QTest::newRow("/proc file") << "/proc/version" << false;
#endif
    }

    void mappedReadMatchesTheRead()
    {
        QFETCH(QString, name);
        QFETCH(bool, mapped);
        put(path("data.bin"), QByteArray("\x00\x01\xFFpayload", 10));
        QByteArray qbaPage(4097, '\xFF');
        qbaPage[4096] = 'x';
        put(path("page.bin"), qbaPage);
        put(path("empty.bin"), QByteArray());
        const QString qsPath = name.startsWith('/') || name.startsWith(':') ? name : path(name);
        ZX_File plain;
        const QByteArray qbaRead = plain.readFile(qsPath);
        ZX_File file;
        const QByteArray qbaMapped = file.readFile(qsPath, "shrunk\n", 3);
        QCOMPARE(qbaMapped, qbaRead);
        QCOMPARE(file.i32Code, plain.i32Code);
        QCOMPARE(file.getErrorMessage(), plain.getErrorMessage());
        QCOMPARE(isMapped(qbaMapped), mapped);
        QVERIFY(!isMapped(qbaRead));
        QVERIFY(file.isWhole(qbaMapped));
    }

    // An array of mapped bytes may be kept, copied and changed like any
    // other: a change copies the bytes first, the file and the other arrays
    // keep theirs, and the bytes stay mapped as long as an array holds them,
    // even past the object that mapped them.
    void mappedBytesLiveAsLongAsTheirArrays()
    {
        const QByteArray qbaContent = QByteArray("mapped content ") + QByteArray(5000, 'm');
        put(path("kept.bin"), qbaContent);
        QByteArray qbaKept;
        QByteArray qbaChanged;
        {
            ZX_File file;
            qbaKept = file.readFile(path("kept.bin"), "shrunk\n", 3);
            QVERIFY(isMapped(qbaKept));
            qbaChanged = qbaKept;
            qbaChanged[0] = 'M';
            qbaChanged.append("!");
            QVERIFY(!isMapped(qbaChanged));
        }
        QCOMPARE(qbaKept, qbaContent);
        QCOMPARE(qbaChanged, "M" + qbaContent.mid(1) + "!");
        QCOMPARE(contentOf(path("kept.bin")), qbaContent);
        // Mapped until the last array lets go; the next read unmaps it.
        put(path("held.bin"), qbaContent);
        ZX_File file;
        QByteArray qbaFirst = file.readFile(path("held.bin"), "shrunk\n", 3);
        QByteArray qbaCopy = qbaFirst;
        qbaFirst.clear();
        put(path("next.bin"), "next");
        QCOMPARE(file.readFile(path("next.bin"), "shrunk\n", 3), QByteArray("next"));
        QCOMPARE(qbaCopy, qbaContent);
#if defined(Q_OS_LINUX)
        // The first object's mapping too, though that object is gone.
        QVERIFY(mappedHere(path("held.bin")));
        QVERIFY(mappedHere(path("kept.bin")));
        qbaCopy.clear();
        qbaKept.clear();
        file.readFile(path("missing.bin"), "shrunk\n", 3);
        QVERIFY(!mappedHere(path("held.bin")));
        QVERIFY(!mappedHere(path("kept.bin")));
#endif
    }

#if !defined(Q_OS_WIN)
    // A file cut while mapped: isWhole says so for its bytes, and only for
    // them, whether the cut lost whole pages or part of the last one.
    void mappedFileResizedIsNotWhole_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("cutTo");
        QTest::newRow("within the last page") << 100 << 60;
        QTest::newRow("whole pages") << 3 * 4096 << 4096;
        QTest::newRow("to nothing") << 100 << 0;
    }

    void mappedFileResizedIsNotWhole()
    {
        QFETCH(int, size);
        QFETCH(int, cutTo);
        put(path("cut.bin"), QByteArray(size, 'c'));
        put(path("other.bin"), QByteArray(size, 'o'));
        ZX_File file;
        const QByteArray qbaCut = file.readFile(path("cut.bin"), "shrunk\n", 3);
        const QByteArray qbaOther = file.readFile(path("other.bin"), "shrunk\n", 3);
        QVERIFY(isMapped(qbaCut) && isMapped(qbaOther));
        QVERIFY(file.isWhole(qbaCut));
        QVERIFY(::truncate(QFile::encodeName(path("cut.bin")).constData(), cutTo) == 0);
        QVERIFY(!file.isWhole(qbaCut));
        QVERIFY(file.isWhole(qbaOther));
        QVERIFY(file.isWhole(QByteArray("not mapped")));
    }
#endif

    // A file that grows while mapped (a program still writing it) is no
    // longer whole either, on every system: Windows lets a mapped file grow,
    // though not shrink.
    void mappedFileGrownIsNotWhole()
    {
        put(path("grown.bin"), QByteArray(100, 'g'));
        ZX_File file;
        const QByteArray qbaGrown = file.readFile(path("grown.bin"), "shrunk\n", 3);
        QVERIFY(isMapped(qbaGrown));
        QVERIFY(file.isWhole(qbaGrown));
        QFile grower(path("grown.bin"));
        QVERIFY(grower.open(QIODevice::ReadWrite) && grower.resize(101));
        grower.close();
        QVERIFY(!file.isWhole(qbaGrown));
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
