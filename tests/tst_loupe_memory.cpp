// SPDX-License-Identifier: Apache-2.0
// loupe's memory does not grow with the file: a large linked image, sparse
// so that it costs no disk, is checked within a few MiB, far below its size;
// and the chunks its long passes take cover their range once, in order.
#include "loupe.h"
#include "process_runner.h"
#include "test_crc.h"
#include "test_folder.h"
#include "test_inputs.h"

#include <QtEndian>
#include <QtTest>

namespace
{

// Headers of count banks of 65,535 zero bytes, then a hole up to the
// banks' end. Zeros give a data CRC of 0, a fault loupe finds only after
// reading every bank's bytes; each header stores dataCrc. With
// countDamaged the first header's count is one too many, so that the file
// fits no format and detection weighs every bank's data against dataCrc.
void putSparseBanks(const TestFolder &folder, const QString &qsName, int count, quint16 dataCrc = 0,
                    bool countDamaged = false)
{
    QByteArray qbaHeaders;
    for (int k = 0; k < count; ++k) {
        QByteArray header(16, '\0');
        qToLittleEndian<quint16>(quint16(k == 0 ? count + (countDamaged ? 1 : 0) : k - 1), header.data());
        qToLittleEndian<quint16>(65535, header.data() + 2);
        qToLittleEndian<quint32>(quint32(16 * count + 65535 * k), header.data() + 8);
        qToLittleEndian<quint16>(dataCrc, header.data() + 12);
        // No header CRC may be 0: the base moves on until it is not.
        quint32 base = 0x08000000 + 0x10000 * quint32(k);
        do {
            qToLittleEndian<quint32>(base++, header.data() + 4);
        } while (test_crc::xmodem(header, 0, 14) == 0);
        qToLittleEndian<quint16>(test_crc::xmodem(header, 0, 14), header.data() + 14);
        qbaHeaders += header;
    }
    folder.put(qsName, qbaHeaders);
    QFile file(folder.path(qsName));
    QVERIFY(file.resize(qint64(16 + 65535) * count));
}

// loupe -q with args in the folder, standard input from the file named
// qsStdin (none: empty; NAME#N: from its byte N on): its exit status and its peak resident memory in
// KiB (the child's own, from wait4), or -1 and -1.
QPair<int, qint64> peakOfLoupe(const TestFolder &folder, const QStringList &qslArgs,
                               const QString &qsStdin = QString())
{
    const QString qsMeasure = "import os, subprocess, sys\n"
                              "name, _, skip = sys.argv[1].partition('#')\n"
                              "stdin = open(name, 'rb') if name else subprocess.DEVNULL\n"
                              "if name: stdin.seek(int(skip or 0))\n"
                              "child = subprocess.Popen(sys.argv[2:], stdin=stdin)\n"
                              "_, status, usage = os.wait4(child.pid, 0)\n"
                              "print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)\n";
    const ProcessResult r = runProgram(
        "python3", QStringList{"-c", qsMeasure, qsStdin, LOUPE_PATH, "-q"} + qslArgs, folder.path());
    const QList<QByteArray> qlFields = r.out.trimmed().split(' ');
    if (!r.finished || !r.err.isEmpty() || qlFields.size() != 2) {
        qWarning("measuring loupe: %s%s", r.out.constData(), r.err.constData());
        return qMakePair(-1, qint64(-1));
    }
    return qMakePair(qlFields[0].toInt(), qlFields[1].toLongLong());
}

// Each chunk for_each_chunk hands over, as (start, length).
void noteChunk(void *ctx, const uint8_t *p, size_t n)
{
    auto *chunks = static_cast<QVector<QPair<const uint8_t *, size_t>> *>(ctx);
    chunks->append(qMakePair(p, n));
}

} // namespace

class TestLoupeMemory : public QObject
{
    Q_OBJECT

private slots:
    void chunksCoverTheRange_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("count");
        const qint64 chunk = LOUPE_CHUNK;
        QTest::newRow("nothing") << qint64(0) << 0;
        QTest::newRow("one byte") << qint64(1) << 1;
        QTest::newRow("one chunk") << chunk << 1;
        QTest::newRow("a chunk and a byte") << chunk + 1 << 2;
        QTest::newRow("two chunks and some") << 2 * chunk + 5 << 3;
    }

    void chunksCoverTheRange()
    {
        QFETCH(qint64, size);
        QFETCH(int, count);
        const QByteArray qbaData(int(size) + 7, '\0');
        const uint8_t *start = reinterpret_cast<const uint8_t *>(qbaData.constData()) + 7;
        QVector<QPair<const uint8_t *, size_t>> chunks;
        loupe::Input in{"in", start, size_t(size)};
        loupe::for_each_chunk(in, start, size_t(size), noteChunk, &chunks);
        QCOMPARE(chunks.size(), count);
        const uint8_t *next = start;
        for (const auto &chunk : chunks) {
            QCOMPARE(chunk.first, next);
            QVERIFY(chunk.second > 0 && chunk.second <= LOUPE_CHUNK);
            next += chunk.second;
        }
        QCOMPARE(next, start + size);
    }

    void largeImageInLittleMemory_data()
    {
        QTest::addColumn<int>("dataCrc");
        QTest::addColumn<bool>("countDamaged");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("stdinFile");
        QTest::addColumn<int>("status");
        // The data CRCs of 0 are faults.
        QTest::newRow("checked") << 0 << false << QStringList{"banks.bin"} << QString() << 1;
        // Detection by evidence reads the data the chain of offsets places.
        QTest::newRow("weighed by evidence") << 1 << true << QStringList{"banks.bin"} << QString() << 1;
        QTest::newRow("redirected into standard input")
            << 0 << false << QStringList{"-"} << QString("banks.bin") << 1;
        // Mapped too when it stands past the start: the bytes from there on.
        QTest::newRow("redirected, read from a header on")
            << 0 << false << QStringList{"-"} << QString("banks.bin#16") << 1;
        // Both files mapped, every payload compared and its digest taken.
        QTest::newRow("compared with itself")
            << 0 << false << QStringList{"--diff", "banks.bin", "banks.bin"} << QString() << 0;
    }

    // 4,096 banks, 256 MiB: read whole it would take that much memory; the
    // limit leaves room for loupe's start-up and its table of the banks.
    void largeImageInLittleMemory()
    {
        QFETCH(int, dataCrc);
        QFETCH(bool, countDamaged);
        QFETCH(QStringList, args);
        QFETCH(QString, stdinFile);
        QFETCH(int, status);
        SKIP_FOR_WINDOWS_TOOLS("the peak memory of a child as its parent sees it");
        SKIP_IF_SANITIZED();
        TestFolder folder;
        putSparseBanks(folder, "banks.bin", 4096, quint16(dataCrc), countDamaged);
        const QPair<int, qint64> peak =
            peakOfLoupe(folder, args, stdinFile.isEmpty() ? QString() : folder.path(stdinFile));
        QCOMPARE(peak.first, status);
        QVERIFY2(peak.second > 0 && peak.second < 64 * 1024,
                 qPrintable(QString("peak %1 KiB").arg(peak.second)));
    }

    // A package of a 128 MiB ember image whose table CRC field is damaged
    // fits no format; detection reads the entries' data where the offsets
    // put it, in chunks given back, as the check of an intact one does.
    void damagedPackageInLittleMemory()
    {
        SKIP_FOR_WINDOWS_TOOLS("the peak memory of a child as its parent sees it");
        SKIP_IF_SANITIZED();
        if (QStringLiteral(EMBERWRAP_PATH).isEmpty())
            QSKIP("emberwrap is not built (ZX_BUILD_EMBERWRAP=OFF)");
        TestFolder folder;
        folder.put("in.version", versionInfo(20));
        folder.put("in.ember", firmware(64));
        QVERIFY(QFile(folder.path("in.ember")).resize(qint64(128) << 20));
        const ProcessResult made =
            runProgram(EMBERWRAP_PATH, {"--info", "in.version", "--ember", "in.ember", "--output", "pkg.bin"},
                       folder.path());
        QVERIFY2(made.finished && made.exitCode == 0, made.err.constData());
        QFile file(folder.path("pkg.bin"));
        QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(6));
        char byte = 0;
        QVERIFY(file.getChar(&byte) && file.seek(6) && file.putChar(char(byte ^ 0x01)));
        file.close();
        const QPair<int, qint64> peak = peakOfLoupe(folder, {"pkg.bin"});
        QCOMPARE(peak.first, 1);
        QVERIFY2(peak.second > 0 && peak.second < 64 * 1024,
                 qPrintable(QString("peak %1 KiB").arg(peak.second)));
    }
};

QTEST_APPLESS_MAIN(TestLoupeMemory)
#include "tst_loupe_memory.moc"
