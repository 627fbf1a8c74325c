#include "zx_platform.h"

#include "tool_console.h"
#include "tool_io.h"

#include <windows.h>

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

QString argumentEncoding()
{
    // The narrow argument vector is in the ANSI code page.
    return QStringLiteral("code page %1").arg(GetACP());
}

} // namespace zx_platform
