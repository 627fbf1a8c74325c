// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "zx_error.h"
#include "zx_results.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Whole-file reads and writes with fixed, ready-to-print messages.
// Each operation opens its own local file on the path it is given; the QFile
// part of this object is never used as an open file.
class ZX_File : public QFile, public zx_error
{
    Q_OBJECT

public:
    explicit ZX_File(QObject *parent = nullptr);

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
    // readOpenFile with the name messages show and the bytes already taken
    // from the file.
    QByteArray readOpenFile(QFile &file, const QString &qsName, const QByteArray &qbaFirst);
    // A file opened on a descriptor has no name of its own: qsName is shown.
    int writeOpenFile(const QByteArray &qbaData, QFileDevice &file, const QString &qsName);
    // Reads until the file ends, never past maxReadSize + 1 bytes, after the
    // bytes qbaData holds on entry, with room for i64Expected (0: unknown).
    // Returns the number of bytes in qbaData, or -1 on a read error (qbaData
    // then holds what was read).
    qint64 readBounded(QFile &file, qint64 i64Expected, QByteArray &qbaData);
};
