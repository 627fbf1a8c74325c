// SPDX-License-Identifier: Apache-2.0
// The read-only mapping of an input: the bytes as the file holds them,
// also after a range is given back; what it refuses, for the caller to read
// instead; and on Linux the memory a pass gives back, and a file cut short
// under the mapping.
#include "test_folder.h"
#include "tool_io.h"
#include "tool_map.h"

#include <QtTest>

#include <errno.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

QByteArray pattern(qint64 i64Size)
{
    QByteArray qba(int(i64Size), '\0');
    for (int i = 0; i < qba.size(); ++i)
        qba[i] = char((unsigned(i) * 131u + unsigned(i) / 4096u) & 0xFFu);
    return qba;
}

// Opens and measures the input at path, as the programs do.
FILE *openMeasured(const QString &qsPath, uint64_t *size)
{
    FILE *file = tool_open_input(QFile::encodeName(qsPath).constData());
    if (file != nullptr && tool_input_size(file, size) != 0) {
        fclose(file);
        return nullptr;
    }
    return file;
}

#if defined(__linux__)
// Resident memory of this process in KiB (file pages included).
qint64 residentKiB()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}
#endif

} // namespace

class TestToolMap : public QObject
{
    Q_OBJECT

private slots:
    // Sizes around a page; releases at the start, inside, across the end
    // and of all of it: each byte reads as the file holds it after each.
    void mapsTheFileWhole_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("a page less one") << qint64(4095);
        QTest::newRow("a page and one") << qint64(4097);
        QTest::newRow("3 MiB and 5") << qint64((3 << 20) + 5);
    }

    void mapsTheFileWhole()
    {
        QFETCH(qint64, size);
        TestFolder tmp;
        const QByteArray qbaData = pattern(size);
        tmp.put("in.bin", qbaData);
        uint64_t measured = 0;
        FILE *file = openMeasured(tmp.path("in.bin"), &measured);
        QVERIFY(file != nullptr);
        ToolMap map;
        const int mapped = tool_map_file(file, measured, "shrunk\n", 3, &map);
        fclose(file); // the mapping outlives the stream
        QCOMPARE(mapped, 0);
        QCOMPARE(map.size, size_t(size));
        const auto same = [&]() {
            return QByteArray(reinterpret_cast<const char *>(map.data), int(map.size));
        };
        QCOMPARE(same(), qbaData);
        const size_t n = map.size;
        const size_t ranges[][2] = {{0, 1}, {n / 3, n / 3 + 70000}, {n - 1, 1 << 20}, {0, n}};
        for (const auto &range : ranges) {
            tool_map_release(&map, map.data + range[0], range[1]);
            QCOMPARE(same(), qbaData);
        }
        tool_map_release(&map, map.data + n, 100); // past the end: nothing
        tool_map_release(&map, nullptr, 100);
        QCOMPARE(same(), qbaData);
        tool_unmap(&map);
        QVERIFY(map.data == nullptr);
        tool_unmap(&map);
    }

    // Mapped bytes written by tool_write_all go out in chunks given back as
    // they go: each output holds its slice of the input, whole, also one
    // of several chunks that ends mid-chunk.
    void writesMappedBytesWhole()
    {
        TestFolder tmp;
        const QByteArray qbaData = pattern((17 << 20) + 3);
        tmp.put("in.bin", qbaData);
        uint64_t size = 0;
        FILE *file = openMeasured(tmp.path("in.bin"), &size);
        QVERIFY(file != nullptr);
        ToolMap map;
        QCOMPARE(tool_map_file(file, size, "shrunk\n", 3, &map), 0);
        fclose(file);
        const QByteArray qbaWhole = QFile::encodeName(tmp.path("whole.bin"));
        const QByteArray qbaSlice = QFile::encodeName(tmp.path("slice.bin"));
        const ToolFileBytes files[] = {{qbaWhole.constData(), map.data, map.size, &map},
                                       {qbaSlice.constData(), map.data + 5, 100000, &map}};
        size_t failed = 99;
        int errnum = 0;
        const ToolWriteStep step = tool_write_all(files, 2, &failed, &errnum);
        tool_unmap(&map);
        QCOMPARE(int(step), int(TOOL_WRITE_OK));
        QCOMPARE(tmp.contentOf("whole.bin"), qbaData);
        QCOMPARE(tmp.contentOf("slice.bin"), qbaData.mid(5, 100000));
    }

    // An empty file and a pipe are not mapped: the caller reads them.
    void refusesWhatCannotBeMapped()
    {
        TestFolder tmp;
        tmp.put("empty.bin", QByteArray());
        uint64_t size = 1;
        FILE *file = openMeasured(tmp.path("empty.bin"), &size);
        QVERIFY(file != nullptr);
        ToolMap map;
        QCOMPARE(tool_map_file(file, size, "shrunk\n", 3, &map), -1);
        QCOMPARE(errno, EINVAL);
        QVERIFY(map.data == nullptr);
        fclose(file);
#if !defined(_WIN32)
        int fds[2];
        QCOMPARE(pipe(fds), 0);
        FILE *pipeEnd = fdopen(fds[0], "rb");
        QCOMPARE(tool_map_file(pipeEnd, 4096, "shrunk\n", 3, &map), -1);
        QVERIFY(map.data == nullptr);
        fclose(pipeEnd);
        close(fds[1]);
#endif
    }

#if defined(__linux__)
    // A pass forward over a 64 MiB file in bank-sized pieces (65,535
    // bytes, no piece on a page boundary), each given back after it is
    // read, holds a few MiB of it at most; read whole without giving back,
    // all of it.
    void passGivesTheFileBack_data()
    {
        QTest::addColumn<bool>("release");
        QTest::addColumn<qint64>("mostKiB");
        QTest::addColumn<qint64>("leastKiB");
        QTest::newRow("given back piece by piece") << true << qint64(8 << 10) << qint64(0);
        QTest::newRow("kept") << false << qint64(1 << 30) << qint64(56 << 10);
    }

    void passGivesTheFileBack()
    {
        QFETCH(bool, release);
        QFETCH(qint64, mostKiB);
        QFETCH(qint64, leastKiB);
#if defined(ZX_SANITIZED)
        QSKIP("a sanitized build keeps freed memory and shadows what is read: its growth says nothing here");
#endif
        TestFolder tmp;
        const qint64 i64Size = qint64(64) << 20;
        tmp.putSparse("big.bin", i64Size);
        uint64_t size = 0;
        FILE *file = openMeasured(tmp.path("big.bin"), &size);
        QVERIFY(file != nullptr);
        ToolMap map;
        QCOMPARE(tool_map_file(file, size, "shrunk\n", 3, &map), 0);
        fclose(file);
        const qint64 before = residentKiB();
        qint64 most = 0;
        unsigned sum = 0;
        for (size_t at = 0; at < map.size; at += 65535) {
            const size_t n = qMin<size_t>(65535, map.size - at);
            for (size_t i = 0; i < n; i += 512)
                sum += map.data[at + i];
            if (release)
                tool_map_release(&map, map.data + at, n);
            most = qMax(most, residentKiB() - before);
        }
        tool_unmap(&map);
        QCOMPARE(sum, 0u);
        QVERIFY2(most <= mostKiB && most >= leastKiB, qPrintable(QString("grew by %1 KiB").arg(most)));
    }

    // A file cut short under its mapping, one of two mapped at once:
    // touching a lost page writes that file's message and ends the process
    // with its status.
    void shrunkFileEndsWithItsStatus_data()
    {
        QTest::addColumn<int>("cut");
        QTest::newRow("the first mapped") << 0;
        QTest::newRow("the second mapped") << 1;
    }

    void shrunkFileEndsWithItsStatus()
    {
        QFETCH(int, cut);
        TestFolder tmp;
        const QByteArray qbaErr = QFile::encodeName(tmp.path("err.txt"));
        QByteArray qbaIn[2];
        for (int i = 0; i < 2; ++i) {
            tmp.put(QString("in%1.bin").arg(i), pattern(3 * 4096));
            qbaIn[i] = QFile::encodeName(tmp.path(QString("in%1.bin").arg(i)));
        }
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            FILE *err = fopen(qbaErr.constData(), "wb");
            ToolMap map[2];
            for (int i = 0; i < 2; ++i) {
                uint64_t size = 0;
                FILE *file = openMeasured(QFile::decodeName(qbaIn[i]), &size);
                const QByteArray qbaSaid = QByteArray::number(i) + " cut short\n";
                if (err == nullptr || file == nullptr
                    || tool_map_file(file, size, qbaSaid.constData(), 70 + i, &map[i]) != 0)
                    _exit(1);
                fclose(file);
            }
            dup2(fileno(err), 2);
            if (truncate(qbaIn[cut].constData(), 4096) != 0)
                _exit(2);
            const volatile uint8_t *last = map[cut].data + map[cut].size - 1;
            _exit(*last == 0 ? 4 : 5);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status), qPrintable(QString("status %1").arg(status)));
        QCOMPARE(WEXITSTATUS(status), 70 + cut);
        QCOMPARE(tmp.contentOf("err.txt"), QByteArray::number(cut) + " cut short\n");
    }
#endif
};

QTEST_APPLESS_MAIN(TestToolMap)
#include "tst_tool_map.moc"
