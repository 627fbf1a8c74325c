// SPDX-License-Identifier: Apache-2.0
#include "ZX_File.h"

#include "tool_io.h"
#include "zx_platform.h"
#include "zx_results.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>

#include <cstdio>
#include <cstring>
#include <new>

ZX_File::ZX_File(QObject *parent) : QFile(parent) {}

ZX_File::~ZX_File()
{
    // What an array still shares outlives this object: it joins the
    // mappings no object owns, to go once its last array does.
    QMutexLocker lock(orphanLock());
    unmapUnused(orphans());
    unmapUnused(qvMapped);
    orphans() += qvMapped;
}

QMutex *ZX_File::orphanLock()
{
    // Never destroyed, like the list it guards: a ZX_File may go after the
    // statics have.
    static QMutex *const pMutex = new QMutex;
    return pMutex;
}

QVector<ZX_File::Mapped> &ZX_File::orphans()
{
    // Reachable to the end: what is left in it at exit the system takes back.
    static QVector<Mapped> *const pqvOrphans = new QVector<Mapped>;
    return *pqvOrphans;
}

void ZX_File::unmapUnused(QVector<Mapped> &qvList)
{
    for (int i = qvList.size() - 1; i >= 0; --i) {
        // No copy of the array shares its bytes: this one is the last.
        if (!qvList.at(i).qbaBytes.isDetached())
            continue;
        qvList[i].qbaBytes = QByteArray();
        zx_platform::unmapInput(qvList.at(i).pInput);
        qvList.remove(i);
    }
}

bool ZX_File::isWhole(const QByteArray &qbaData) const
{
    for (const Mapped &mapped : qvMapped) {
        const char *pBegin = zx_platform::mappedData(mapped.pInput);
        if (qbaData.constData() >= pBegin
            && qbaData.constData() < pBegin + zx_platform::mappedSize(mapped.pInput))
            return zx_platform::mappedInputWhole(mapped.pInput);
    }
    return true;
}

QByteArray ZX_File::readFile(const QString &qsPath)
{
    return readFile(qsPath, nullptr, 0);
}

QByteArray ZX_File::readFile(const QString &qsPath, const QString &qsShrunkOutput, int i32ShrunkStatus)
{
    return readFile(qsPath, &qsShrunkOutput, i32ShrunkStatus);
}

QByteArray ZX_File::readFile(const QString &qsPath, const QString *pqsShrunkOutput, int i32ShrunkStatus)
{
    unmapUnused(qvMapped);
    {
        QMutexLocker lock(orphanLock());
        unmapUnused(orphans());
    }
    i32Code = zx_result::ok;
    // Unbuffered: every read goes straight into the result.
    QFile file;
    QByteArray qbaFirst;
    QString qsReason;
    switch (zx_platform::openInput(qsPath, file, qbaFirst, qsReason)) {
    case zx_platform::InputOpen::Opened:
        break;
    case zx_platform::InputOpen::Failed:
        setError(QFileDevice::OpenError, qsReason);
        return QByteArray();
    case zx_platform::InputOpen::NoWriter:
        setError(zx_result::noWriter, tr("ERROR: File(%1) is a FIFO that no program writes to").arg(qsPath));
        return QByteArray();
    }
    const qint64 i64Size = file.size();
    if (pqsShrunkOutput != nullptr && qbaFirst.isEmpty() && !file.isSequential() && i64Size > 0
        && i64Size <= maxReadSize) {
        zx_platform::MappedInput *pInput =
            zx_platform::mapInput(file, i64Size, *pqsShrunkOutput, i32ShrunkStatus);
        if (pInput != nullptr) {
            const QByteArray qbaBytes = QByteArray::fromRawData(
                zx_platform::mappedData(pInput), static_cast<int>(zx_platform::mappedSize(pInput)));
            qvMapped.append({pInput, qbaBytes});
            return qbaBytes;
        }
    }
    // By the size measured first: a file cut since then reads short.
    return readOpenFile(file, qsPath, qbaFirst, i64Size);
}

QByteArray ZX_File::readOpenFile(QFile &file)
{
    return readOpenFile(file, file.fileName(), QByteArray(), file.size());
}

QByteArray ZX_File::readOpenFile(QFile &file, const QString &qsName, const QByteArray &qbaFirst,
                                 qint64 i64Size)
{
    i32Code = zx_result::ok;
    if (i64Size > maxReadSize) {
        setError(zx_result::tooLarge, tr("ERROR: File(%1) is too large to read, file size=%2, limit=%3")
                                          .arg(qsName)
                                          .arg(i64Size)
                                          .arg(maxReadSize));
        return QByteArray();
    }

    // A device, FIFO or /proc file tells no size: it is read until it ends,
    // but never further than one byte past the limit.
    const bool bSized = !file.isSequential() && i64Size > 0;
    QByteArray qbaData = qbaFirst;
    qint64 i64Read = 0;
    try {
        i64Read = readBounded(file, bSized ? i64Size : 0, qbaData);
    } catch (const std::bad_alloc &) {
        setError(zx_result::tooLarge,
                 tr("ERROR: Not enough memory to read file(%1), limit=%2").arg(qsName).arg(maxReadSize));
        return QByteArray();
    }
    if (i64Read > maxReadSize) {
        setError(zx_result::tooLarge, tr("ERROR: File(%1) is too large to read, bytes read=%2, limit=%3")
                                          .arg(qsName)
                                          .arg(i64Read)
                                          .arg(maxReadSize));
        return QByteArray();
    }
    if (i64Read < 0 || (bSized && i64Read != i64Size)) {
        // fixed: callers print this text and build scripts compare it
        setError(zx_result::shortRead,
                 tr("ERROR: Failed to read data from file(%1), file size=%2, length of data=%3")
                     .arg(qsName)
                     .arg(i64Size)
                     .arg(qMax<qint64>(i64Read, qbaData.size())));
        return QByteArray();
    }
    return qbaData;
}

qint64 ZX_File::readBounded(QFile &file, qint64 i64Expected, QByteArray &qbaData)
{
    constexpr qint64 i64Cap = maxReadSize + 1;
    // Room for one byte more than expected, so a file that grew since it was
    // measured shows it at once.
    qint64 i64Read = qbaData.size();
    qbaData.resize(
        static_cast<int>(qMin(qMax(i64Expected > 0 ? i64Expected + 1 : 64 * 1024, i64Read), i64Cap)));
    for (;;) {
        if (i64Read == qbaData.size()) {
            if (i64Read == i64Cap)
                break;
            qbaData.resize(static_cast<int>(qBound<qint64>(64 * 1024, 2 * i64Read, i64Cap)));
        }
        const qint64 i64Chunk = file.read(qbaData.data() + i64Read, qbaData.size() - i64Read);
        if (i64Chunk <= 0) {
            qbaData.resize(static_cast<int>(i64Read));
            return i64Chunk < 0 ? -1 : i64Read;
        }
        i64Read += i64Chunk;
    }
    qbaData.resize(static_cast<int>(i64Read));
    return i64Read;
}

int ZX_File::writeFile(const QByteArray &qbaData, const QString &qsPath, bool bRelativeToAppDir)
{
    i32Code = zx_result::ok;
    QString qsTarget = qsPath;
    if (bRelativeToAppDir && QFileInfo(qsPath).isRelative())
        qsTarget = QCoreApplication::applicationDirPath() + "/" + qsPath;
    if (qsTarget.isEmpty()) {
        // The code and text Qt gives a file opened without a name, without
        // the warning it would print on standard error.
        setError(QFileDevice::OpenError,
                 QCoreApplication::translate("QFSFileEngine", "No file name specified"));
        return zx_result::cannotOpenForWrite;
    }

    struct Write {
        ZX_File *pFile;
        const QByteArray *pqbaData;
        const QString *pqsName;
        int i32Result;
    } write{this, &qbaData, &qsTarget, zx_result::ok};
    // The open output's descriptor as a QFile, unbuffered: the bytes go
    // straight to it, as a whole-file write of its own.
    const ToolWriter writer = [](FILE *pOutput, void *pContext) {
        Write &w = *static_cast<Write *>(pContext);
        QFile file;
        file.open(fileno(pOutput), QIODevice::WriteOnly | QIODevice::Unbuffered,
                  QFileDevice::DontCloseHandle);
        w.i32Result = w.pFile->writeOpenFile(*w.pqbaData, file, *w.pqsName);
        return w.i32Result == zx_result::ok ? 0 : -1;
    };
    int i32Errno = 0;
    switch (tool_write_file(zx_platform::fileLayerName(qsTarget).constData(), writer, &write, &i32Errno)) {
    case TOOL_WRITE_OK:
        return zx_result::ok;
    case TOOL_WRITE_OPEN:
        setError(QFileDevice::OpenError, QString::fromLocal8Bit(tool_strerror(i32Errno)));
        return zx_result::cannotOpenForWrite;
    case TOOL_WRITE_WRITE:
        return write.i32Result;
    case TOOL_WRITE_COMMIT:
    case TOOL_WRITE_REPLACE:
        break;
    }
    return setError(zx_result::shortWrite,
                    tr("ERROR: Failed to commit data to file(%1): %2")
                        .arg(qsTarget, QString::fromLocal8Bit(tool_strerror(i32Errno))));
}

int ZX_File::writeOpenFile(const QByteArray &qbaData, QFileDevice &file)
{
    return writeOpenFile(qbaData, file, file.fileName());
}

int ZX_File::writeOpenFile(const QByteArray &qbaData, QFileDevice &file, const QString &qsName)
{
    i32Code = zx_result::ok;
    const qint64 i64Written = file.write(qbaData);
    if (i64Written == qbaData.size())
        return zx_result::ok;
    // fixed: emberwrap prints this text and build scripts compare it, "bytes of written" included
    return setError(zx_result::shortWrite,
                    tr("ERROR: Failed to write data to file(%1), bytes of written=%2, length of data=%3")
                        .arg(qsName)
                        .arg(i64Written)
                        .arg(qbaData.size()));
}
