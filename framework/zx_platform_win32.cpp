// SPDX-License-Identifier: Apache-2.0
#include "zx_platform.h"

#include "tool_console.h"
#include "tool_io.h"
#include "tool_map.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <io.h>

namespace zx_platform
{

int &attachParentConsole(int &argc)
{
    tool_note_open_descriptors();
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return argc;
    FILE *pStream = nullptr;
    if (_fileno(stdin) < 0)
        freopen_s(&pStream, "CONIN$", "rb", stdin);
    if (_fileno(stdout) < 0)
        freopen_s(&pStream, "CONOUT$", "wb", stdout);
    if (_fileno(stderr) < 0)
        freopen_s(&pStream, "CONOUT$", "wb", stderr);
    return argc;
}

unsigned long currentThreadId()
{
    return GetCurrentThreadId();
}

void writeStandardOutput(const QString &qsText)
{
    // The C tools' one way to print: WriteConsoleW on a console, else the
    // UTF-8 bytes through the C runtime's stream.
    const QByteArray qbaText = qsText.toUtf8();
    tool_console_write(stdout, qbaText.constData(), static_cast<size_t>(qbaText.size()));
    fflush(stdout);
}

void arguments(int argc, char **argv, QStringList &qslArguments, QVector<bool> &qvbUndecodable)
{
    int i32Count = 0;
    LPWSTR *ppszWide = CommandLineToArgvW(GetCommandLineW(), &i32Count);
    if (ppszWide == nullptr || i32Count != argc) {
        // Not the command line argv was made from: the narrow vector is all
        // there is.
        if (ppszWide != nullptr)
            LocalFree(ppszWide);
        for (int i = 0; i < argc; ++i) {
            qslArguments.append(QString::fromLocal8Bit(argv[i]));
            qvbUndecodable.append(false);
        }
        return;
    }
    for (int i = 0; i < i32Count; ++i) {
        const QString qsArgument = QString::fromWCharArray(ppszWide[i]);
        // A high surrogate not followed by a low one, or a low one alone.
        bool bLone = false;
        for (int j = 0; j < qsArgument.size() && !bLone; ++j) {
            const QChar ch = qsArgument.at(j);
            if (ch.isHighSurrogate() && j + 1 < qsArgument.size() && qsArgument.at(j + 1).isLowSurrogate())
                ++j;
            else if (ch.isSurrogate())
                bLone = true;
        }
        qslArguments.append(qsArgument);
        qvbUndecodable.append(bLone);
    }
    LocalFree(ppszWide);
}

QString argumentEncoding()
{
    return QStringLiteral("UTF-16");
}

QByteArray fileLayerName(const QString &qsPath)
{
    // tool_io takes UTF-8 and opens the wide name.
    return qsPath.toUtf8();
}

InputOpen openInput(const QString &qsPath, QFile &file, QByteArray &qbaFirst, QString &qsReason)
{
    qbaFirst.clear();
    file.setFileName(qsPath);
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return InputOpen::Opened;
    qsReason = file.errorString();
    return InputOpen::Failed;
}

struct MappedInput {
    ToolMap map;
    // A handle of its own that only reads the file's size: it shares
    // deletion, so an output that replaces this very file (emberwrap -o
    // naming an input) still can.
    HANDLE hSize;
};

MappedInput *mapInput(QFile &file, qint64 i64Size, const QString &qsFaultOutput, int i32FaultStatus)
{
    // Windows lets no file shrink while a view of it is mapped: no fault to
    // report.
    Q_UNUSED(qsFaultOutput)
    Q_UNUSED(i32FaultStatus)
    const int fd = file.handle();
    const HANDLE hFile = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (i64Size <= 0 || hFile == INVALID_HANDLE_VALUE || GetFileType(hFile) != FILE_TYPE_DISK)
        return nullptr;
    const HANDLE hSize =
        ReOpenFile(hFile, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (hSize == INVALID_HANDLE_VALUE)
        return nullptr;
    const int fdOwn = _dup(fd);
    FILE *pStream = fdOwn < 0 ? nullptr : _fdopen(fdOwn, "rb");
    if (pStream == nullptr) {
        if (fdOwn >= 0)
            _close(fdOwn);
        CloseHandle(hSize);
        return nullptr;
    }
    auto *pInput = new MappedInput{ToolMap(), hSize};
    const int i32Mapped = tool_map_file(pStream, static_cast<uint64_t>(i64Size), "", 0, &pInput->map);
    // The mapping holds the file by a handle of its own.
    std::fclose(pStream);
    if (i32Mapped != 0) {
        CloseHandle(hSize);
        delete pInput;
        return nullptr;
    }
    // Grown between its measure and its mapping: read, as a read sees it.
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
    // No file shrinks while a view of it is mapped, but one can grow: a
    // program still writing it.
    LARGE_INTEGER size;
    return GetFileSizeEx(pInput->hSize, &size) && static_cast<quint64>(size.QuadPart) == pInput->map.size;
}

void unmapInput(MappedInput *pInput)
{
    tool_unmap(&pInput->map);
    CloseHandle(pInput->hSize);
    delete pInput;
}

void adviseWholeWrite(void *pData, qint64 i64Size)
{
    // Large pages take a privilege a build tool does not hold.
    Q_UNUSED(pData)
    Q_UNUSED(i64Size)
}

} // namespace zx_platform
