// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ZX_depotClient.h"
#include "zx_common.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

class QTranslator;

// Application object of a console tool: owns the event loop, the argument
// list and the installed translators, prints every text through one output
// channel and ends the process only through the exit channel. A derived class
// supplies the command by overriding run(), which must end by emitting
// exitWithCode().
//
// It also hosts the depot client on a worker thread of its own. When a
// server-time reply arrives and the derived class has set qsToolName, it
// checks the depot for a newer published build of the tool and puts it, as
// <tool>_<version>.exe, into the program's folder. Only the download the
// check asked for is written there: a tool's own downloads reach the tool
// through fileDownloadDone and nothing else.
class ZX_Console : public QCoreApplication, public zx_common
{
    Q_OBJECT

public:
    // argc is handed to QCoreApplication by reference and must outlive this object.
    ZX_Console(int &argc, char **argv);
    // The same, with the depot client pointed elsewhere than the build's depot.
    ZX_Console(int &argc, char **argv, const ZX_depotSettings &depotSettings);
    ~ZX_Console() override;

    // fixed: callers connect to the signals and slots below by string, names and parameters as they are
signals:
    // Prints qsMessage unchanged (no line end added) once the loop runs.
    void sendOutputMessage(const QString &qsMessage);
    // Ends the event loop with code after the current event.
    void exitWithCode(int code);

private slots:
    void showOutputMessage(const QString &qsMessage);
    void startCommand();
    void serverTimeReply(qint32 i32Error, const QString &qsErrorMessage);
    void fileListReply(qint32 i32Error, const QString &qsErrorMessage);
    void handleFileDownloadDone(qint32 i32Error, const ZX_FILE_LIST_ITEM &item);
    void exitWithCodeSlot(int code);

public slots:
    void showVersionInfo(const QString &qsProductName, const QString &qsCopyRightText,
                         const QString &qsProductDescription = QString(),
                         const QString &qsDate = frameworkBuildDate(),
                         const QString &qsTime = frameworkBuildTime());
    void sendOutputLineMessage(const QString &qsMessage);

public:
    // When the framework itself was compiled ("Jan 12 2022", "hh:mm:ss").
    static QString frameworkBuildDate();
    static QString frameworkBuildTime();

protected:
    virtual void retranslate();
    virtual void loadTranslations();
    virtual void unloadTranslations();
    virtual void beforeRun();
    virtual void run();

    // The argument list with every value whose bytes do not survive the
    // decoding (they would name a file other than the one the caller meant)
    // replaced by undecodableMark(): a parser over it hands back the mark
    // exactly where the real one hands back such a value.
    QStringList argumentsMarkingUndecodable() const;
    static QString undecodableMark();

    ZX_depotClient depotClient;
    QThread workerThread;
    QString qsOwnChecksum; // MD5 of the running program, lower-case hex
    QString qsToolName;    // base name of the tool's published files; empty: no update check
    qint64 i64StartTime;   // ms since 1970 UTC when the process started
    QStringList qslArguments;
    QVector<QTranslator *> qvTranslators;
    QStringList qslTranslationFiles;

private:
    QVector<bool> qvbUndecodable; // per argument: its bytes do not survive the decoding

    void initialise(int argc, char **argv);
    void removeTranslators();
    // "<tool>_<version>.exe", or empty when the version could leave the
    // program's folder, is no valid file name or holds a character that
    // does not print as itself (see isPrintableNameChar).
    QString updateFileName(const QString &qsVersion) const;
    // Whether one code point may stand in an update file name: no control,
    // format (bidirectional and zero-width marks among them), surrogate,
    // private-use or unassigned character, no line or paragraph separator
    // and no white space but the plain space.
    static bool isPrintableNameChar(uint u32CodePoint);

    // The self-update check's own requests: the file list it asked for and
    // the entry whose download it asked for. Replies to other requests (a
    // tool's own) leave the check alone.
    bool bUpdateListAsked = false;
    bool bUpdateDownloadAsked = false;
    ZX_FILE_LIST_ITEM updateEntry;
};
