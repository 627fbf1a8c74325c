// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ZX_Console.h"

class ZX_ARGSPARSE;

// emberwrap's command: joins a version-info file and an ember image into one
// version-info package, or answers --help / --version.
class ZX_mainConsole : public ZX_Console
{
    Q_OBJECT

public:
    using ZX_Console::ZX_Console;

protected:
    void run() override;

private:
    int runCommand();
    int refuseUnusablePaths(const ZX_ARGSPARSE &args);
    int takePath(ZX_ARGSPARSE &args, const QString &qsLong, const QString &qsShort, QString &qsPath,
                 QString *pqsKey = nullptr);
    // The messages of one input's failures, each with %1 for its path.
    struct InputTexts {
        const char *pszMissing;
        const char *pszEmpty;
        const char *pszNoWriter;
    };
    int readInput(const QString &qsPath, const InputTexts &texts, QByteArray &qbaContent);
    int fail(int code, const QString &qsMessage);
    void showHelp();
};
