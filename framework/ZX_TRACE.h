// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>

// One trace record: milliseconds since the logger started (a monotonic
// clock: never negative, whatever the time of day does), the calling
// thread's operating-system id and the line text with its indentation.
struct ZX_TRACE_ITEM {
    qint64 time = 0;
    qint32 threadId = 0;
    QString text;
};
Q_DECLARE_METATYPE(ZX_TRACE_ITEM)

// The process-wide function-trace logger. Traced operations ask isActive()
// first and do nothing more when it is false, so tracing off costs one test.
// Active, every enter/leave becomes one line of "trace_log.txt" (in the
// working folder), written by the thread that owns the logger (the main
// thread); records from other threads are queued to it in order.
class ZX_TRACE : public QObject
{
    Q_OBJECT

public:
    // The one logger, constructed before main by a static initialiser.
    static ZX_TRACE &instance();

    bool isActive() const { return bActive.load(std::memory_order_relaxed); }

    // Switches tracing on: opens "trace_log.txt" afresh (emptying it) and
    // returns whether the logger is now active. Nothing else turns it on.
    bool activate();

    // Record "---> name function enter" at the current depth, then go one deeper.
    void enter(const QString &qsName);
    // Go one level up, then record "<--- returnText".
    void leave(const QString &qsReturnText);

signals:
    void trace(ZX_TRACE_ITEM item);
    // The logger's own failures; nothing in the programs listens.
    void sendErrorMessage(QString qsErrorMessage);

public slots:
    void handleTrace(ZX_TRACE_ITEM item);

private:
    ZX_TRACE();
    ~ZX_TRACE() override;

    bool openLogFile();
    void emitRecord(const QString &qsText);

    QString qsFileName;
    QFile logFile;
    QElapsedTimer sinceStart;
    std::atomic<bool> bActive{false};
    std::atomic<qint32> i32Depth{0};
};

// Helpers for traced operations. The return point number is the source line
// of the return statement, so each return must use one of these on its line.
namespace zx_trace_detail
{

void leaveWithResult(const char *pszName, qlonglong i64Result, int i32Line);
void leaveWithoutResult(const char *pszName, int i32Line);

template <typename T> inline T returned(const char *pszName, T value, int i32Line)
{
    if (ZX_TRACE::instance().isActive())
        leaveWithResult(pszName, static_cast<qlonglong>(value), i32Line);
    return value;
}

} // namespace zx_trace_detail

#define ZX_TRACE_ENTER(name)                                                                                 \
    do {                                                                                                     \
        if (ZX_TRACE::instance().isActive())                                                                 \
            ZX_TRACE::instance().enter(QStringLiteral(name));                                                \
    } while (0)

// return ZX_TRACE_RESULT("Class::op", value);
#define ZX_TRACE_RESULT(name, value) zx_trace_detail::returned(name, value, __LINE__)

// ZX_TRACE_RETURN_VOID("Class::op");  -- records and returns
#define ZX_TRACE_RETURN_VOID(name)                                                                           \
    do {                                                                                                     \
        if (ZX_TRACE::instance().isActive())                                                                 \
            zx_trace_detail::leaveWithoutResult(name, __LINE__);                                             \
        return;                                                                                              \
    } while (0)
