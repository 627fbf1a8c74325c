// SPDX-License-Identifier: Apache-2.0
// The shared output and input routines where the programs cannot show them:
// named temporary files and their names, signals while one exists, a folder
// that takes no new file, and inputs that have no size. Built for Windows
// (and run under wine) it has rows of Windows' own instead of the POSIX ones:
// paths in the \\?\ and UNC forms, attributes, a file in use, long paths.
#include "test_folder.h"
#include "tool_io.h"
#include "tool_sha256.h"

#include <QtTest>

#include <csignal>
#if defined(_WIN32)
#include "tool_io_os.h"

#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

const QByteArray kOld = "old output";
const QByteArray kNew = "the complete new output";

bool writeAll(ToolOutput &out, const QByteArray &qba)
{
    return fwrite(qba.constData(), 1, size_t(qba.size()), out.file) == size_t(qba.size());
}

#if defined(_WIN32)
// A folder's path as Windows writes it, in the \\?\ form.
QString longForm(const QString &qsPath)
{
    return "\\\\?\\" + QDir::toNativeSeparators(QDir(qsPath).absolutePath());
}

std::wstring wide(const QString &qsPath)
{
    return QDir::toNativeSeparators(qsPath).toStdWString();
}

QByteArray utf8(const QString &qsPath)
{
    return qsPath.toUtf8();
}
#else
// Runs body in a child process and returns its wait status.
template <typename Body> int inChild(Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}
#endif

} // namespace

class TestToolIo : public QObject
{
    Q_OBJECT

private slots:
    // SHA-256 from the system's library: the published examples, and any
    // length fed in uneven pieces against Qt's own implementation.
    void sha256Digests()
    {
        const struct {
            QByteArray message;
            const char *digest;
        } examples[] = {
            {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
            {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
            {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
            {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        };
        char hex[TOOL_SHA256_HEX_SIZE];
        uint8_t digest[TOOL_SHA256_SIZE];
        for (const auto &example : examples) {
            QCOMPARE(tool_sha256(example.message.constData(), size_t(example.message.size()), digest), 0);
            tool_sha256_hex(digest, hex);
            QCOMPARE(QByteArray(hex), QByteArray(example.digest));
        }
        QByteArray bytes;
        for (int length = 0; length < 300; length += 7) {
            bytes.append(char(length * 37 + 11));
            ToolSha256 *hash = tool_sha256_begin();
            QVERIFY(hash != NULL);
            for (int at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 % 67 + 1)
                tool_sha256_update(hash, bytes.constData() + at, size_t(qMin(piece, bytes.size() - at)));
            tool_sha256_end(hash, digest);
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(digest), TOOL_SHA256_SIZE),
                     QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        }
    }

    // Texts the C runtime has no error number for (Windows' own).
    void errorTexts()
    {
        QCOMPARE(QByteArray(tool_strerror(TOOL_EINUSE)), QByteArray("in use by another program"));
        QCOMPARE(QByteArray(tool_strerror(TOOL_EWINDOWS + 1234)), QByteArray("Windows error 1234"));
        QCOMPARE(QByteArray(tool_strerror(ENOENT)), QByteArray(strerror(ENOENT)));
    }

#if defined(_WIN32)
    // Where a path's folder ends and how a name joins it: a drive, a root,
    // the \\?\ form (where '/' is no separator) and UNC paths.
    void windowsPaths_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("dir");
        QTest::addColumn<QByteArray>("leaf");
        QTest::addColumn<QByteArray>("joined"); // dir and "t.tmp"
        QTest::newRow("folder") << QByteArray("C:\\a\\out.bin") << QByteArray("C:\\a")
                                << QByteArray("out.bin") << QByteArray("C:\\a/t.tmp");
        QTest::newRow("root") << QByteArray("C:\\out.bin") << QByteArray("C:\\") << QByteArray("out.bin")
                              << QByteArray("C:\\t.tmp");
        QTest::newRow("bare drive") << QByteArray("C:out.bin") << QByteArray("C:") << QByteArray("out.bin")
                                    << QByteArray("C:t.tmp");
        QTest::newRow("relative") << QByteArray("out.bin") << QByteArray(".") << QByteArray("out.bin")
                                  << QByteArray("./t.tmp");
        QTest::newRow("\\\\?\\ folder") << QByteArray("\\\\?\\C:\\a\\out.bin") << QByteArray("\\\\?\\C:\\a")
                                        << QByteArray("out.bin") << QByteArray("\\\\?\\C:\\a\\t.tmp");
        QTest::newRow("\\\\?\\ root") << QByteArray("\\\\?\\C:\\out.bin") << QByteArray("\\\\?\\C:\\")
                                      << QByteArray("out.bin") << QByteArray("\\\\?\\C:\\t.tmp");
        QTest::newRow("UNC share") << QByteArray("\\\\srv\\share\\out.bin") << QByteArray("\\\\srv\\share\\")
                                   << QByteArray("out.bin") << QByteArray("\\\\srv\\share\\t.tmp");
        QTest::newRow("UNC folder") << QByteArray("\\\\srv\\share\\a\\out.bin")
                                    << QByteArray("\\\\srv\\share\\a") << QByteArray("out.bin")
                                    << QByteArray("\\\\srv\\share\\a\\t.tmp");
        QTest::newRow("\\\\?\\UNC share")
            << QByteArray("\\\\?\\UNC\\srv\\share\\out.bin") << QByteArray("\\\\?\\UNC\\srv\\share\\")
            << QByteArray("out.bin") << QByteArray("\\\\?\\UNC\\srv\\share\\t.tmp");
    }

    void windowsPaths()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, dir);
        QFETCH(QByteArray, leaf);
        QFETCH(QByteArray, joined);
        char split[TOOL_PATH_MAX];
        QCOMPARE(QByteArray(tool_split_path(path.constData(), split)), leaf);
        QCOMPARE(QByteArray(split), dir);
        char out[TOOL_PATH_MAX];
        QCOMPARE(tool_join_path(out, split, "t.tmp"), 0);
        QCOMPARE(QByteArray(out), joined);
    }

    // Outputs and folders named in the \\?\ form, a short path or one past
    // the classic 260-character limit (which wine does not enforce).
    void longFormPaths_data()
    {
        QTest::addColumn<bool>("inLongForm");
        QTest::addColumn<int>("depth"); // folders of 60 characters
        QTest::newRow("\\\\?\\, short") << true << 1;
        QTest::newRow("\\\\?\\, 400 characters") << true << 6;
        QTest::newRow("plain, 400 characters") << false << 6;
    }

    void longFormPaths()
    {
        QFETCH(bool, inLongForm);
        QFETCH(int, depth);
        TestFolder tmp;
        QString qsFolder = inLongForm ? longForm(tmp.path()) : QDir::toNativeSeparators(tmp.path());
        for (int i = 0; i < depth; ++i)
            qsFolder += "\\" + QString(60, QLatin1Char('a' + i));
        QCOMPARE(tool_make_dirs(utf8(qsFolder).constData()), 0);
        QVERIFY(tool_is_dir(utf8(qsFolder).constData()));
        const QString qsTarget = qsFolder + "\\out.bin";
        for (const QByteArray &bytes : {kOld, kNew}) { // a new target, then one replaced
            ToolOutput out;
            QCOMPARE(tool_output_open(&out, utf8(qsTarget).constData(), 0), 0);
            QCOMPARE(out.kind, TOOL_OUTPUT_NAMED_TEMP);
            QVERIFY(writeAll(out, bytes));
            QCOMPARE(tool_output_commit(&out), TOOL_COMMIT_OK);
            FILE *file = tool_fopen(utf8(qsTarget).constData(), "rb");
            QVERIFY(file != nullptr);
            char buffer[64];
            const size_t read = fread(buffer, 1, sizeof buffer, file);
            fclose(file);
            QCOMPARE(QByteArray(buffer, int(read)), bytes);
        }
    }

    // The temporary file is marked for removal when its handle closes, so
    // that a program killed while it writes (its handles closed by the
    // system) leaves none.
    void temporaryFileGoesWithItsHandle()
    {
        TestFolder tmp;
        tmp.put("out.bin", kOld);
        ToolOutput out;
        QCOMPARE(tool_output_open(&out, utf8(tmp.path("out.bin")).constData(), 0), 0);
        QCOMPARE(out.kind, TOOL_OUTPUT_NAMED_TEMP);
        QVERIFY(writeAll(out, kNew));
        QCOMPARE(tmp.entries({"*"}).size(), 2);
        fclose(out.file); // as the system closes it when the process ends
        out.file = nullptr;
        const QStringList left = tmp.entries({"*"});
        tool_output_discard(&out);
        QCOMPARE(left, QStringList{"out.bin"});
        QCOMPARE(tmp.contentOf("out.bin"), kOld);
    }

    // A replaced file keeps its hidden and system attributes; one written in
    // place (it has another name) keeps them too, and is not refused as
    // CREATE_ALWAYS refuses a hidden file.
    void attributesAreKept_data()
    {
        QTest::addColumn<uint>("attributes");
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("hidden, replaced") << uint(FILE_ATTRIBUTE_HIDDEN) << false;
        QTest::newRow("hidden and system, replaced")
            << uint(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) << false;
        QTest::newRow("hidden, in place") << uint(FILE_ATTRIBUTE_HIDDEN) << true;
    }

    void attributesAreKept()
    {
        QFETCH(uint, attributes);
        QFETCH(bool, hardLink);
        TestFolder tmp;
        tmp.put("out.bin", kOld);
        const std::wstring target = wide(tmp.path("out.bin"));
        if (hardLink)
            QVERIFY(CreateHardLinkW(wide(tmp.path("twin.bin")).c_str(), target.c_str(), nullptr));
        QVERIFY(SetFileAttributesW(target.c_str(), attributes));
        ToolOutput out;
        QCOMPARE(tool_output_open(&out, utf8(tmp.path("out.bin")).constData(), 0), 0);
        QCOMPARE(out.kind, hardLink ? TOOL_OUTPUT_IN_PLACE : TOOL_OUTPUT_NAMED_TEMP);
        QVERIFY(writeAll(out, kNew));
        QCOMPARE(tool_output_commit(&out), TOOL_COMMIT_OK);
        QCOMPARE(uint(GetFileAttributesW(target.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)),
                 attributes);
        QVERIFY(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));
        QCOMPARE(tmp.contentOf("out.bin"), kNew);
        if (hardLink)
            QCOMPARE(tmp.contentOf("twin.bin"), kNew);
    }

    // A read-only file, or one another program holds open without sharing
    // its writing, is refused before anything is made.
    void fileThatMayNotBeWrittenIsRefused_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("errnum");
        QTest::newRow("read-only") << true << EACCES;
        QTest::newRow("held without sharing") << false << TOOL_EINUSE;
    }

    void fileThatMayNotBeWrittenIsRefused()
    {
        QFETCH(bool, readOnly);
        QFETCH(int, errnum);
        TestFolder tmp;
        tmp.put("out.bin", kOld);
        const std::wstring target = wide(tmp.path("out.bin"));
        HANDLE held = INVALID_HANDLE_VALUE;
        if (readOnly)
            QVERIFY(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
        else
            held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ToolOutput out;
        errno = 0;
        const int opened = tool_output_open(&out, utf8(tmp.path("out.bin")).constData(), 0);
        const int err = errno;
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        QCOMPARE(opened, -1);
        QCOMPARE(err, errnum);
        QCOMPARE(tmp.contentOf("out.bin"), kOld);
        QCOMPARE(tmp.entries({"*"}), QStringList{"out.bin"});
    }

    // What wine cannot show.
    void notShownUnderWine_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("may be written, not replaced")
            << "wine grants DELETE access whatever the folder allows, so the file looks replaceable";
        QTest::newRow("ACL and streams kept by ReplaceFileW")
            << "wine keeps no ACL of its own and has no alternate streams";
        QTest::newRow("Ctrl+C while the file is put in place")
            << "no row can make the console thread run between two steps of the main thread";
    }

    void notShownUnderWine()
    {
        QFETCH(QString, reason);
        QSKIP(qPrintable(reason));
    }
#else
    void namedTemporaryReplacesTheTarget_data()
    {
        QTest::addColumn<int>("nameLength");
        QTest::newRow("short name") << 7;
        QTest::newRow("250 bytes") << 250;
        QTest::newRow("255 bytes") << 255;
    }

    void namedTemporaryReplacesTheTarget()
    {
        QFETCH(int, nameLength);
        TestFolder tmp;
        const QString qsName(nameLength, QLatin1Char('n'));
        tmp.put(qsName, kOld);
        ToolOutput out;
        QCOMPARE(
            tool_output_open(&out, QFile::encodeName(tmp.path(qsName)).constData(), TOOL_OUTPUT_NO_UNNAMED),
            0);
        QCOMPARE(out.kind, TOOL_OUTPUT_NAMED_TEMP);
        // The name is made within the target's folder.
        const QString qsTemp = QString::fromLocal8Bit(out.temp);
        QVERIFY2(QFile::exists(tmp.path(qsTemp)), out.temp);
        QVERIFY(qstrlen(out.temp) <= 255);
        QVERIFY(qsTemp.startsWith('.') && !qsTemp.contains('/'));
        QVERIFY(writeAll(out, kNew));
        QCOMPARE(tool_output_commit(&out), TOOL_COMMIT_OK);
        QCOMPARE(tmp.contentOf(qsName), kNew);
        QCOMPARE(tmp.entries({"*"}), QStringList{qsName});
    }

    void discardKeepsTheOldBytes_data()
    {
        QTest::addColumn<uint>("flags");
        QTest::newRow("unnamed temporary") << 0u;
        QTest::newRow("named temporary") << uint(TOOL_OUTPUT_NO_UNNAMED);
    }

    void discardKeepsTheOldBytes()
    {
        QFETCH(uint, flags);
        TestFolder tmp;
        tmp.put("out.bin", kOld);
        ToolOutput out;
        QCOMPARE(tool_output_open(&out, QFile::encodeName(tmp.path("out.bin")).constData(), flags), 0);
        QVERIFY(writeAll(out, kNew));
        tool_output_discard(&out);
        QCOMPARE(tmp.contentOf("out.bin"), kOld);
        QCOMPARE(tmp.entries({"*"}), QStringList{"out.bin"});
    }

    // A signal that ends the process while the output is being written
    // leaves the old file and nothing else: a named temporary file is
    // removed by the handler, an unnamed one never had a name.
    void signalsLeaveNoTemporaryFile_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<uint>("flags");
        QTest::newRow("SIGINT, named") << SIGINT << uint(TOOL_OUTPUT_NO_UNNAMED);
        QTest::newRow("SIGTERM, named") << SIGTERM << uint(TOOL_OUTPUT_NO_UNNAMED);
        QTest::newRow("SIGHUP, named") << SIGHUP << uint(TOOL_OUTPUT_NO_UNNAMED);
        QTest::newRow("SIGXFSZ, named") << SIGXFSZ << uint(TOOL_OUTPUT_NO_UNNAMED);
        QTest::newRow("SIGKILL, unnamed") << SIGKILL << 0u;
        QTest::newRow("SIGTERM, unnamed") << SIGTERM << 0u;
    }

    void signalsLeaveNoTemporaryFile()
    {
        QFETCH(int, signal);
        QFETCH(uint, flags);
        TestFolder tmp;
        tmp.put("out.bin", kOld);
        const QByteArray qbaPath = QFile::encodeName(tmp.path("out.bin"));
        const int status = inChild([&] {
            std::signal(signal, SIG_DFL); // as a program starts, not as the test runner set it
            ToolOutput out;
            if (tool_output_open(&out, qbaPath.constData(), flags) != 0 || !writeAll(out, kNew))
                _exit(3);
            fflush(out.file);
            raise(signal);
            _exit(4);
        });
        QVERIFY2(WIFSIGNALED(status), qPrintable(QString("status %1").arg(status)));
        QCOMPARE(WTERMSIG(status), signal);
        QCOMPARE(tmp.contentOf("out.bin"), kOld);
        QCOMPARE(tmp.entries({"*"}), QStringList{"out.bin"});
    }

    // A signal the caller chose to ignore stays ignored.
    void ignoredSignalStaysIgnored()
    {
        TestFolder tmp;
        tmp.put("out.bin", kOld);
        const QByteArray qbaPath = QFile::encodeName(tmp.path("out.bin"));
        const int status = inChild([&] {
            std::signal(SIGHUP, SIG_IGN);
            ToolOutput out;
            if (tool_output_open(&out, qbaPath.constData(), TOOL_OUTPUT_NO_UNNAMED) != 0
                || !writeAll(out, kNew))
                _exit(3);
            raise(SIGHUP);
            _exit(tool_output_commit(&out) == TOOL_COMMIT_OK ? 0 : 5);
        });
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(tmp.contentOf("out.bin"), kNew);
        QCOMPARE(tmp.entries({"*"}), QStringList{"out.bin"});
    }

    // No temporary file can be made in an immutable folder, but its files
    // can still be written: the output is written in place.
    void folderWithoutRoomIsWrittenInPlace()
    {
        TestFolder tmp;
        QVERIFY(QDir(tmp.path()).mkdir("frozen"));
        tmp.put("frozen/out.bin", kOld);
        if (QProcess::execute("chattr", {"+i", tmp.path("frozen")}) != 0)
            QSKIP("chattr +i is not available on this file system");
        ToolOutput out;
        const int opened =
            tool_output_open(&out, QFile::encodeName(tmp.path("frozen/out.bin")).constData(), 0);
        const ToolOutputKind kind = out.kind;
        const bool written = opened == 0 && writeAll(out, kNew) && tool_output_commit(&out) == TOOL_COMMIT_OK;
        QProcess::execute("chattr", {"-i", tmp.path("frozen")});
        QCOMPARE(opened, 0);
        QCOMPARE(kind, TOOL_OUTPUT_IN_PLACE);
        QVERIFY(written);
        QCOMPARE(tmp.contentOf("frozen/out.bin"), kNew);
    }

    // A path near the system's limit: the temporary name is made within the
    // folder, so it does not lengthen the path.
    void targetAtThePathLimit()
    {
        TestFolder tmp;
        QString qsFolder = tmp.path();
        while (qsFolder.size() < 4000)
            qsFolder += "/" + QString(qMin(200, 4000 - qsFolder.size()), QLatin1Char('d'));
        QVERIFY(QDir().mkpath(qsFolder));
        const QString qsTarget = qsFolder + "/" + QString(4090 - 1 - qsFolder.size(), QLatin1Char('t'));
        QCOMPARE(qsTarget.size(), 4090);
        {
            QFile file(qsTarget);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kOld);
        }
        for (const uint flags : {0u, uint(TOOL_OUTPUT_NO_UNNAMED)}) {
            ToolOutput out;
            QCOMPARE(tool_output_open(&out, QFile::encodeName(qsTarget).constData(), flags), 0);
            QVERIFY(writeAll(out, kNew));
            QCOMPARE(tool_output_commit(&out), TOOL_COMMIT_OK);
            QFile file(qsTarget);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), kNew);
        }
    }

    // A relative link whose text, joined to its long folder, is longer than a
    // path may be, while the folder it leads to is not.
    void longRelativeLinkIsFollowed()
    {
        TestFolder tmp;
        QString qsFolder = tmp.path();
        while (qsFolder.size() < 3800)
            qsFolder += "/" + QString(200, QLatin1Char('d'));
        QVERIFY(QDir().mkpath(qsFolder));
        const QString qsLast = QFileInfo(qsFolder).fileName();
        {
            QFile file(qsFolder + "/real");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kOld);
        }
        const QString qsLinkText = "../" + qsLast + "/../" + qsLast + "/real";
        QCOMPARE(symlink(QFile::encodeName(qsLinkText).constData(),
                         QFile::encodeName(qsFolder + "/lk").constData()),
                 0);
        ToolOutput out;
        QCOMPARE(tool_output_open(&out, QFile::encodeName(qsFolder + "/lk").constData(), 0), 0);
        QVERIFY(writeAll(out, kNew));
        QCOMPARE(tool_output_commit(&out), TOOL_COMMIT_OK);
        QFile file(qsFolder + "/real");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kNew);
        QVERIFY(QFileInfo(qsFolder + "/lk").isSymLink());
    }

    // Another process's descriptor that leads to a file is not written: the
    // file would be truncated in place, without a temporary file.
    void otherProcessFileDescriptorIsRefused()
    {
        TestFolder tmp;
        tmp.put("victim.bin", kOld);
        QFile held(tmp.path("victim.bin"));
        QVERIFY(held.open(QIODevice::ReadWrite));
        const QByteArray qbaPath = QString("/proc/%1/fd/%2").arg(getpid()).arg(held.handle()).toLocal8Bit();
        const int status = inChild([&] {
            ToolOutput out;
            const int opened = tool_output_open(&out, qbaPath.constData(), 0);
            _exit(opened == -1 && errno == EBADF ? 0 : 4);
        });
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(tmp.contentOf("victim.bin"), kOld);
    }

    // Others may write a file in a sticky folder but not replace it: the
    // output is written in place.
    void stickyFolderIsWrittenInPlace()
    {
        if (geteuid() != 0)
            QSKIP("needs root to act as another user");
        TestFolder tmp;
        tmp.put("out.bin", kOld);
        const QByteArray qbaPath = QFile::encodeName(tmp.path("out.bin"));
        QCOMPARE(chmod(QFile::encodeName(tmp.path()).constData(), 01777), 0);
        QCOMPARE(chmod(qbaPath.constData(), 0666), 0);
        const int status = inChild([&] {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            ToolOutput out;
            if (tool_output_open(&out, qbaPath.constData(), 0) != 0 || !writeAll(out, kNew))
                _exit(4);
            const ToolOutputKind kind = out.kind;
            _exit(tool_output_commit(&out) == TOOL_COMMIT_OK ? (kind == TOOL_OUTPUT_IN_PLACE ? 0 : 6) : 5);
        });
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(tmp.contentOf("out.bin"), kNew);
        QCOMPARE(tmp.entries({"*"}), QStringList{"out.bin"});
    }

    // A file its owner made read-only is not replaced, though the folder
    // would let a new file take its place.
    void readOnlyFileIsRefused()
    {
        if (geteuid() != 0)
            QSKIP("needs root to act as another user");
        TestFolder tmp;
        tmp.put("out.bin", kOld);
        const QByteArray qbaFolder = QFile::encodeName(tmp.path());
        const QByteArray qbaPath = QFile::encodeName(tmp.path("out.bin"));
        QCOMPARE(chmod(qbaFolder.constData(), 0777), 0);
        QCOMPARE(chown(qbaPath.constData(), 65534, 65534), 0);
        QCOMPARE(chmod(qbaPath.constData(), 0444), 0);
        const int status = inChild([&] {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            ToolOutput out;
            const int opened = tool_output_open(&out, qbaPath.constData(), 0);
            _exit(opened == -1 && errno == EACCES ? 0 : 4);
        });
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(tmp.contentOf("out.bin"), kOld);
        QCOMPARE(tmp.entries({"*"}), QStringList{"out.bin"});
    }

    void inputsWithoutASize_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("errnum");
        QTest::addColumn<QString>("problem");
        QTest::newRow("directory") << "." << EISDIR << "is a directory";
        QTest::newRow("character device") << "/dev/zero" << ESPIPE << "is not a regular file and has no size";
        QTest::newRow("FIFO") << "fifo" << ESPIPE << "is not a regular file and has no size";
    }

    void inputsWithoutASize()
    {
        QFETCH(QString, name);
        QFETCH(int, errnum);
        QFETCH(QString, problem);
        TestFolder tmp;
        QCOMPARE(mkfifo(QFile::encodeName(tmp.path("fifo")).constData(), 0600), 0);
        const QString qsPath = name.startsWith('/') ? name : tmp.path(name);
        // Opening a FIFO that has no writer does not wait.
        FILE *file = tool_open_input(QFile::encodeName(qsPath).constData());
        QVERIFY(file != nullptr);
        uint64_t size = 12345;
        errno = 0;
        const int measured = tool_input_size(file, &size);
        const int err = errno;
        fclose(file);
        QCOMPARE(measured, -1);
        QCOMPARE(err, errnum);
        QCOMPARE(size, uint64_t(12345));
        QCOMPARE(QString(tool_input_size_problem(err)), problem);
    }

#endif

    // The one number syntax of stitch, squeezer and loupe, whatever the C
    // library's strtoul takes (glibc 2.38 and later read "0b" as binary).
    void numberSyntax_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<uint>("value");
        QTest::addColumn<int>("length"); // characters the number takes
        QTest::newRow("hexadecimal") << QByteArray("0x8000") << true << 0x8000u << 6;
        QTest::newRow("upper-case prefix") << QByteArray("0XfF") << true << 0xFFu << 4;
        QTest::newRow("octal") << QByteArray("010") << true << 8u << 3;
        QTest::newRow("decimal") << QByteArray("32768") << true << 32768u << 5;
        QTest::newRow("trailing text") << QByteArray("12k") << true << 12u << 2;
        QTest::newRow("octal ends at 8") << QByteArray("089") << true << 0u << 1;
        QTest::newRow("0b is no prefix") << QByteArray("0b1000") << true << 0u << 1;
        QTest::newRow("0B is no prefix") << QByteArray("0B1") << true << 0u << 1;
        QTest::newRow("0x without digits") << QByteArray("0x") << true << 0u << 1;
        QTest::newRow("0x before no hex digit") << QByteArray("0xg") << true << 0u << 1;
        QTest::newRow("minus zero") << QByteArray("-0") << true << 0u << 2;
        QTest::newRow("plus") << QByteArray("+7") << true << 7u << 2;
        QTest::newRow("leading blank") << QByteArray(" 12") << true << 12u << 3;
        QTest::newRow("leading blanks and plus") << QByteArray("  +7") << true << 7u << 4;
        QTest::newRow("minus one") << QByteArray("-1") << true << 0xFFFFFFFFu << 2;
        QTest::newRow("minus 0x10") << QByteArray("-0x10") << true << 0xFFFFFFF0u << 5;
        QTest::newRow("largest") << QByteArray("4294967295") << true << 0xFFFFFFFFu << 10;
        QTest::newRow("largest, hexadecimal") << QByteArray("0xFFFFFFFF") << true << 0xFFFFFFFFu << 10;
        QTest::newRow("many leading zeros") << QByteArray("000000000000000000000017") << true << 15u << 24;
        QTest::newRow("one too large") << QByteArray("4294967296") << false << 0u << 0;
        QTest::newRow("33-bit hexadecimal") << QByteArray("0x1FFFFFFFF") << false << 0u << 0;
        QTest::newRow("minus past 32 bits") << QByteArray("-4294967296") << false << 0u << 0;
        QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999999") << false << 0u << 0;
        QTest::newRow("not a number") << QByteArray("bank") << false << 0u << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0u << 0;
        QTest::newRow("sign alone") << QByteArray("-") << false << 0u << 0;
        QTest::newRow("two signs") << QByteArray("--5") << false << 0u << 0;
        QTest::newRow("blank after the sign") << QByteArray("+ 7") << false << 0u << 0;
    }

    void numberSyntax()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        QFETCH(uint, value);
        QFETCH(int, length);
        uint32_t parsed = 12345;
        const char *end = nullptr;
        errno = 0;
        QCOMPARE(tool_parse_number(text.constData(), &parsed, &end), accepted ? 1 : 0);
        // Past 64 bits says ERANGE, as strtoul does (stitch prints it).
        QCOMPARE(errno, QByteArray(QTest::currentDataTag()) == "beyond 64 bits" ? ERANGE : 0);
        QCOMPARE(tool_parse_u32(text.constData(), &parsed), accepted ? 1 : 0);
        if (!accepted) {
            QCOMPARE(parsed, 12345u);
            return;
        }
        QCOMPARE(parsed, uint32_t(value));
        QCOMPARE(int(end - text.constData()), length);
    }

    // The read helper's steps on a regular file: the limit, the tail, and
    // the step that names each failure.
    void readSteps_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qulonglong>("limit");
        QTest::addColumn<qulonglong>("tail");
        QTest::addColumn<int>("step");
        QTest::addColumn<QByteArray>("bytes");
        const qulonglong size = qulonglong(kNew.size());
        QTest::newRow("whole file") << "in.bin" << ~0ull << ~0ull << int(TOOL_READ_OK) << kNew;
        QTest::newRow("limit is the size") << "in.bin" << size << ~0ull << int(TOOL_READ_OK) << kNew;
        QTest::newRow("one byte over the limit")
            << "in.bin" << size - 1 << ~0ull << int(TOOL_READ_TOO_LARGE) << QByteArray();
        QTest::newRow("tail") << "in.bin" << ~0ull << 6ull << int(TOOL_READ_OK) << kNew.right(6);
        QTest::newRow("tail longer than the file")
            << "in.bin" << ~0ull << size + 9 << int(TOOL_READ_OK) << kNew;
        QTest::newRow("empty file") << "empty" << 0ull << ~0ull << int(TOOL_READ_OK) << QByteArray();
        QTest::newRow("missing file") << "missing" << ~0ull << ~0ull << int(TOOL_READ_OPEN) << QByteArray();
#if defined(_WIN32)
        // Windows opens no folder as a file.
        QTest::newRow("folder") << "." << ~0ull << ~0ull << int(TOOL_READ_OPEN) << QByteArray();
#else
        QTest::newRow("folder") << "." << ~0ull << ~0ull << int(TOOL_READ_SIZE) << QByteArray();
#endif
    }

    void readSteps()
    {
        QFETCH(QString, name);
        QFETCH(qulonglong, limit);
        QFETCH(qulonglong, tail);
        QFETCH(int, step);
        QFETCH(QByteArray, bytes);
        TestFolder tmp;
        tmp.put("in.bin", kNew);
        tmp.put("empty", QByteArray());
        ToolInput in;
        const enum ToolReadStep got =
            tool_read_file(QFile::encodeName(tmp.path(name)).constData(), limit, tail, &in);
        const QByteArray read(reinterpret_cast<const char *>(in.data),
                              int(in.data != nullptr ? in.length : 0));
        free(in.data);
        QCOMPARE(int(got), step);
        QCOMPARE(read, bytes);
        QCOMPARE(in.file, static_cast<FILE *>(nullptr));
        if (step == TOOL_READ_OK || step == TOOL_READ_TOO_LARGE)
            QCOMPARE(in.size, qulonglong(name == "empty" ? 0 : kNew.size()));
        // The same steps one by one, as squeezer takes them.
        ToolInput steps;
        enum ToolReadStep stepwise = tool_input_open(&steps, QFile::encodeName(tmp.path(name)).constData());
        if (stepwise == TOOL_READ_OK)
            stepwise = tool_input_measure(&steps, limit);
        if (stepwise == TOOL_READ_OK)
            stepwise = tool_input_read(&steps, tail);
        tool_input_close(&steps);
        free(steps.data);
        QCOMPARE(int(stepwise), step);
        // The whole file appended to a buffer behind bytes already there, as
        // stitch reads its banks: the same step, and the bytes after the
        // others only when it is read.
        if (tail != ~0ull)
            return;
        ToolArena arena = {nullptr, 0, 0};
        QCOMPARE(tool_arena_reserve(&arena, 3), 0);
        memcpy(arena.data, "abc", 3);
        arena.length = 3;
        ToolInput appended;
        const enum ToolReadStep step_appended =
            tool_read_file_append(QFile::encodeName(tmp.path(name)).constData(), limit, &arena, &appended);
        const QByteArray whole(reinterpret_cast<const char *>(arena.data), int(arena.length));
        const bool pointsIntoArena = appended.data == arena.data + 3;
        free(arena.data);
        QCOMPARE(int(step_appended), step);
        QCOMPARE(whole, "abc" + bytes);
        QCOMPARE(pointsIntoArena, step == TOOL_READ_OK);
        QCOMPARE(appended.length, size_t(step == TOOL_READ_OK ? bytes.size() : 0));
        if (step == TOOL_READ_OK || step == TOOL_READ_TOO_LARGE)
            QCOMPARE(appended.size, qulonglong(name == "empty" ? 0 : kNew.size()));
    }
};

QTEST_APPLESS_MAIN(TestToolIo)
#include "tst_tool_io.moc"
