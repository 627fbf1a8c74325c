// SPDX-License-Identifier: Apache-2.0
#pragma once

// Runs a program as a build script would and keeps what it saw.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

// A program built with AddressSanitizer reserves terabytes of address space
// for its shadow memory: ulimit -v stops it before it starts, and its peak
// memory says nothing about the program. Such rows skip in that build.
#if defined(ZX_SANITIZED)
#define SKIP_IF_SANITIZED() QSKIP("memory limits and peak figures do not apply to a sanitized build")
#else
#define SKIP_IF_SANITIZED()                                                                                  \
    do {                                                                                                     \
    } while (0)
#endif

// The process suites can test Windows builds of the programs (a cross-build's
// .exe files, ZX_TEST_WINDOWS_TOOLS), run through a runner such as wine
// (ZX_TOOLS_RUNNER). Rows that only make sense on Linux skip there.
#if defined(ZX_WINDOWS_TOOLS)
#define SKIP_FOR_WINDOWS_TOOLS(reason) QSKIP("Linux only: " reason)
#else
#define SKIP_FOR_WINDOWS_TOOLS(reason)                                                                       \
    do {                                                                                                     \
    } while (0)
#endif

// Every JSON output of a loupe run is kept when ZX_LOUPE_JSON_DIR names a
// folder (CTest sets it for loupe's suites): after them, the test
// loupe_json_schema validates each against docs/loupe-report.schema.json
// (tests/validate_loupe_json.py). NAME.json holds what --json printed,
// NAME.jsonl what --json-lines printed, NAME.args the row and the arguments.
// A run through a shell (loupe's path among its arguments) is kept when it
// printed something: its output may be redirected. Help and version are no
// report, and -q prints none.
inline void keepLoupeJson(const QString &qsProgram, const QStringList &qslArgs, int exitCode,
                          const QByteArray &out)
{
    const QString qsDir = qEnvironmentVariable("ZX_LOUPE_JSON_DIR");
    if (qsDir.isEmpty())
        return;
    const auto isLoupe = [](const QString &qsPath) {
        const QString qsName = QFileInfo(qsPath).fileName();
        return qsName == QLatin1String("loupe") || qsName == QLatin1String("loupe.exe");
    };
    const bool direct = isLoupe(qsProgram);
    const QString qsAll = qslArgs.join(' ');
    bool viaShell = false;
    for (const QString &qsArg : qslArgs)
        viaShell = viaShell || isLoupe(qsArg);
    if (!direct && !(viaShell && !out.isEmpty()))
        return;
    const bool lines = direct ? qslArgs.contains("--json-lines") : qsAll.contains("--json-lines");
    if (!lines && !(direct ? qslArgs.contains("--json") : qsAll.contains("--json")))
        return;
    for (const char *skip : {"-q", "-h", "--help", "-V", "--version"}) {
        if (direct && qslArgs.contains(QLatin1String(skip)))
            return;
    }
    static int count = 0;
    const QString qsBase = QDir(qsDir).filePath(QStringLiteral("%1-%2-%3")
                                                    .arg(QCoreApplication::applicationName())
                                                    .arg(QCoreApplication::applicationPid())
                                                    .arg(++count));
    QDir().mkpath(qsDir);
    QFile output(qsBase + (lines ? ".jsonl" : ".json"));
    QFile args(qsBase + ".args");
    // Joined rather than made with arg(): a row's name may hold a '%'.
    const QString qsRow = QCoreApplication::applicationName() + "::" + QTest::currentTestFunction() + '('
                          + QTest::currentDataTag() + "), status " + QString::number(exitCode) + ": "
                          + ((direct ? QStringList{qsProgram} : QStringList()) + qslArgs).join(' ');
    if (!output.open(QIODevice::WriteOnly) || output.write(out) != out.size()
        || !args.open(QIODevice::WriteOnly) || args.write(qsRow.toUtf8() + '\n') < 0)
        qWarning("cannot keep loupe's JSON output in %s", qPrintable(qsDir));
}

struct ProcessResult {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

// Runs the program with qbaInput on its standard input, a pipe closed after
// it (so a program that reads standard input sees its end).
inline ProcessResult runProgramWithInput(const QString &qsProgram, const QStringList &qslArgs,
                                         const QByteArray &qbaInput, const QString &qsWorkDir = QString(),
                                         QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
#if defined(ZX_TOOLS_RUNNER)
    if (!env.contains("WINEDEBUG"))
        env.insert("WINEDEBUG", "-all"); // wine's own diagnostics are no output of the program
#endif
    process.setProcessEnvironment(env);
    if (!qsWorkDir.isEmpty())
        process.setWorkingDirectory(qsWorkDir);
#if defined(ZX_TOOLS_RUNNER)
    const bool windowsProgram = qsProgram.endsWith(QLatin1String(".exe"));
    if (windowsProgram)
        process.start(QStringLiteral(ZX_TOOLS_RUNNER), QStringList{qsProgram} + qslArgs);
    else
#endif
        process.start(qsProgram, qslArgs);
    process.write(qbaInput);
    process.closeWriteChannel();
    ProcessResult result;
    result.finished = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
#if defined(ZX_SANITIZED)
    // A sanitizer's report reaches the suite's log whatever the row checks.
    if (result.err.contains("Sanitizer") || result.err.contains("runtime error:"))
        qWarning("%s", result.err.constData());
#endif
#if defined(ZX_TOOLS_RUNNER)
    // Windows' text mode ends each line with CR LF.
    if (windowsProgram) {
        result.out.replace("\r\n", "\n");
        result.err.replace("\r\n", "\n");
    }
#endif
    keepLoupeJson(qsProgram, qslArgs, result.exitCode, result.out);
    return result;
}

inline ProcessResult runProgram(const QString &qsProgram, const QStringList &qslArgs,
                                const QString &qsWorkDir = QString(),
                                QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    return runProgramWithInput(qsProgram, qslArgs, QByteArray(), qsWorkDir, env);
}

// Runs a shell command line with bash (for closed descriptors, ulimit and the like).
inline ProcessResult runShell(const QString &qsScript, const QStringList &qslArgs,
                              const QString &qsWorkDir = QString())
{
    return runProgram(QStringLiteral("/bin/bash"), QStringList{"-c", qsScript, "bash"} + qslArgs, qsWorkDir);
}
