// SPDX-License-Identifier: Apache-2.0
// The test-only fault injector (tests/fault_shim.c) as the process suites load
// it into a program: whether it can be used here, and the environment that
// asks it for faults.
#ifndef FAULT_SHIM_H
#define FAULT_SHIM_H

#include "process_runner.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtTest>

// ---- Faults injected into the programs --------------------------------------

#if defined(ZX_FAULT_SHIM_PATH)
const QString kFaultShim = QStringLiteral(ZX_FAULT_SHIM_PATH);
#else
const QString kFaultShim = QString();
#endif

// Why the fault shim (tests/fault_shim.c) cannot be used here, or nothing. It
// filters a Linux program's system calls, so it has nothing to do with a
// Windows program under wine.
inline QString shimMissing()
{
#if defined(ZX_WINDOWS_TOOLS)
    return "Linux only: the faults are injected into a Linux program's system calls";
#else
    if (kFaultShim.isEmpty())
        return "the fault shim is built only on Linux with seccomp user notification (5.5 headers)";
    static const QString reason = [] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", kFaultShim);
        env.insert("ZX_SHIM_FSYNC_DIR_EIO", "1");
        const ProcessResult r = runProgram("/bin/true", {}, QString(), env);
        return r.finished && r.exitCode == 0
                   ? QString()
                   : "the fault shim cannot filter calls here: " + QString(r.err.trimmed());
    }();
    return reason;
#endif
}

#define SKIP_WITHOUT_SHIM()                                                                                  \
    do {                                                                                                     \
        const QString qsWhy = shimMissing();                                                                 \
        if (!qsWhy.isEmpty())                                                                                \
            QSKIP(qPrintable(qsWhy));                                                                        \
    } while (0)

// The environment that loads the shim with the faults given ("NAME=value").
inline QProcessEnvironment withFaults(const QStringList &faults)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", kFaultShim);
#if defined(ZX_SANITIZED)
    // ASan wants its runtime first among the loaded libraries, lest another
    // one take over the functions it intercepts; the shim takes over none.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
#endif
    for (const QString &fault : faults)
        env.insert(fault.section('=', 0, 0), fault.section('=', 1));
#if defined(ZX_SANITIZED)
    // LeakSanitizer's check at the end stops every thread, the shim's
    // supervisor among them, and then reads files of /proc: a read the
    // shim's read rules hold for that stopped thread would never end. Rows
    // with read faults go without the check.
    if (env.contains("ZX_SHIM_SHRINK_AT_READ") || env.contains("ZX_SHIM_GROW_AT_READ"))
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
#endif
    return env;
}

#endif
