#pragma once

#include "zx_common.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QVector>

class QTranslator;

// Application object of a console tool: owns the event loop, the argument
// list and the installed translators, prints every text through one output
// channel and ends the process only through the exit channel. A derived class
// supplies the command by overriding run(), which must end by emitting
// exitWithCode().
class ZX_Console : public QCoreApplication, public zx_common
{
    Q_OBJECT

public:
    // argc is handed to QCoreApplication by reference and must outlive this object.
    ZX_Console(int &argc, char **argv);
    ~ZX_Console() override;

signals:
    // Prints qsMessage unchanged (no line end added) once the loop runs.
    void sendOutputMessage(const QString &qsMessage);
    // Ends the event loop with code after the current event.
    void exitWithCode(int code);

private slots:
    void showOutputMessage(const QString &qsMessage);
    void startCommand();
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

    QStringList qslArguments;
    QVector<QTranslator *> qvTranslators;
    QStringList qslTranslationFiles;

private:
    void removeTranslators();
};
