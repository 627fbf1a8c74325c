// SPDX-License-Identifier: Apache-2.0
#include "zx_platform.h"

#include "tool_io.h"
#include "tool_map.h"

#include "ZX_STRING.h"

#include <QFile>
#include <QTextCodec>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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

struct MappedInput {
    ToolMap map;
    FILE *pStream; // a descriptor of its own, to measure the file again
};

MappedInput *mapInput(QFile &file, qint64 i64Size, const QString &qsFaultOutput, int i32FaultStatus)
{
    struct stat info;
    const int fd = file.handle();
    if (i64Size <= 0 || fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size != i64Size)
        return nullptr;
    const int fdOwn = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE *pStream = fdOwn < 0 ? nullptr : ::fdopen(fdOwn, "rb");
    if (pStream == nullptr) {
        if (fdOwn >= 0)
            ::close(fdOwn);
        return nullptr;
    }
    auto *pInput = new MappedInput{ToolMap(), pStream};
    // Nothing on standard error: the text goes where the program's own
    // messages go, encoded as writeStandardOutput encodes them.
    if (tool_map_file(pStream, static_cast<uint64_t>(i64Size), "", i32FaultStatus, &pInput->map) != 0) {
        std::fclose(pStream);
        delete pInput;
        return nullptr;
    }
    tool_map_fault_output(&pInput->map, QTextCodec::codecForLocale()->fromUnicode(qsFaultOutput).constData());
    // Cut or grown between its measure and its mapping: read, as a read
    // sees it.
    if (!mappedInputWhole(pInput)) {
        unmapInput(pInput);
        return nullptr;
    }
    return pInput;
}

const char *mappedData(const MappedInput *pInput)
{
    return reinterpret_cast<const char *>(pInput->map.data);
}

qint64 mappedSize(const MappedInput *pInput)
{
    return static_cast<qint64>(pInput->map.size);
}

bool mappedInputWhole(const MappedInput *pInput)
{
    struct stat info;
    return ::fstat(fileno(pInput->pStream), &info) == 0
           && static_cast<quint64>(info.st_size) == pInput->map.size;
}

void unmapInput(MappedInput *pInput)
{
    tool_unmap(&pInput->map);
    std::fclose(pInput->pStream);
    delete pInput;
}

void adviseWholeWrite(void *pData, qint64 i64Size)
{
#if defined(MADV_HUGEPAGE)
    // Only the whole blocks inside: advice on a range splits the mapping
    // there, and the ends stay in small pages.
    constexpr quintptr uBlock = quintptr(2) << 20;
    const quintptr uStart = reinterpret_cast<quintptr>(pData);
    const quintptr uFirst = (uStart + uBlock - 1) & ~(uBlock - 1);
    const quintptr uEnd = (uStart + static_cast<quintptr>(i64Size)) & ~(uBlock - 1);
    if (i64Size > 0 && uEnd > uFirst)
        ::madvise(reinterpret_cast<void *>(uFirst), uEnd - uFirst, MADV_HUGEPAGE);
#else
    Q_UNUSED(pData)
    Q_UNUSED(i64Size)
#endif
}

} // namespace zx_platform
