// SPDX-License-Identifier: Apache-2.0
#include "zx_platform.h"

#include "tool_io.h"

#include "ZX_STRING.h"

#include <QFile>
#include <QTextCodec>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#else
#include <pthread.h>
#endif

namespace zx_platform
{

int &attachParentConsole(int &argc)
{
    // An output path naming a descriptor that was closed here stays refused,
    // though the descriptor now leads to the terminal; so does one that Qt
    // opens later.
    tool_protect_std_descriptors(TOOL_STD_ON_TERMINAL);
    return argc;
}

unsigned long currentThreadId()
{
#ifdef __linux__
    return static_cast<unsigned long>(syscall(SYS_gettid));
#else
    return reinterpret_cast<unsigned long>(pthread_self());
#endif
}

void writeStandardOutput(const QString &qsText)
{
    QTextStream stream(stdout, QIODevice::WriteOnly);
    stream << qsText;
    stream.flush();
}

void arguments(int argc, char **argv, QStringList &qslArguments, QVector<bool> &qvbUndecodable)
{
    for (int i = 0; i < argc; ++i) {
        qslArguments.append(ZX_STRING::localToString(argv[i]));
        qvbUndecodable.append(!ZX_STRING::isLocalText(argv[i]));
    }
}

QString argumentEncoding()
{
    // Qt decodes the arguments with its locale codec, UTF-8 on Linux
    // whatever the locale says.
    return QString::fromLatin1(QTextCodec::codecForLocale()->name());
}

QByteArray fileLayerName(const QString &qsPath)
{
    return QFile::encodeName(qsPath);
}

InputOpen openInput(const QString &qsPath, QFile &file, QByteArray &qbaFirst, QString &qsReason)
{
    qbaFirst.clear();
    const int fd = ::open(fileLayerName(qsPath).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        qsReason = QString::fromLocal8Bit(std::strerror(errno));
        return InputOpen::Failed;
    }
    const auto failWith = [&](int i32Errno) {
        ::close(fd);
        qbaFirst.clear();
        qsReason = QString::fromLocal8Bit(std::strerror(i32Errno));
        return InputOpen::Failed;
    };
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return failWith(errno);
    if (S_ISDIR(info.st_mode))
        return failWith(EISDIR);
    if (S_ISFIFO(info.st_mode)) {
        // Without O_NONBLOCK a read of an empty FIFO waits for a writer; with
        // it, the read ends at once: 0 when no program has the FIFO open for
        // writing, EAGAIN when one has but wrote nothing yet. What it reads
        // is kept, as the start of the input.
        qbaFirst.resize(64 * 1024);
        ssize_t i64Got;
        do {
            i64Got = ::read(fd, qbaFirst.data(), static_cast<size_t>(qbaFirst.size()));
        } while (i64Got < 0 && errno == EINTR);
        if (i64Got == 0) {
            ::close(fd);
            qbaFirst.clear();
            return InputOpen::NoWriter;
        }
        if (i64Got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return failWith(errno);
        qbaFirst.resize(i64Got < 0 ? 0 : static_cast<int>(i64Got));
    }
    const int i32Flags = ::fcntl(fd, F_GETFL);
    if (i32Flags == -1 || ::fcntl(fd, F_SETFL, i32Flags & ~O_NONBLOCK) == -1)
        return failWith(errno);
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        qsReason = file.errorString();
        ::close(fd);
        qbaFirst.clear();
        return InputOpen::Failed;
    }
    return InputOpen::Opened;
}

} // namespace zx_platform
