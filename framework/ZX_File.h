// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "zx_error.h"
#include "zx_results.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QVector>

namespace zx_platform
{
struct MappedInput;
}

// Whole-file reads and writes with fixed, ready-to-print messages.
// Each operation opens its own local file on the path it is given; the QFile
// part of this object is never used as an open file.
class ZX_File : public QFile, public zx_error
{
    Q_OBJECT

public:
    explicit ZX_File(QObject *parent = nullptr);
    // Unmaps what readFile mapped and no array holds any more; a mapping an
    // array still holds stays until the last such array goes (a later
    // mapped read of any ZX_File unmaps it then) or the process ends.
    ~ZX_File() override;

    // Largest file readFile accepts; bigger inputs cannot be held in one
    // QByteArray and are refused with code zx_result::tooLarge.
    static constexpr qint64 maxReadSize = zx_result::maxBytes;

    // Returns the whole file, or an empty array with the code and message set:
    // the device's error number and text when it does not open, -3 on a short
    // read, -5 when the file is larger than maxReadSize or memory, -8 for a
    // FIFO that no program has open for writing (zx_platform::openInput: it
    // is refused at once, not waited on). A device, FIFO or /proc file is
    // read until it ends, never past maxReadSize + 1.
    QByteArray readFile(const QString &qsPath);

    // readFile, with a regular file's bytes mapped read-only behind the
    // array (QByteArray::fromRawData) instead of read into a buffer, where
    // the system maps it; anything else (empty, a FIFO, a device, a /proc
    // file, a file system without mappings) is read as readFile reads it,
    // with the same codes and messages. A change made through the array
    // copies it first, so the file is never written. The mapping lasts as
    // long as this object and any array sharing its bytes: each call, and
    // the destructor, unmap those no array holds any more.
    //
    // Mapped bytes come from the file when they are touched, so a file that
    // shrinks meanwhile has lost them, where a read would have ended short.
    // The process then prints qsShrunkOutput on standard output and ends
    // with i32ShrunkStatus at once (POSIX; Windows lets no mapped file
    // shrink): what it says when a read of the file fails. A shrink within
    // the last page loses bytes without that, and a file that grows is
    // still being written: isWhole tells, after the bytes were used, whether
    // the file is still the size it was mapped at.
    QByteArray readFile(const QString &qsPath, const QString &qsShrunkOutput, int i32ShrunkStatus);

    // False when qbaData shares bytes mapped by readFile of a file that is
    // now shorter or longer than it was mapped; true for every other array.
    bool isWhole(const QByteArray &qbaData) const;

    // Replaces the file at qsPath with qbaData by the tools' one output rule
    // (tool_write_file; docs/formats.md, "How outputs are written"): a
    // failure leaves an existing regular file as it was. With
    // bRelativeToAppDir a relative path is taken from the program's folder,
    // else from the working folder. Returns 0, -4 (write or commit failed) or
    // -6 (cannot open; the record then holds the device's error number and
    // text).
    int writeFile(const QByteArray &qbaData, const QString &qsPath, bool bRelativeToAppDir);

    QByteArray readOpenFile(QFile &file);
    int writeOpenFile(const QByteArray &qbaData, QFileDevice &file);

private:
    // readFile, mapped when pqsShrunkOutput is given.
    QByteArray readFile(const QString &qsPath, const QString *pqsShrunkOutput, int i32ShrunkStatus);
    // A mapped file and an array of its bytes: the mapping goes once no
    // other array shares them.
    struct Mapped {
        zx_platform::MappedInput *pInput;
        QByteArray qbaBytes;
    };
    QVector<Mapped> qvMapped;
    // Unmaps those of qvList no other array shares.
    static void unmapUnused(QVector<Mapped> &qvList);
    // The mappings whose object went while an array still shared them, and
    // the lock that guards them (objects live on several threads).
    static QVector<Mapped> &orphans();
    static QMutex *orphanLock();
    // readOpenFile with the name messages show, the bytes already taken
    // from the file and its size as measured.
    QByteArray readOpenFile(QFile &file, const QString &qsName, const QByteArray &qbaFirst, qint64 i64Size);
    // A file opened on a descriptor has no name of its own: qsName is shown.
    int writeOpenFile(const QByteArray &qbaData, QFileDevice &file, const QString &qsName);
    // Reads until the file ends, never past maxReadSize + 1 bytes, after the
    // bytes qbaData holds on entry, with room for i64Expected (0: unknown).
    // Returns the number of bytes in qbaData, or -1 on a read error (qbaData
    // then holds what was read).
    qint64 readBounded(QFile &file, qint64 i64Expected, QByteArray &qbaData);
};
