#pragma once

#include "zx_error.h"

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
    static constexpr qint64 maxReadSize = 0x7FFF0000;

    // Returns the whole file, or an empty array with the code and message set:
    // the device's error number and text when it does not open, -3 on a short
    // read, -5 when the file is too large to hold in memory.
    QByteArray readFile(const QString &qsPath);

    // Replaces the file at qsPath with qbaData. A regular file (or a new one)
    // is written to a temporary file beside it and renamed into place only when
    // every byte is written, so a failure leaves an existing file as it was.
    // An existing device or pipe is written directly. With bRelativeToAppDir a
    // relative path is taken from the program's folder, else from the working
    // folder. Returns 0, -4 (write or commit failed) or -6 (cannot open; the
    // record then holds the device's error number and text).
    int writeFile(const QByteArray &qbaData, const QString &qsPath, bool bRelativeToAppDir);

    QByteArray readOpenFile(QFile &file);
    int writeOpenFile(const QByteArray &qbaData, QFileDevice &file);

private:
    int writeDirect(const QByteArray &qbaData, const QString &qsPath);
    int writeReplacing(const QByteArray &qbaData, const QString &qsPath);
};
