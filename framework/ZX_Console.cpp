// SPDX-License-Identifier: Apache-2.0
#include "ZX_Console.h"

#include "tool_io.h"
#include "tool_io_os.h"
#include "zx_platform.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

namespace
{
const QString kStarLine = QString(78, QLatin1Char('*')) + QLatin1Char('\n');

// Blocks the cleanup signals in the calling thread, from before the console
// object builds anything that starts a thread (the depot client's network
// manager starts Qt's bearer thread) until initialise() has started the
// worker. Returns argc, so it can run inside the base initialiser.
int &blockCleanupSignalsForStart(int &argc)
{
    tool_mask_cleanup_signals(1);
    return argc;
}

// Whether the file has names besides this one (hard links): writing it would
// change the file under those names too, which may lie outside the folder.
bool hasOtherNames(const QString &qsPath)
{
    ToolTarget target;
    return tool_os_resolve_target(zx_platform::fileLayerName(qsPath).constData(), &target) != 0
           || (target.kind == TARGET_REGULAR && target.links > 1);
}

// Characters shown as nothing or as a blank though no format character or
// space by category: Unicode's default-ignorable ones (fillers, the
// combining grapheme joiner, variation selectors, ...) and the braille blank.
bool isIgnorableOrBlank(uint u32CodePoint)
{
    static const uint kRanges[][2] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},  {0x115F, 0x1160}, {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},  {0x2060, 0x206F}, {0x2800, 0x2800},
        {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},  {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}};
    for (const auto &range : kRanges) {
        if (u32CodePoint >= range[0] && u32CodePoint <= range[1])
            return true;
    }
    return false;
}

} // namespace

ZX_Console::ZX_Console(int &argc, char **argv) : ZX_Console(argc, argv, ZX_depotSettings::fromBuild()) {}

ZX_Console::ZX_Console(int &argc, char **argv, const ZX_depotSettings &depotSettings)
    // The standard streams get a destination before QCoreApplication opens
    // any descriptor of its own, so none of those can take 0, 1 or 2.
    : QCoreApplication(zx_platform::attachParentConsole(blockCleanupSignalsForStart(argc)), argv),
      depotClient(depotSettings), i64StartTime(QDateTime::currentMSecsSinceEpoch())
{
    initialise(argc, argv);
}

void ZX_Console::initialise(int argc, char **argv)
{
    zx_platform::arguments(argc, argv, qslArguments, qvbUndecodable);

    connect(this, &ZX_Console::exitWithCode, this, &ZX_Console::exitWithCodeSlot, Qt::QueuedConnection);

    // fixed: translation packages are built for this resource path
    qslTranslationFiles.append(QStringLiteral(":/qm/framework_chinese.qm"));
    if (QLocale().language() == QLocale::Chinese)
        loadTranslations();
    else
        unloadTranslations();

    depotClient.moveAllToThread(&workerThread);
    connect(&depotClient, &ZX_depotClient::serverTimeReply, this, &ZX_Console::serverTimeReply,
            Qt::AutoConnection);
    connect(&depotClient, &ZX_depotClient::fileDownloadDone, this, &ZX_Console::handleFileDownloadDone,
            Qt::AutoConnection);
    // The client has a signal and a reply slot of this name: take the signal.
    connect(&depotClient, QOverload<qint32, QString>::of(&ZX_depotClient::fileListReply), this,
            &ZX_Console::fileListReply, Qt::AutoConnection);
    workerThread.start(QThread::InheritPriority);
    // A thread starts with the mask of the thread that starts it. The cleanup
    // signals were blocked here while the worker and Qt's own threads
    // started, so none of them (nor any thread they start) ever takes one: a
    // signal sent to the process goes to this thread, which writes the
    // outputs and blocks them itself while a temporary name changes hands,
    // and none can end the process by its default action on another thread
    // while a name is held.
    tool_mask_cleanup_signals(0);

    QMetaObject::invokeMethod(this, "startCommand", Qt::QueuedConnection);
}

ZX_Console::~ZX_Console()
{
    // The client is destroyed (after this body) only once its thread has ended.
    workerThread.quit();
    workerThread.wait();
    removeTranslators();
}

void ZX_Console::showOutputMessage(const QString &qsMessage)
{
    zx_platform::writeStandardOutput(qsMessage);
}

void ZX_Console::startCommand()
{
    // Texts emitted before this point are deliberately not printed.
    connect(this, &ZX_Console::sendOutputMessage, this, &ZX_Console::showOutputMessage, Qt::AutoConnection);
    beforeRun();
    run();
}

void ZX_Console::serverTimeReply(qint32 i32Error, const QString &qsErrorMessage)
{
    Q_UNUSED(qsErrorMessage)
    if (i32Error != 0 || qsToolName.isEmpty())
        return;
    bUpdateListAsked = true;
    // fixed: the depot publishes the tool's files under "<tool>_win"
    emit depotClient.doQueryServerFileList(depotClient.depotSettings().qsCustomerId,
                                           qsToolName + QStringLiteral("_win"));
}

void ZX_Console::fileListReply(qint32 i32Error, const QString &qsErrorMessage)
{
    Q_UNUSED(qsErrorMessage)
    // A list the tool asked for itself is the tool's business.
    if (!bUpdateListAsked)
        return;
    bUpdateListAsked = false;
    if (i32Error != 0)
        return;
    const QList<ZX_FILE_LIST_ITEM> qlFiles = depotClient.fileList();
    if (qlFiles.isEmpty())
        return;
    const ZX_FILE_LIST_ITEM &entry = qlFiles.first();
    if (entry.qsChecksum == qsOwnChecksum || entry.i64UpTime <= i64StartTime)
        return;
    const QString qsFileName = updateFileName(entry.qsVersion);
    if (qsFileName.isEmpty())
        return;

    const QString qsPath =
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/" + qsFileName);
    if (QFile::exists(qsPath)) {
        const QByteArray qbaDigest =
            QCryptographicHash::hash(zxFile.readFile(qsPath), QCryptographicHash::Md5);
        if (QString::fromLatin1(qbaDigest.toHex()) == entry.qsChecksum) {
            sendOutputLineMessage(
                tr("A new version of the program already exists in the program directory,\nplease use it(%1)")
                    .arg(qsFileName));
            return;
        }
    }
    updateEntry = entry;
    bUpdateDownloadAsked = true;
    emit depotClient.doGetFirmwareFromServer(entry);
}

void ZX_Console::handleFileDownloadDone(qint32 i32Error, const ZX_FILE_LIST_ITEM &item)
{
    // Only the reply to the check's own request is an update: a tool's own
    // download (firmware, say) never lands in the program's folder.
    if (!bUpdateDownloadAsked || item.qsLink != updateEntry.qsLink || item.qsVersion != updateEntry.qsVersion
        || item.qsChecksum != updateEntry.qsChecksum || item.i32Size != updateEntry.i32Size)
        return;
    bUpdateDownloadAsked = false;
    if (i32Error != 0)
        return;
    const QString qsFileName = updateFileName(item.qsVersion);
    if (qsFileName.isEmpty())
        return;
    // A regular file of that name is replaced; anything else (a link, which
    // the write would follow out of the folder, a dangling one, a file with
    // other names, which would be written in place, a folder, a FIFO) ends
    // the check as a file that cannot be opened for writing.
    const QFileInfo existing(QCoreApplication::applicationDirPath() + "/" + qsFileName);
    if (existing.isSymLink() || (existing.exists() && !existing.isFile())
        || (existing.exists() && hasOtherNames(existing.filePath()))) {
        setErrorCode(zx_result::cannotOpenForWrite);
        return;
    }
    setErrorCode(zxFile.writeFile(item.qbaData, qsFileName, true));
    if (i32Code == 0)
        sendOutputLineMessage(
            tr("A new version of the program has been downloaded successfully,\nplease use it(%1)")
                .arg(qsFileName));
}

QString ZX_Console::updateFileName(const QString &qsVersion) const
{
    // The version comes from the depot: it must not be able to name a
    // folder, a drive or anything outside the program's folder.
    static const QString qsForbidden = QStringLiteral("/\\:*?\"<>|");
    if (qsVersion.contains(QLatin1String("..")))
        return QString();
    for (int i = 0; i < qsVersion.size(); ++i) {
        const QChar ch = qsVersion.at(i);
        if (qsForbidden.contains(ch))
            return QString();
        uint u32CodePoint = ch.unicode();
        // A pair of surrogates is one character; a lone one is none.
        if (ch.isHighSurrogate() && i + 1 < qsVersion.size() && qsVersion.at(i + 1).isLowSurrogate())
            u32CodePoint = QChar::surrogateToUcs4(ch, qsVersion.at(++i));
        if (!isPrintableNameChar(u32CodePoint))
            return QString();
    }
    // fixed: users and their scripts start the update by this name
    return qsToolName + QLatin1Char('_') + qsVersion + QStringLiteral(".exe");
}

bool ZX_Console::isPrintableNameChar(uint u32CodePoint)
{
    // A name is shown to the user and in file browsers: a character that
    // reorders the text (U+202A-202E, U+2066-2069, U+200E/U+200F, U+061C),
    // hides (zero-width and other format characters, C0 and C1 controls) or
    // looks like another (white space other than the plain space) could
    // make one name pass for another.
    if (u32CodePoint == 0x20)
        return true;
    if (isIgnorableOrBlank(u32CodePoint))
        return false;
    switch (QChar::category(u32CodePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return !QChar::isSpace(u32CodePoint);
    }
}

QStringList ZX_Console::argumentsMarkingUndecodable() const
{
    // A lone surrogate: no decoding of bytes makes one, so it stands for
    // nothing but the mark. Keys (a leading dash) stay as they are.
    QStringList qslMarked = qslArguments;
    for (int i = 0; i < qslMarked.size(); ++i) {
        if (qvbUndecodable.at(i) && !qslMarked.at(i).startsWith(QLatin1Char('-')))
            qslMarked[i] = undecodableMark();
    }
    return qslMarked;
}

QString ZX_Console::undecodableMark()
{
    return QString(QChar(0xD800));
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
