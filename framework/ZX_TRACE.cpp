// SPDX-License-Identifier: Apache-2.0
#include "ZX_TRACE.h"

#include "zx_platform.h"

namespace
{
// Constructs the logger before main, as soon as this unit is initialised.
[[maybe_unused]] ZX_TRACE &g_traceAtStartUp = ZX_TRACE::instance();
} // namespace

ZX_TRACE &ZX_TRACE::instance()
{
    // Built on the first call, so a caller that runs during static initialisation, in whatever
    // order, still gets a constructed logger.
    static ZX_TRACE logger;
    return logger;
}

// fixed: log readers look for "trace_log.txt"; string-based connections name the type "ZX_TRACE_ITEM"
ZX_TRACE::ZX_TRACE() : qsFileName(QStringLiteral("trace_log.txt"))
{
    sinceStart.start();
    // A queued connection copies its arguments into an event, which Qt can do only for a
    // registered type; without this, records from other threads would be lost.
    qRegisterMetaType<ZX_TRACE_ITEM>("ZX_TRACE_ITEM");
    // The choice is made at each emit: a record from the logger's own thread is written before
    // emit returns, one from another thread waits for the owner's event loop.
    connect(this, &ZX_TRACE::trace, this, &ZX_TRACE::handleTrace, Qt::AutoConnection);
}

ZX_TRACE::~ZX_TRACE()
{
    if (logFile.isOpen())
        logFile.close();
}

bool ZX_TRACE::activate()
{
    return openLogFile();
}

// fixed: log readers parse the enter and leave texts, tabs included
void ZX_TRACE::enter(const QString &qsName)
{
    // fetch_add returns the depth before the increment: an outermost enter gets 0 tabs, one nested
    // in it gets 1. The counter is shared by all threads.
    const qint32 i32Level = i32Depth.fetch_add(1);
    emitRecord(QString(i32Level, QLatin1Char('\t')) + QStringLiteral("---> %1 function enter").arg(qsName));
}

void ZX_TRACE::leave(const QString &qsReturnText)
{
    // fetch_sub also returns the old depth, so one is taken off to match the enter: entered at 0,
    // the depth is 1, and leaving gives 1 - 1 = 0 tabs.
    const qint32 i32Level = i32Depth.fetch_sub(1) - 1;
    emitRecord(QString(qMax(i32Level, 0), QLatin1Char('\t')) + QStringLiteral("<--- %1").arg(qsReturnText));
}

void ZX_TRACE::emitRecord(const QString &qsText)
{
    ZX_TRACE_ITEM item;
    // Time and thread id are taken here, in the calling thread, because handleTrace may run later
    // and in another one.
    item.time = sinceStart.elapsed();
    item.threadId = static_cast<qint32>(zx_platform::currentThreadId());
    item.text = qsText;
    emit trace(item);
}

void ZX_TRACE::handleTrace(ZX_TRACE_ITEM item)
{
    // With the file closed, each record tries to open it again and is dropped if that fails.
    if (!logFile.isOpen() && !openLogFile())
        return;
    // fixed: log readers parse this line
    const QString qsLine = QStringLiteral("%1 tid:0x%2 time:%3\r\n")
                               .arg(item.text)
                               .arg(static_cast<quint32>(item.threadId), 0, 16)
                               .arg(item.time);
    // Encoded first, so that the length compared below counts bytes, as write() does, and not
    // characters.
    const QByteArray qbaLine = qsLine.toUtf8();
    const qint64 i64Written = logFile.write(qbaLine);
    if (i64Written != qbaLine.size()) {
        emit sendErrorMessage(
            QStringLiteral("ZX_TRACE module internal error: Failed to write trace log - %1, [%2!=%3]")
                .arg(qsLine)
                .arg(i64Written)
                .arg(qbaLine.size()));
    }
    // Hands each line to the system at once, so the lines before a crash are kept.
    logFile.flush();
}

bool ZX_TRACE::openLogFile()
{
    if (logFile.isOpen())
        logFile.close();
    logFile.setFileName(qsFileName);
    if (logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Truncate)) {
        bActive = true;
        return true;
    }
    // From here isActive() is false, and traced operations stop producing records.
    bActive = false;
    emit sendErrorMessage(
        QStringLiteral(
            "ZX_TRACE module internal error: Failed to open log file - %1, error code:%2, error message:%3")
            .arg(qsFileName)
            .arg(logFile.error())
            .arg(logFile.errorString()));
    return false;
}

namespace zx_trace_detail
{

// fixed: log readers parse these return texts
void leaveWithResult(const char *pszName, qlonglong i64Result, int i32Line)
{
    ZX_TRACE::instance().leave(
        QStringLiteral("%1 returns %2 in %3").arg(QLatin1String(pszName)).arg(i64Result).arg(i32Line));
}

void leaveWithoutResult(const char *pszName, int i32Line)
{
    ZX_TRACE::instance().leave(QStringLiteral("%1 returns in %2").arg(QLatin1String(pszName)).arg(i32Line));
}

} // namespace zx_trace_detail
