#include "ZX_Console.h"

#include "ZX_STRING.h"
#include "zx_platform.h"

#include <QLocale>
#include <QTextStream>
#include <QTranslator>

#include <cstdio>

namespace {
const QString kStarLine = QString(78, QLatin1Char('*')) + QLatin1Char('\n');
}

ZX_Console::ZX_Console(int &argc, char **argv)
    // The standard streams get a destination before QCoreApplication opens
    // any descriptor of its own, so none of those can take 0, 1 or 2.
    : QCoreApplication(zx_platform::attachParentConsole(argc), argv)
{
    for (int i = 0; i < argc; ++i)
        qslArguments.append(ZX_STRING::localToString(argv[i]));

    connect(this, &ZX_Console::exitWithCode, this, &ZX_Console::exitWithCodeSlot,
            Qt::QueuedConnection);

    qslTranslationFiles.append(QStringLiteral(":/qm/framework_chinese.qm"));
    if (QLocale().language() == QLocale::Chinese)
        loadTranslations();
    else
        unloadTranslations();

    QMetaObject::invokeMethod(this, "startCommand", Qt::QueuedConnection);
}

ZX_Console::~ZX_Console()
{
    removeTranslators();
}

void ZX_Console::showOutputMessage(const QString &qsMessage)
{
    QTextStream stream(stdout, QIODevice::WriteOnly);
    stream << qsMessage;
    stream.flush();
}

void ZX_Console::startCommand()
{
    // Texts emitted before this point are deliberately not printed.
    connect(this, &ZX_Console::sendOutputMessage, this, &ZX_Console::showOutputMessage,
            Qt::AutoConnection);
    beforeRun();
    run();
}

void ZX_Console::exitWithCodeSlot(int code)
{
    QCoreApplication::exit(code);
}

void ZX_Console::showVersionInfo(const QString &qsProductName, const QString &qsCopyRightText,
                                 const QString &qsProductDescription, const QString &qsDate,
                                 const QString &qsTime)
{
    emit sendOutputMessage(kStarLine);
    emit sendOutputMessage(QStringLiteral("*\n"));
    emit sendOutputMessage(QStringLiteral("*    %1\n").arg(qsProductName));
    if (!qsProductDescription.isEmpty())
        emit sendOutputMessage(QStringLiteral("*    %1\n").arg(qsProductDescription));
    emit sendOutputMessage(QStringLiteral("*    Built on %1 - %2\n").arg(qsDate, qsTime));
    emit sendOutputMessage(QStringLiteral("*    %1\n").arg(qsCopyRightText));
    emit sendOutputMessage(QStringLiteral("*\n"));
    emit sendOutputMessage(kStarLine);
}

QString ZX_Console::frameworkBuildDate()
{
    return QStringLiteral(__DATE__);
}

QString ZX_Console::frameworkBuildTime()
{
    return QStringLiteral(__TIME__);
}

void ZX_Console::sendOutputLineMessage(const QString &qsMessage)
{
    emit sendOutputMessage(qsMessage + QLatin1Char('\n'));
}

void ZX_Console::retranslate() {}

void ZX_Console::loadTranslations()
{
    removeTranslators();
    for (const QString &qsFile : qAsConst(qslTranslationFiles)) {
        auto *pTranslator = new QTranslator();
        // Installed even when the file is absent, so the list always mirrors
        // the configured files.
        pTranslator->load(qsFile);
        QCoreApplication::installTranslator(pTranslator);
        qvTranslators.append(pTranslator);
    }
    retranslate();
}

void ZX_Console::unloadTranslations()
{
    removeTranslators();
    retranslate();
}

void ZX_Console::beforeRun() {}

void ZX_Console::run() {}

void ZX_Console::removeTranslators()
{
    for (QTranslator *pTranslator : qAsConst(qvTranslators)) {
        QCoreApplication::removeTranslator(pTranslator);
        delete pTranslator;
    }
    qvTranslators.clear();
}
