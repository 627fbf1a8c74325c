// SPDX-License-Identifier: Apache-2.0
#include "ZX_mainConsole.h"

#include "ZX_ARGSPARSE.h"
#include "ZX_PACKAGE_BUILDER.h"
#include "zx_build_config.h"
#include "zx_platform.h"
#include "zx_results.h"

#include <QFile>
#include <QFileInfo>

#include <new>

namespace
{

// The project's version, set once in project() of the top-level CMakeLists.txt.
// fixed: build scripts compare what --version prints
const QString kVersion = QStringLiteral(ZX_VERSION);

// fixed: build scripts test these exit codes
constexpr int kMissingOption = 1;
constexpr int kFileMissing = 8;
constexpr int kFileEmpty = 38;

// fixed: build scripts compare the seven messages that follow, quotes included
const char *const kOutputMissing = QT_TRANSLATE_NOOP(
    "ZX_mainConsole", "ERROR: please set the output file using the \"--output(-o)\" parameter.");
const char *const kInfoOptionMissing = QT_TRANSLATE_NOOP(
    "ZX_mainConsole", "ERROR: please set the ember version info file using the \"--info(-i)\" parameter.");
const char *const kInfoMissing =
    QT_TRANSLATE_NOOP("ZX_mainConsole", "ERROR: The ember version info file does not exist, file = %1.");
const char *const kInfoEmpty =
    QT_TRANSLATE_NOOP("ZX_mainConsole", "ERROR: The ember version info file content is empty, file = %1.");
const char *const kEmberOptionMissing = QT_TRANSLATE_NOOP(
    "ZX_mainConsole", "ERROR: please set the original ember file using the \"--ember(-u)\" parameter.");
const char *const kEmberMissing =
    QT_TRANSLATE_NOOP("ZX_mainConsole", "ERROR: The original ember file does not exist, file = %1.");
const char *const kEmberEmpty =
    QT_TRANSLATE_NOOP("ZX_mainConsole", "ERROR: The original ember file content is empty, file = %1.");
const char *const kUndecodablePath = QT_TRANSLATE_NOOP(
    "ZX_mainConsole", "ERROR: The path \"%1\" is not valid %2: emberwrap decodes its arguments as %2.");
// fixed: build scripts compare the three messages that follow
const char *const kInfoNoWriter = QT_TRANSLATE_NOOP(
    "ZX_mainConsole", "ERROR: The ember version info file is a FIFO that no program writes to, file = %1.");
const char *const kEmberNoWriter = QT_TRANSLATE_NOOP(
    "ZX_mainConsole", "ERROR: The original ember file is a FIFO that no program writes to, file = %1.");
// A path the parser's trimming changed, which would name another file.
const char *const kTrimmedPath = QT_TRANSLATE_NOOP(
    "ZX_mainConsole", "ERROR: The path of the \"%1\" parameter begins or ends with white space "
                      "or a line break; emberwrap uses paths exactly as given.");
const char *const kOutOfMemory = QT_TRANSLATE_NOOP("ZX_mainConsole", "ERROR: Not enough memory.");
// fixed: build scripts look for this line after every failure
const QString kResultError = QStringLiteral("Result = ERROR\n");

} // namespace

void ZX_mainConsole::run()
{
    int code = zx_result::ok;
    try {
        code = runCommand();
    } catch (const std::bad_alloc &) {
        // The steps that allocate much report this themselves; whatever else
        // runs out of memory still ends the command with a code, not an abort.
        code = fail(zx_result::tooLarge, tr(kOutOfMemory));
    }
    if (code != zx_result::ok)
        emit sendOutputMessage(kResultError);
    emit exitWithCode(code);
}

int ZX_mainConsole::runCommand()
{
    if (qslArguments.size() <= 1) {
        showHelp();
        return kMissingOption;
    }

    // fixed: build scripts pass these option names, long and short
    ZX_ARGSPARSE args(qslArguments);
    if (args.getAloneArg(QStringLiteral("--help")) || args.getAloneArg(QStringLiteral("-h"))
        || args.getAloneArg(QStringLiteral("-?"))) {
        showHelp();
        return zx_result::ok;
    }
    if (args.getAloneArg(QStringLiteral("--version")) || args.getAloneArg(QStringLiteral("-v"))) {
        sendOutputLineMessage(kVersion);
        return zx_result::ok;
    }

    if (refuseUnusablePaths(args) != zx_result::ok)
        return i32Code;

    QString qsOutput;
    if (takePath(args, QStringLiteral("--output"), QStringLiteral("-o"), qsOutput) != zx_result::ok)
        return fail(kMissingOption, tr(kOutputMissing));

    QString qsInfo;
    if (takePath(args, QStringLiteral("--info"), QStringLiteral("-i"), qsInfo) != zx_result::ok)
        return fail(kMissingOption, tr(kInfoOptionMissing));
    QByteArray qbaInfo;
    if (readInput(qsInfo, {kInfoMissing, kInfoEmpty, kInfoNoWriter}, qbaInfo) != zx_result::ok)
        return i32Code;

    QString qsEmber;
    if (takePath(args, QStringLiteral("--ember"), QStringLiteral("-u"), qsEmber) != zx_result::ok)
        return fail(kMissingOption, tr(kEmberOptionMissing));
    QByteArray qbaEmber;
    if (readInput(qsEmber, {kEmberMissing, kEmberEmpty, kEmberNoWriter}, qbaEmber) != zx_result::ok)
        return i32Code;

    ZX_PACKAGE_BUILDER builder;
    i32Code = builder.setVersionInfo(qbaInfo);
    if (i32Code == zx_result::ok)
        i32Code = builder.setEmberImage(qbaEmber);
    if (i32Code == zx_result::ok)
        i32Code = builder.build();
    if (i32Code != zx_result::ok)
        return fail(i32Code, builder.getErrorMessage());
    // The package holds its own copy of the inputs now. A mapped input cut
    // meanwhile within its last page read as zeros there, without a fault:
    // that is a read that failed, said as readInput says it.
    if (!zxFile.isWhole(qbaInfo))
        return fail(kFileEmpty, tr(kInfoEmpty).arg(qsInfo));
    if (!zxFile.isWhole(qbaEmber))
        return fail(kFileEmpty, tr(kEmberEmpty).arg(qsEmber));

    i32Code = zxFile.writeFile(builder.getPackageData(), qsOutput, false);
    if (i32Code != zx_result::ok)
        return fail(i32Code, zxFile.getErrorMessage());

    // fixed: build scripts compare this text
    sendOutputLineMessage(tr("SUCCESS"));
    return zx_result::ok;
}

// Reads the long form first; the short form only when the long one is absent
// or unusable (no value, several values). pqsKey, when given, receives the
// form whose value was taken.
int ZX_mainConsole::takePath(ZX_ARGSPARSE &args, const QString &qsLong, const QString &qsShort,
                             QString &qsPath, QString *pqsKey)
{
    QString qsKey = qsLong;
    i32Code = args.getArgString(qsKey, qsPath, QString());
    if (i32Code != zx_result::ok) {
        qsKey = qsShort;
        i32Code = args.getArgString(qsKey, qsPath, QString());
    }
    if (pqsKey != nullptr)
        *pqsKey = qsKey;
    return i32Code;
}

// Takes the three paths as the command takes them, from a parser over the
// arguments with each undecodable value marked, so that a path that would
// name another file is refused before any file is touched, and a value the
// command does not use is never a reason. Such a path is one whose bytes do
// not decode, or one the parser's trimming changed: a blank, tab, CR or LF
// at either end belongs to the name, and without it the path names another
// file (a folder named " " turns a relative path absolute).
int ZX_mainConsole::refuseUnusablePaths(const ZX_ARGSPARSE &args)
{
    ZX_ARGSPARSE peek(args);
    ZX_ARGSPARSE marked(argumentsMarkingUndecodable());
    const QStringList qslForms = {"--output", "-o", "--info", "-i", "--ember", "-u"};
    for (int i = 0; i < qslForms.size(); i += 2) {
        QString qsPath, qsMarked, qsKey;
        if (takePath(peek, qslForms.at(i), qslForms.at(i + 1), qsPath, &qsKey) != zx_result::ok)
            continue;
        if (takePath(marked, qslForms.at(i), qslForms.at(i + 1), qsMarked) == zx_result::ok
            && qsMarked == undecodableMark())
            return fail(kMissingOption, tr(kUndecodablePath).arg(qsPath, zx_platform::argumentEncoding()));
        if (args.isValueTrimmed(qsKey))
            return fail(kMissingOption, tr(kTrimmedPath).arg(qsKey));
    }
    setErrorCode(zx_result::ok);
    return zx_result::ok;
}

int ZX_mainConsole::readInput(const QString &qsPath, const InputTexts &texts, QByteArray &qbaContent)
{
    if (!QFile::exists(qsPath))
        return fail(kFileMissing, tr(texts.pszMissing).arg(qsPath));
    // Mapped where the system allows. Should the file be cut while its bytes
    // are still read from it, the process ends as a failed read ends it.
    qbaContent = zxFile.readFile(qsPath, tr(texts.pszEmpty).arg(qsPath) + QLatin1Char('\n') + kResultError,
                                 kFileEmpty);
    if (zxFile.i32Code == zx_result::tooLarge)
        return fail(zx_result::tooLarge, zxFile.getErrorMessage());
    // Nothing can be read from it, as from an empty file; said as it is.
    if (zxFile.i32Code == zx_result::noWriter)
        return fail(kFileEmpty, tr(texts.pszNoWriter).arg(qsPath));
    if (qbaContent.isEmpty())
        return fail(kFileEmpty, tr(texts.pszEmpty).arg(qsPath));
    return setError(zx_result::ok, QString());
}

int ZX_mainConsole::fail(int code, const QString &qsMessage)
{
    sendOutputLineMessage(qsMessage);
    setErrorCode(code);
    return code;
}

void ZX_mainConsole::showHelp()
{
    const QString qsName = qslArguments.isEmpty() ? QString() : QFileInfo(qslArguments.first()).fileName();
    // fixed: users and scripts read these lines as they stand, descriptions at column 45
    const QStringList qslLines = {
        QString(),
        QStringLiteral("Ember package version %1").arg(kVersion),
        QStringLiteral("Usage:"),
        QStringLiteral("    %1 [options]").arg(qsName),
        QStringLiteral("        Options:"),
        QStringLiteral("        -h,--help                           Display this help."),
        QStringLiteral("        -i,--info <file>                    Ember version info file."),
        QStringLiteral(
            "        -o,--output <file>                  The packaged ember file with version info."),
        QStringLiteral("        -u,--ember <file>                   Original ember file."),
        QStringLiteral("        -v,--version                        Display version."),
        QStringLiteral("Example:"),
        QStringLiteral("    %1 --info ember.version --ember ember.ember --output ember.bin").arg(qsName),
    };
    for (const QString &qsLine : qslLines)
        emit sendOutputMessage(qsLine + QLatin1Char('\n'));
}
