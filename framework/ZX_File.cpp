#include "ZX_File.h"

#include "zx_results.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

ZX_File::ZX_File(QObject *parent) : QFile(parent) {}

QByteArray ZX_File::readFile(const QString &qsPath)
{
    i32Code = zx_result::ok;
    QFile file(qsPath);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(file.error(), file.errorString());
        return QByteArray();
    }
    return readOpenFile(file);
}

QByteArray ZX_File::readOpenFile(QFile &file)
{
    i32Code = zx_result::ok;
    const qint64 i64Size = file.size();
    if (i64Size > maxReadSize) {
        setError(zx_result::tooLarge,
                 tr("ERROR: File(%1) is too large to read, file size=%2, limit=%3")
                     .arg(file.fileName())
                     .arg(i64Size)
                     .arg(maxReadSize));
        return QByteArray();
    }
    QByteArray qbaData = file.readAll();
    if (qbaData.size() != i64Size) {
        const int i32Read = qbaData.size();
        qbaData.clear();
        setError(zx_result::shortRead,
                 tr("ERROR: Failed to read data from file(%1), file size=%2, length of data=%3")
                     .arg(file.fileName())
                     .arg(i64Size)
                     .arg(i32Read));
    }
    return qbaData;
}

int ZX_File::writeFile(const QByteArray &qbaData, const QString &qsPath, bool bRelativeToAppDir)
{
    i32Code = zx_result::ok;
    QString qsTarget = qsPath;
    if (bRelativeToAppDir && QFileInfo(qsPath).isRelative())
        qsTarget = QCoreApplication::applicationDirPath() + "/" + qsPath;

    // A device or pipe cannot be replaced by a rename, and a temporary file
    // beside it (in /dev, say) would be wrong: such targets are written directly.
    const QFileInfo target(qsTarget);
    if (target.exists() && !target.isFile() && !target.isDir())
        return writeDirect(qbaData, qsTarget);
    return writeReplacing(qbaData, qsTarget);
}

int ZX_File::writeDirect(const QByteArray &qbaData, const QString &qsPath)
{
    QFile file(qsPath);
    // Unbuffered, so a device error shows in the write itself, not at close.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        setError(file.error(), file.errorString());
        return zx_result::cannotOpenForWrite;
    }
    return writeOpenFile(qbaData, file);
}

int ZX_File::writeReplacing(const QByteArray &qbaData, const QString &qsPath)
{
    QSaveFile file(qsPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        setError(file.error(), file.errorString());
        return zx_result::cannotOpenForWrite;
    }
    const int i32Result = writeOpenFile(qbaData, file);
    if (i32Result != zx_result::ok) {
        file.cancelWriting();
        return i32Result;
    }
    if (!file.commit()) {
        return setError(zx_result::shortWrite,
                        tr("ERROR: Failed to commit data to file(%1): %2")
                            .arg(qsPath, file.errorString()));
    }
    return zx_result::ok;
}

int ZX_File::writeOpenFile(const QByteArray &qbaData, QFileDevice &file)
{
    i32Code = zx_result::ok;
    const qint64 i64Written = file.write(qbaData);
    if (i64Written == qbaData.size())
        return zx_result::ok;
    return setError(zx_result::shortWrite,
                    tr("ERROR: Failed to write data to file(%1), bytes of written=%2, length of data=%3")
                        .arg(file.fileName())
                        .arg(i64Written)
                        .arg(qbaData.size()));
}
