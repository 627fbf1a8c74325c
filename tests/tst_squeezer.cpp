// SPDX-License-Identifier: Apache-2.0
// squeezer as a build script runs it; every packed image is read back through
// the lz4 library's own decoder.
#include "fault_shim.h"
#include "process_runner.h"
#include "test_folder.h"

#include <lz4.h>

#include <QtTest>

#include <sys/stat.h>

namespace
{

const QByteArray kUsage =
    "usage: squeezer in_file_path out_file_path run_addr load_addr dict_file_path dict_addr\n";

// Bytes that no LZ4 match can shorten.
QByteArray incompressible(int size, uint32_t seed = 0x12345678)
{
    QByteArray qba(size, '\0');
    // This is xorshift32: a seed of 0 would stay 0 for ever, so seeds must be nonzero. The bytes
    // depend on the seed alone, so a shorter result is a prefix of a longer one, which
    // roundTrips() uses to recognise this input.
    uint32_t x = seed;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        qba[i] = char(x);
    }
    return qba;
}

// Firmware-like: instruction-ish words, strings and runs of 0xFF.
QByteArray firmwareLike(int size)
{
    QByteArray qba;
    // Each turn adds four bytes, plus a message on each 50th turn and 200 bytes of 0xFF on each
    // 333rd, both starting at turn 0. The last piece may overshoot, so truncate() cuts to the
    // exact size; size 0 gives an empty array.
    for (int i = 0; qba.size() < size; ++i) {
        qba += QByteArray::fromHex("00B5") + char(i & 0x3F) + char(0x48);
        if (i % 50 == 0)
            qba += "ERROR: sensor timeout on channel " + QByteArray::number(i % 7) + "\n";
        if (i % 333 == 0)
            qba += QByteArray(200, '\xFF');
    }
    qba.truncate(size);
    return qba;
}

// Text of four letters in no order: many earlier places share each
// four-byte start, so how far the compressor searches (its level) shows in
// the matches it picks.
QByteArray fourLetters(int size, uint32_t seed)
{
    QByteArray qba(size, '\0');
    uint32_t x = seed;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The low two bits pick the letter. There are just 4^4 = 256 four-letter starts, so each
        // turns up about 195 times in 50,000 letters.
        qba[i] = "acgt"[x & 3];
    }
    return qba;
}

// A Python that has python3-lz4's module: Debian's own interpreter first,
// as another one on the path (a version manager's) lacks Debian's modules.
// Empty when none has it.
QString pythonWithLz4()
{
    // The static is set on the first call by trying the candidates in order, so later calls start
    // no process; an empty result is kept as well.
    static const QString found = [] {
        for (const QString &python : {QString("/usr/bin/python3"), QString("python3")}) {
            const ProcessResult r = runProgram(python, {"-c", "import lz4.block"});
            if (r.finished && r.exitCode == 0)
                return python;
        }
        return QString();
    }();
    return found;
}

// Compresses input (and the dictionary, unless it is "") as a raw LZ4 HC
// block at each level given, with python3-lz4: one output file per level.
const char *const kReferenceCompress =
    "import sys, lz4.block\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "extra = {'dict': open(sys.argv[2], 'rb').read()} if sys.argv[2] else {}\n"
    "for level in sys.argv[3:]:\n"
    "    block = lz4.block.compress(data, mode='high_compression', compression=int(level),\n"
    "                               store_size=False, **extra)\n"
    "    open('level%s.lz4' % level, 'wb').write(block)\n";

QByteArray decodeBlock(const QByteArray &block, int size, const QByteArray &dict)
{
    // LZ4 match offsets are 16 bits wide and reach back at most 65,535 bytes, so the last 64 KiB
    // of the dictionary are enough to decode.
    const QByteArray window = dict.right(64 * 1024);
    QByteArray out(size, '\0');
    const int n = LZ4_decompress_safe_usingDict(block.constData(), out.data(), block.size(), size,
                                                window.constData(), window.size());
    // A malformed block gives a negative count and a short one a smaller count; both return the
    // marker text, which then fails the caller's comparison.
    return n == size ? out : QByteArray("<decode failed>");
}

} // namespace

// Each test runs squeezer as a separate process inside one shared temporary folder and judges it
// by exit code, output text and the files it leaves. init() puts the old pack back before each
// test function and data row, which the checks for an untouched output rely on.
class TestSqueezer : public QObject
{
    Q_OBJECT

    TestFolder tmp;

    ProcessResult squeezer(const QStringList &qslArgs) const
    {
        return runProgram(SQUEEZER_PATH, qslArgs, tmp.path());
    }

    QStringList leftovers() const { return tmp.entries({"*.tmp"}); }

    // What a refused or failed run must leave: exit code 1, nothing on standard output, the old
    // pack in out.lz4 and no *.tmp file. A failing QCOMPARE here returns from this helper alone;
    // the calling test goes on but is marked as failed.
    void expectUnchanged(const ProcessResult &r)
    {
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(tmp.contentOf("out.lz4"), QByteArray("old pack"));
        QCOMPARE(leftovers(), QStringList());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        tmp.put("abcd", "abcd");
        tmp.put("empty", QByteArray());
        tmp.put("firmware.bin", firmwareLike(200000));
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
        // program that opened it that way would hang.
        QCOMPARE(mkfifo(QFile::encodeName(tmp.path("fifo")).constData(), 0600), 0); // with no writer
    }

    void init() { tmp.put("out.lz4", "old pack"); }

    void roundTrips_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("dictName");
        QTest::addColumn<QByteArray>("dict");
        const QList<QPair<const char *, QByteArray>> inputs = {{"incompressible", incompressible(70000)},
                                                               {"compressible", firmwareLike(150000)},
                                                               {"empty", QByteArray()}};
        // 100,000 bytes: the 64 KiB window holds the 10,000 noise bytes and the 55,536
        // firmware-like bytes before them, so the earlier part of the dictionary is out of reach.
        const QByteArray large = firmwareLike(100000).right(90000) + incompressible(10000, 0xC0FFEE);
        for (const auto &input : inputs) {
            QTest::addRow("%s, no dictionary", input.first) << input.second << "" << QByteArray();
            QTest::addRow("%s, empty dictionary", input.first)
                << input.second << "dict-empty.bin" << QByteArray();
            QTest::addRow("%s, small dictionary", input.first)
                << input.second << "dict-small.bin" << firmwareLike(1500);
            QTest::addRow("%s, dictionary over 64 KB", input.first)
                << input.second << "dict-large.bin" << large;
        }
    }

    void roundTrips()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, dictName);
        QFETCH(QByteArray, dict);
        tmp.put("input.bin", input);
        if (!dictName.isEmpty())
            tmp.put(dictName, dict);
        // A dictionary path that does not exist counts as no dictionary, not as an error, so the
        // case without one names a missing file.
        const QString dictArg = dictName.isEmpty() ? "missing-dict.bin" : dictName;
        const ProcessResult r =
            squeezer({"input.bin", "out.lz4", "0x2000", "0x08004000", dictArg, "0x20000000"});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);

        const QByteArray packed = tmp.contentOf("out.lz4");
        // The header is four little-endian 32-bit words: dictionary size, dictionary address, load
        // address and input size. A block follows even for empty input, so the file is longer than
        // 16 bytes.
        QVERIFY(packed.size() > 16);
        QCOMPARE(le32(packed, 0), uint32_t(dict.size()));
        // The address follows the presence of the dictionary file, not its size: an empty file
        // still has 0x20000000 stored beside size 0.
        QCOMPARE(le32(packed, 4), dictName.isEmpty() ? 0u : 0x20000000u);
        QCOMPARE(le32(packed, 8), 0x08004000u);
        QCOMPARE(le32(packed, 12), uint32_t(input.size()));
        QCOMPARE(decodeBlock(packed.mid(16), input.size(), dict), input);

        const int compressed = packed.size() - 16;
        // An empty input would divide by zero; 0.0 is the ratio the program is expected to print
        // for it.
        const double ratio = input.isEmpty() ? 0.0 : compressed * 100.0 / input.size();
        const QByteArray head = QString("compress input.bin (%1) ----> out.lz4 (%2) ratio=%3%")
                                    .arg(input.size())
                                    .arg(compressed)
                                    .arg(ratio, 0, 'f', 1)
                                    .toUtf8();
        // An empty dictionary file is reported like a missing one, although the header keeps its
        // address. The spaces around "no dict" are part of the expected text.
        QCOMPARE(r.out,
                 dict.isEmpty() ? head + "  no dict \n" : head + " use dict " + dictName.toUtf8() + "\n");
        // LZ4 codes long literal runs with extra length bytes: 70,000 literals take one token and
        // 275 length bytes, so pure noise grows to about 70,276 bytes.
        if (input.startsWith(incompressible(16)))
            QVERIFY(compressed > input.size());
        // A real compressor: firmware-like bytes shrink to well under half.
        if (input.size() > 1000 && !input.startsWith(incompressible(16)))
            QVERIFY2(compressed < input.size() / 2, qPrintable(QString::number(compressed)));
    }

    // A dictionary that holds the input's own bytes makes its block smaller.
    void matchingDictionaryShrinksTheBlock()
    {
        const QByteArray input = firmwareLike(20000);
        tmp.put("input.bin", input);
        tmp.put("same.dict", input);
        QCOMPARE(squeezer({"input.bin", "plain.lz4", "0", "0", "missing-dict.bin", "0"}).exitCode, 0);
        QCOMPARE(squeezer({"input.bin", "primed.lz4", "0", "0", "same.dict", "0"}).exitCode, 0);
        const int plain = tmp.contentOf("plain.lz4").size() - 16;
        const QByteArray primed = tmp.contentOf("primed.lz4");
        QCOMPARE(decodeBlock(primed.mid(16), input.size(), input), input);
        QVERIFY2(primed.size() - 16 < plain / 4,
                 qPrintable(QString("%1 vs %2").arg(primed.size() - 16).arg(plain)));
    }

    // The block is LZ4 HC's at level 9, the library's default, byte for
    // byte: the same as python3-lz4 makes of the same input and dictionary,
    // on data where level 4 makes other bytes (so a lower level shows).
    void blockIsLevelNine_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("dict");
        QTest::newRow("firmware-like, no dictionary") << firmwareLike(200000) << QByteArray();
        QTest::newRow("four letters, small dictionary")
            << fourLetters(50000, 0xACE1) << fourLetters(20000, 7);
        QTest::newRow("firmware-like, dictionary over 64 KiB")
            << firmwareLike(150000).right(60000) << firmwareLike(100000) + fourLetters(3000, 99);
    }

    void blockIsLevelNine()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, dict);
        const QString python = pythonWithLz4();
        if (python.isEmpty())
            QSKIP("python3-lz4 is not installed: no python3 here imports lz4.block");
        tmp.put("input.bin", input);
        tmp.put("level.dict", dict);
        const QString dictArg = dict.isEmpty() ? "" : "level.dict";
        // One run writes both level9.lz4 and level4.lz4 into the temporary folder. The script
        // passes store_size=False because python3-lz4 otherwise puts the size before the block,
        // and the bytes could not match squeezer's. An empty dictArg tells it to use no
        // dictionary.
        const ProcessResult reference =
            runProgram(python, {"-c", kReferenceCompress, "input.bin", dictArg, "9", "4"}, tmp.path());
        QVERIFY2(reference.finished && reference.exitCode == 0, reference.err.constData());
        const QByteArray level9 = tmp.contentOf("level9.lz4");
        QVERIFY(level9.size() > 0);
        // If both levels agreed, equality with level 9 would prove nothing about the level used.
        QVERIFY2(tmp.contentOf("level4.lz4") != level9, "levels 4 and 9 give the same bytes on this data");

        const ProcessResult r = squeezer(
            {"input.bin", "out.lz4", "0", "0", dict.isEmpty() ? "missing-dict.bin" : "level.dict", "0"});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        const QByteArray block = tmp.contentOf("out.lz4").mid(16);
        QCOMPARE(block.size(), level9.size());
        QVERIFY(block == level9);
    }

    // A block can use only the dictionary's last 64 KiB, and only they are
    // read: a longer dictionary packs to the bytes a file of just those 64 KiB
    // gives, behind a header that stores the whole length. The oracle run
    // reads its whole 64 KiB dictionary, as every version of squeezer has.
    void longDictionaryIsReadAtItsTail_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("limitKiB"); // address space for the run; 0 for no limit
        QTest::newRow("70,000 bytes") << qint64(70000) << 0;
        QTest::newRow("1 GiB, sparse") << (qint64(1) << 30) << 0;
        // 100,000 KiB is far below 1 GiB, so this run fails if the program reads or maps the whole
        // dictionary.
        QTest::newRow("1 GiB, sparse, in 100 MB of address space") << (qint64(1) << 30) << 100000;
    }

    void longDictionaryIsReadAtItsTail()
    {
        QFETCH(qint64, size);
        QFETCH(int, limitKiB);
        if (limitKiB > 0) {
            // Sanitizers reserve large address ranges of their own, which a limit on address space
            // would refuse.
            SKIP_IF_SANITIZED();
            SKIP_FOR_WINDOWS_TOOLS("a memory limit (ulimit -v)");
        }
        const QByteArray tail = firmwareLike(100000).right(65536);
        // Bytes from the window's far end, its near end and from before it.
        const QByteArray before = incompressible(4000, 0xBEEF);
        // 15,000 bytes in all. The 4,000 noise bytes sit just before the window in the long file,
        // so matches found for them, and hence a different block, would show that the window
        // starts too early.
        tmp.put("input.bin", tail.left(3000) + before + tail.right(3000) + firmwareLike(5000));
        tmp.put("tail.dict", tail);
        // The hole makes up the rest of the size: for 70,000 bytes it is 70,000 - 65,536 - 4,000 =
        // 464.
        tmp.putSparse("long.dict", size - tail.size() - before.size());
        {
            // The inner scope closes the file, and so flushes the appended bytes, before squeezer
            // reads it.
            QFile file(tmp.path("long.dict"));
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write(before + tail), qint64(before.size() + tail.size()));
        }
        QCOMPARE(squeezer({"input.bin", "tail.lz4", "0", "0x08004000", "tail.dict", "0x20000000"}).exitCode,
                 0);
        const QStringList args{"input.bin", "long.lz4", "0", "0x08004000", "long.dict", "0x20000000"};
        // exec replaces the shell, so the exit code is squeezer's own and the limit set by ulimit
        // carries over; "${@:4}" hands on the arguments after the first three.
        const ProcessResult r =
            limitKiB == 0
                ? squeezer(args)
                : runShell("ulimit -v \"$1\"; cd \"$2\" && exec \"$3\" \"${@:4}\"",
                           QStringList{QString::number(limitKiB), tmp.path(), SQUEEZER_PATH} + args);
        // Removed before the checks on r, since a failed QCOMPARE returns at once and would leave
        // the file in place.
        QFile::remove(tmp.path("long.dict"));
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        const QByteArray oracle = tmp.contentOf("tail.lz4");
        QCOMPARE(le32(oracle, 0), uint32_t(tail.size()));
        QByteArray expected = oracle;
        // Puts the full length into the first word, low byte first: 70,000 is 0x00011170 and gives
        // 70 11 01 00 where the oracle has 00 00 01 00.
        for (int i = 0; i < 4; ++i)
            expected[i] = char(uint32_t(size) >> (8 * i));
        QCOMPARE(tmp.contentOf("long.lz4"), expected);
        QCOMPARE(decodeBlock(expected.mid(16), int(le32(expected, 12)), tail), tmp.contentOf("input.bin"));
    }

    void runAddrIsIgnored()
    {
        QCOMPARE(squeezer({"firmware.bin", "a.lz4", "0x1000", "0", "none", "0"}).exitCode, 0);
        // Text without a digit passes as run_addr, and the equal files show that its value is not
        // stored either.
        QCOMPARE(squeezer({"firmware.bin", "b.lz4", "not a number", "0", "none", "0"}).exitCode, 0);
        QCOMPARE(tmp.contentOf("a.lz4"), tmp.contentOf("b.lz4"));
    }

    void dictAddrReadOnlyWithADictionary()
    {
        tmp.put("dict.bin", firmwareLike(2000));
        // "xyz" goes unnoticed as there is no dictionary, and the header word is 0; with dict.bin
        // present the same text is an error.
        const ProcessResult noDict = squeezer({"abcd", "out.lz4", "0", "0", "none", "xyz"});
        QCOMPARE(noDict.exitCode, 0);
        QCOMPARE(le32(tmp.contentOf("out.lz4"), 4), 0u);

        tmp.put("out.lz4", "old pack");
        const ProcessResult withDict = squeezer({"abcd", "out.lz4", "0", "0", "dict.bin", "xyz"});
        QCOMPARE(withDict.err, QByteArray("ERROR: dict_addr \"xyz\" is not an unsigned 32-bit number\n"));
        expectUnchanged(withDict);
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<uint>("value");
        QTest::newRow("hexadecimal") << "0x8000" << true << 0x8000u;
        // The result is 0, not the 1 of a binary reading: what follows the leading 0 is ignored,
        // not refused.
        QTest::newRow("0B is no prefix") << "0B1" << true << 0u;
        // Wraps modulo 2^32 instead of being refused, whereas the next row, 2^32 itself, is one
        // past the largest 32-bit value.
        QTest::newRow("minus one") << "-1" << true << 0xFFFFFFFFu;
        QTest::newRow("too large") << "4294967296" << false << 0u;
        QTest::newRow("not a number") << "load" << false << 0u;
    }

    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(uint, value);
        tmp.put("dict.bin", "dictionary");
        if (accepted) {
            // The same text serves as load_addr and dict_addr, so one run checks both conversions;
            // dict.bin must exist, or dict_addr would be stored as 0.
            QCOMPARE(squeezer({"abcd", "out.lz4", "0", text, "dict.bin", text}).exitCode, 0);
            QCOMPARE(le32(tmp.contentOf("out.lz4"), 4), uint32_t(value));
            QCOMPARE(le32(tmp.contentOf("out.lz4"), 8), uint32_t(value));
            return;
        }
        // load_addr is converted before any file is opened: no perror line
        // for the missing input.
        const ProcessResult r = squeezer({"missing.bin", "out.lz4", "0", text, "none", "0"});
        QCOMPARE(r.err, "ERROR: load_addr \"" + text.toUtf8() + "\" is not an unsigned 32-bit number\n");
        expectUnchanged(r);
    }

    void argumentCounts_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("five") << 5;
        QTest::newRow("seven") << 7;
    }

    void argumentCounts()
    {
        QFETCH(int, count);
        QStringList args;
        // Position 1 is the output path, so a run that went ahead with the wrong count would be
        // seen to touch out.lz4. The usage text goes to standard output, so expectUnchanged() does
        // not fit this test.
        for (int i = 0; i < count; ++i)
            args << (i == 1 ? "out.lz4" : "abcd");
        const ProcessResult r = squeezer(args);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, kUsage);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(tmp.contentOf("out.lz4"), QByteArray("old pack"));
    }

    void inputMissing()
    {
        const ProcessResult r = squeezer({"missing.bin", "out.lz4", "0", "0", "missing-dict.bin", "x"});
        // A missing input ends with 255, the status that -1 gives, where the other failures tested
        // here give 1. The bad dict_addr "x" is not mentioned: the input's error comes alone.
        QCOMPARE(r.exitCode, 255);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, QByteArray("missing.bin: No such file or directory\n"));
        QCOMPARE(tmp.contentOf("out.lz4"), QByteArray("old pack"));
    }

    // An input or dictionary that has no size is refused by name, before
    // anything is written.
    void unsizedInputsAreRefused_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("dict");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("input is a directory") << "."
                                              << "none" << QByteArray("ERROR: input . is a directory\n");
        // /dev/zero can be read without end, so reading up to the end of the file would never
        // finish.
        QTest::newRow("input is a device")
            << "/dev/zero"
            << "none" << QByteArray("ERROR: input /dev/zero is not a regular file and has no size\n");
        QTest::newRow("input is a FIFO without a writer")
            << "fifo"
            << "none" << QByteArray("ERROR: input fifo is not a regular file and has no size\n");
        QTest::newRow("dictionary is a FIFO without a writer")
            << "abcd"
            << "fifo" << QByteArray("ERROR: dictionary fifo is not a regular file and has no size\n");
        QTest::newRow("dictionary is a directory")
            << "abcd"
            << "." << QByteArray("ERROR: dictionary . is a directory\n");
    }

    void unsizedInputsAreRefused()
    {
        QFETCH(QString, input);
        QFETCH(QString, dict);
        QFETCH(QByteArray, err);
        const ProcessResult r = squeezer({input, "out.lz4", "0", "0", dict, "0"});
        QCOMPARE(r.err, err);
        expectUnchanged(r);
    }

    // An input or dictionary that shrinks between its size being taken and
    // its read (another program cutting it meanwhile) is a failed read,
    // never a shorter image.
    void shrunkInputIsAReadError_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("dict");
        QTest::addColumn<QString>("shrinks");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("input") << "shrinking.bin"
                               << "none"
                               << "shrinking.bin" << QByteArray("ERROR: short read of input shrinking.bin\n");
        QTest::newRow("dictionary") << "firmware.bin"
                                    << "shrinking.bin"
                                    << "shrinking.bin"
                                    << QByteArray("ERROR: short read of dictionary shrinking.bin\n");
    }

    void shrunkInputIsAReadError()
    {
        QFETCH(QString, input);
        QFETCH(QString, dict);
        QFETCH(QString, shrinks);
        QFETCH(QByteArray, err);
        SKIP_WITHOUT_SHIM();
        tmp.put("shrinking.bin", firmwareLike(30000));
        const ProcessResult r = runProgram(SQUEEZER_PATH, {input, "out.lz4", "0", "0", dict, "0"}, tmp.path(),
                                           withFaults({"ZX_SHIM_SHRINK_AT_READ=" + shrinks}));
        QVERIFY(r.finished);
        // Half of the 30,000 bytes being left shows that the cut took place, so the error below
        // comes from a real short read.
        QCOMPARE(QFileInfo(tmp.path(shrinks)).size(), qint64(15000));
        QCOMPARE(r.err, err);
        expectUnchanged(r);
    }

    void inputBeyondMemoryIsNamed()
    {
        SKIP_IF_SANITIZED();
        SKIP_FOR_WINDOWS_TOOLS("a memory limit (ulimit -v)");
        // Sparse, so it takes hardly any disk space, yet its 1 GiB cannot fit in an address space
        // limited to 200,000 KiB.
        tmp.putSparse("sparse.bin", qint64(1) << 30);
        const ProcessResult r =
            runShell("ulimit -v 200000; cd \"$2\" && exec \"$1\" sparse.bin out.lz4 0 0 none 0",
                     {SQUEEZER_PATH, tmp.path()});
        QFile::remove(tmp.path("sparse.bin"));
        QCOMPARE(r.err, QByteArray("ERROR: out of memory for the bytes of input sparse.bin\n"));
        expectUnchanged(r);
    }

    void writeFailures_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QByteArray>("err");
        // /dev/full opens but refuses writes, so its message starts with "write"; the missing
        // folder already fails on opening, and that message starts with the path.
        QTest::newRow("device full") << "/dev/full"
                                     << QByteArray("write /dev/full: No space left on device\n");
        QTest::newRow("folder missing")
            << "no/such/out.lz4" << QByteArray("no/such/out.lz4: No such file or directory\n");
    }

    void writeFailures()
    {
        QFETCH(QString, output);
        QFETCH(QByteArray, err);
        const ProcessResult r = squeezer({"firmware.bin", output, "0", "0", "none", "0"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, err);
    }

    void failedWriteKeepsExistingOutput()
    {
        SKIP_FOR_WINDOWS_TOOLS("a file-size limit (ulimit -f)");
        tmp.put("noise.bin", incompressible(100000));
        // Ignoring SIGXFSZ survives exec, so passing the file-size limit makes the write fail with
        // "File too large" instead of killing the process. The 100,000 noise bytes are sure to
        // pass it.
        const ProcessResult r =
            runShell("trap '' XFSZ; ulimit -f 16; cd \"$2\" && exec \"$1\" noise.bin out.lz4 0 0 none 0",
                     {SQUEEZER_PATH, tmp.path()});
        QVERIFY2(r.err.startsWith("write out.lz4: File too large"), r.err.constData());
        expectUnchanged(r);
    }

    void inputBeyondLz4LimitIsRefused()
    {
        // One byte over the limit, in a sparse file to keep the disk use small.
        tmp.putSparse("huge.bin", qint64(LZ4_MAX_INPUT_SIZE) + 1);
        const ProcessResult r = squeezer({"huge.bin", "out.lz4", "0", "0", "none", "0"});
        QCOMPARE(
            r.err,
            QByteArray("ERROR: input huge.bin is 2113929217 bytes long, LZ4 takes at most 2113929216\n"));
        expectUnchanged(r);
        QFile::remove(tmp.path("huge.bin"));
    }
};

QTEST_APPLESS_MAIN(TestSqueezer)
#include "tst_squeezer.moc"
