/*
 * Gives the standard streams a destination at start-up and reports the calling thread's system id,
 * once for Windows and once for POSIX. Open descriptors are noted before any reopening, because
 * afterwards a closed one would look open.
 */
#include "zx_platform.h"

#include "tool_io.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#else
#include <pthread.h>
#endif
#endif

namespace zx_platform
{

#ifdef _WIN32

int &attachParentConsole(int &argc)
{
    tool_note_open_descriptors();
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return argc;
    FILE *pStream = nullptr;
    // A negative number means the stream has no file behind it; one already redirected keeps its
    // target.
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

#else

namespace
{

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

void reopenClosedDescriptor(int fd)
{
    if (isOpen(fd))
        return;
    const int flags = (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY;
    int newFd = open("/dev/tty", flags);
    if (newFd < 0)
        newFd = open("/dev/null", flags);
    // open takes the lowest free number: with 0 and 2 closed, the ascending loop gets 0, then 2,
    // each already in place, and closing it here would undo the reopening.
    if (newFd < 0 || newFd == fd)
        return;
    dup2(newFd, fd);
    close(newFd);
}

} // namespace

int &attachParentConsole(int &argc)
{
    // An output path naming a descriptor that was closed here stays refused,
    // though the descriptor now leads to the terminal; so does one that Qt
    // opens later.
    tool_note_open_descriptors();
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        reopenClosedDescriptor(fd);
    return argc;
}

unsigned long currentThreadId()
{
#ifdef __linux__
    return static_cast<unsigned long>(syscall(SYS_gettid));
#else
    // Distinguishes live threads of this process only.
    return reinterpret_cast<unsigned long>(pthread_self());
#endif
}

#endif

} // namespace zx_platform
