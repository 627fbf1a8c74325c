// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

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

// The program's arguments as text, and for each whether it stands for no
// name the system could have been given: on POSIX the argument vector
// decoded with the locale's codec, an argument whose bytes do not survive
// that decoding marked; on Windows the UTF-16 command line (the narrow
// vector is only the ANSI code page's lossy copy of it), an argument holding
// a lone surrogate marked.
void arguments(int argc, char **argv, QStringList &qslArguments, QVector<bool> &qvbUndecodable);

// The name of the encoding the arguments are decoded with ("UTF-8"; on
// Windows "UTF-16"), for messages.
QString argumentEncoding();

// A path as the file layer below (tool_io) takes it: its exact bytes on
// POSIX, so that a name that is no valid text still names its file; UTF-8 on
// Windows, where that layer turns it into the wide name.
QByteArray fileLayerName(const QString &qsPath);

// How openInput ended.
enum class InputOpen {
    Opened,   // file is open
    Failed,   // it does not open: qsReason holds the system's text
    NoWriter, // a FIFO (or pipe) that no program has open for writing
};

// Opens the file at qsPath as file for unbuffered reading, never waiting for
// a writer. On POSIX a FIFO is opened without blocking: one that no program
// has open for writing would hold the open, and every read after it, until
// one came, so it is refused (NoWriter); one with a writer is read blocking
// again, to its end, and the bytes it already held are moved to qbaFirst, to
// be taken before file's. A folder does not open. Windows has no such files:
// QFile's own open. file is closed unless Opened is returned.
InputOpen openInput(const QString &qsPath, QFile &file, QByteArray &qbaFirst, QString &qsReason);

// A regular file mapped whole into memory, read-only (tool_map.h), with what
// it takes to tell later whether the file still holds every mapped byte.
struct MappedInput;

// Maps the regular file open as file, i64Size bytes as just measured, or
// returns nullptr when it is no regular file, is empty, does not map, or is
// already shorter than i64Size once mapped: the caller then reads it. On
// POSIX a file that shrinks later has lost the pages past its new end, and a
// touch of one ends the process at once with qsFaultOutput on standard
// output (in the encoding writeStandardOutput uses) and i32FaultStatus.
// Windows lets no file shrink while it is mapped. file may be closed after.
MappedInput *mapInput(QFile &file, qint64 i64Size, const QString &qsFaultOutput, int i32FaultStatus);

// The mapped bytes, and their number.
const char *mappedData(const MappedInput *pInput);
qint64 mappedSize(const MappedInput *pInput);

// Whether the file is still the size it was mapped at: a shrink that took
// only part of the last page loses bytes without a fault (they read as
// zeros), and a file that grew is still being written, so bytes taken from
// the mapping are good once this says so after their use.
bool mappedInputWhole(const MappedInput *pInput);

// Unmaps it and frees pInput.
void unmapInput(MappedInput *pInput);

// Says that the i64Size bytes at pData, just allocated and not yet touched,
// are about to be written whole, once: on Linux the 2 MiB blocks within them
// are asked to come as huge pages, one fault and one free each instead of
// 512 (transparent huge pages, where the system gives them on request).
// Elsewhere, or for less than a block, it does nothing.
void adviseWholeWrite(void *pData, qint64 i64Size);

} // namespace zx_platform
