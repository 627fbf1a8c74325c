#pragma once

#include <QString>

// The few operating-system services the framework needs, behind one small
// interface so the rest of the code stays portable: zx_platform_posix.cpp
// and zx_platform_win32.cpp each define all of it, and CMake builds one.
namespace zx_platform
{

// Makes sure the standard streams have a destination before anything else
// opens a file. On Windows: attach to the parent process's console and reopen
// a missing stream on "CONIN$"/"CONOUT$". On POSIX: a closed descriptor 0, 1
// or 2 is reopened on the controlling terminal, or on /dev/null when there is
// none, so no file opened later can take that descriptor and receive console
// text. Either way, which descriptors are open is noted first: an output
// path that names a closed one (/dev/stdout, say), or one opened later, is
// refused. Returns argc unchanged, so it can run inside a base initialiser.
int &attachParentConsole(int &argc);

// The operating system's id of the calling thread (the kernel thread id on
// Linux), as shown in trace records.
unsigned long currentThreadId();

// Writes a text for a person to standard output and flushes it. On Windows a
// console gets it as Unicode (WriteConsoleW), so every character shows
// whatever the console's code page; a file or pipe gets UTF-8, not the ANSI
// code page. On POSIX it is written in the locale's encoding, as QTextStream
// writes it.
void writeStandardOutput(const QString &qsText);

// The name of the encoding the argument vector is decoded with ("UTF-8";
// on Windows "code page 1252" or the like), for messages.
QString argumentEncoding();

} // namespace zx_platform
