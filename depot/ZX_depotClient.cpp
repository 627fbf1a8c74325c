// SPDX-License-Identifier: Apache-2.0
#include "ZX_depotClient.h"

#include "ZX_depotFileClient.h"
#include "ZX_depotReplies.h"
#include "ZX_depotReplyWatch.h"
#include "ZX_depotTls.h"
#include "ZX_depotUrls.h"
#include "zx_crypto.h"
#include "zx_results.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>
#include <QUrl>

namespace
{

QString sha256Hex(const QString &qsText)
{
    return QString::fromLatin1(QCryptographicHash::hash(qsText.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Lower-case hexadecimal with a leading '-' for a negative value (a server
// time before 1970 on this clock); QString::number would print the two's
// complement of a negative value in any base but 10.
QString signedHex(qint64 i64Value)
{
    const quint64 u64Magnitude = i64Value < 0 ? quint64(0) - quint64(i64Value) : quint64(i64Value);
    return (i64Value < 0 ? QStringLiteral("-") : QString()) + QString::number(u64Magnitude, 16);
}

// fixed: the depot expects each part with these two headers
void addTextPart(QHttpMultiPart *pMultiPart, const QString &qsName, const QString &qsBody)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text"));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(qsName));
    part.setBody(qsBody.toUtf8());
    pMultiPart->append(part);
}

// Deletes at once what lives on this thread (or on a thread that has ended),
// else leaves it to its own thread.
void release(QObject *pObject)
{
    if (pObject == nullptr)
        return;
    QThread *pThread = pObject->thread();
    if (pThread == QThread::currentThread() || pThread == nullptr || pThread->isFinished())
        delete pObject;
    else
        pObject->deleteLater();
}

} // namespace

ZX_depotClient::ZX_depotClient(QObject *parent) : ZX_depotClient(ZX_depotSettings::fromBuild(), parent) {}

ZX_depotClient::ZX_depotClient(const ZX_depotSettings &depotSettings, QObject *parent)
    : QObject(parent), settings(depotSettings), qsBaseUrl(depotSettings.qsBaseUrl),
      qsApiKey(depotSettings.decipher(depotSettings.qsApiKeyHex)),
      qsApiSecret(depotSettings.decipher(depotSettings.qsApiSecretHex))
{
    // fixed: string-based queued connections name the type so
    qRegisterMetaType<ZX_FILE_LIST_ITEM>("ZX_FILE_LIST_ITEM");
    buildSslConfiguration();

    // The first network manager would load Qt's bearer plugins, and with them
    // D-Bus, a thread of its own and a poll of the network every 10 s, on every run
    // of a program that may never send a request: nothing this client uses.
    // So the three are made while Qt has no plugin folder to look in.
    const QStringList qslPluginPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths(QStringList());
    pTimeManager = createManager(&ZX_depotClient::timeRequestReply);
    pFileListManager = createManager(&ZX_depotClient::fileListReply);
    pCallManager = createManager(&ZX_depotClient::invokeServerCallReply);
    QCoreApplication::setLibraryPaths(qslPluginPaths);

    connect(this, &ZX_depotClient::doInvokeServerCall, this, &ZX_depotClient::invokeServerCall,
            Qt::QueuedConnection);
    connect(this, &ZX_depotClient::doQuertServerTime, this, &ZX_depotClient::quertServerTime,
            Qt::QueuedConnection);
    connect(this, &ZX_depotClient::doQueryServerFileList, this, &ZX_depotClient::queryServerFileList,
            Qt::QueuedConnection);
    connect(this, &ZX_depotClient::doGetFirmwareFromServer, this, &ZX_depotClient::getFirmwareFromServer,
            Qt::QueuedConnection);
}

ZX_depotClient::~ZX_depotClient()
{
    release(pTimeManager);
    release(pFileListManager);
    release(pCallManager);
    release(pFileClient);
}

QNetworkAccessManager *ZX_depotClient::createManager(void (ZX_depotClient::*replySlot)(QNetworkReply *))
{
    auto *pManager = new QNetworkAccessManager();
    connect(pManager, &QNetworkAccessManager::finished, this, replySlot);
    return pManager;
}

QByteArray ZX_depotClient::readResource(const QString &qsNameHex)
{
    QByteArray qbaData = zxFile.readFile(settings.decipher(qsNameHex));
    zx_crypto::vt62_crc_encode_blocks(settings.u16CipherKey, reinterpret_cast<uint8_t *>(qbaData.data()),
                                      settings.u16CipherKey, static_cast<uint32_t>(qbaData.size()));
    return qbaData;
}

void ZX_depotClient::buildSslConfiguration()
{
    const QSslCertificate localCertificate(readResource(settings.qsClientCertResHex), QSsl::Pem);
    const QSslKey privateKey(readResource(settings.qsClientKeyResHex), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey,
                             QByteArray());
    const QList<QSslCertificate> caCertificates = {
        QSslCertificate(readResource(settings.qsCaPemResHex), QSsl::Pem),
        QSslCertificate(readResource(settings.qsCaDerResHex), QSsl::Der)};

    sslConfiguration = QSslConfiguration::defaultConfiguration();
    sslConfiguration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The floor of the client's own (TLS 1.2, forward-secret AEAD suites),
    // not the TLS library's policy, which may allow older protocols.
    zx_depot_tls::applyFloor(&sslConfiguration);
    sslConfiguration.setLocalCertificate(localCertificate);
    sslConfiguration.setPrivateKey(privateKey);
    // Exactly these two: the system's roots are never consulted.
    sslConfiguration.setCaCertificates(caCertificates);
}

void ZX_depotClient::moveAllToThread(QThread *pThread)
{
    moveToThread(pThread);
    for (QObject *pObject :
         {static_cast<QObject *>(pTimeManager.data()), static_cast<QObject *>(pFileListManager.data()),
          static_cast<QObject *>(pCallManager.data()), static_cast<QObject *>(pFileClient.data())}) {
        if (pObject == nullptr)
            continue;
        pObject->moveToThread(pThread);
        // Deleted on their own thread once its loop has ended.
        connect(pThread, &QThread::finished, pObject, &QObject::deleteLater);
    }
}

qint64 ZX_depotClient::clockValue()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toMSecsSinceEpoch() - qint64(now.offsetFromUtc()) * 1000;
}

QString ZX_depotClient::tooLargeMessage() const
{
    return tr("ERROR: The depot's reply is larger than %1 bytes").arg(settings.i64MaxReplySize);
}

// fixed: callers compare these texts
QString ZX_depotClient::connectionFailureMessage(int code) const
{
    if (code == QNetworkReply::ContentNotFoundError)
        return tr("ERROR: Failed to connect to server, please use the latest tool");
    return tr("ERROR: Failed to connect to server, please check if the network is available");
}

void ZX_depotClient::wakeWaiters()
{
    QMutexLocker locker(&replyMutex);
    replyCondition.wakeAll();
}

void ZX_depotClient::finishRequest(ReplySignal replySignal, int i32Code, const QString &qsMessage,
                                   const QString &qsDetail)
{
    setError(i32Code, qsMessage);
    setErrorDetail(qsDetail);
    emit(this->*replySignal)(i32Code, qsMessage);
    wakeWaiters();
}

bool ZX_depotClient::watchRequest(QNetworkReply *pReply, ReplySignal replySignal, ReplyErrorSlot errorSlot,
                                  ReplySslErrorsSlot sslErrorsSlot)
{
    if (pReply == nullptr) {
        // fixed: callers compare this text
        finishRequest(replySignal, zx_result::noReply, tr("ERROR: No more memory"));
        return false;
    }
    watchDepotReply(pReply,
                    depotReplyBounds(settings, settings.i32RequestTimeoutMs, settings.i64MaxReplySize));
    watchDepotTls(pReply);
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    connect(pReply, &QNetworkReply::errorOccurred, this, errorSlot);
#else
    connect(pReply, QOverload<QNetworkReply::NetworkError>::of(&QNetworkReply::error), this, errorSlot);
#endif
    connect(pReply, &QNetworkReply::sslErrors, this, sslErrorsSlot);
    return true;
}

bool ZX_depotClient::endsFailedRequest(QNetworkReply *pReply, ReplySignal replySignal)
{
    pReply->deleteLater();
    if (depotReplyTooLarge(pReply)) {
        finishRequest(replySignal, zx_result::replyRefused, tooLargeMessage());
        return true;
    }
    // A peer refused after its handshake ends the request as a failed
    // handshake does, with the same code and message.
    if (depotTlsRefused(pReply) || pReply->error() != QNetworkReply::NoError) {
        const int code =
            depotTlsRefused(pReply) ? int(QNetworkReply::SslHandshakeFailedError) : pReply->error();
        finishRequest(replySignal, code, connectionFailureMessage(code), depotTlsDetail(pReply));
        return true;
    }
    return false;
}

// ---- server time ------------------------------------------------------------

void ZX_depotClient::quertServerTime()
{
    QNetworkRequest request(QUrl(qsBaseUrl + settings.decipher(settings.qsTimePathHex)));
    request.setSslConfiguration(sslConfiguration);
    i64RequestSent = clockValue();
    watchRequest(pTimeManager->get(request), &ZX_depotClient::serverTimeReply,
                 &ZX_depotClient::timeRequestReplyError, &ZX_depotClient::timeRequestReplySslErrors);
}

void ZX_depotClient::timeRequestReply(QNetworkReply *pReply)
{
    if (endsFailedRequest(pReply, &ZX_depotClient::serverTimeReply))
        return;
    i64ReplyReceived = clockValue();
    if (!zx_depot_replies::serverTime(pReply->readAll(), &i64ServerTime)) {
        // fixed: callers compare this text
        finishRequest(&ZX_depotClient::serverTimeReply, zx_result::replyRefused, tr("ERROR: No time reply"));
        return;
    }
    i64ServerTimeOffset = i64ServerTime - i64RequestSent - (i64ReplyReceived - i64RequestSent) / 2;
    finishRequest(&ZX_depotClient::serverTimeReply, zx_result::ok, QString());
}

// ---- file list ----------------------------------------------------------------

void ZX_depotClient::queryServerFileList(const QString &qsCustomerID, const QString &qsFileName)
{
    const qint64 t = clockValue() + i64ServerTimeOffset;
    // The system's cryptographic source: nothing follows from t, and the C
    // library's generator, which the whole process shares, is left alone.
    const quint16 u16Nonce = static_cast<quint16>(QRandomGenerator::system()->generate());
    const QString qsNonce = QStringLiteral("%1").arg(u16Nonce, 4, 16, QLatin1Char('0'));
    const QString qsTime = signedHex(t);
    // fixed: the depot checks the token in this layout and reads it from "a", the file name from "n"
    const QString qsToken = sha256Hex(qsCustomerID + qsNonce + qsTime) + qsNonce + qsTime;

    // Form-urlencoded as the content type says; a hexadecimal token and a
    // plain file name come out unchanged.
    const QByteArray qbaBody =
        "a=" + QUrl::toPercentEncoding(qsToken) + "&n=" + QUrl::toPercentEncoding(qsFileName);

    QNetworkRequest request(QUrl(qsBaseUrl + settings.decipher(settings.qsFileListPathHex)));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(sslConfiguration);
    watchRequest(pFileListManager->post(request, qbaBody), &ZX_depotClient::fileListReply,
                 &ZX_depotClient::fileListReplyError, &ZX_depotClient::fileListReplySslErrors);
}

void ZX_depotClient::fileListReply(QNetworkReply *pReply)
{
    if (endsFailedRequest(pReply, &ZX_depotClient::fileListReply))
        return;
    if (!zx_depot_replies::fileList(pReply->readAll(), i32FileListLimit, &qlFileList)) {
        // fixed: callers compare this text
        finishRequest(&ZX_depotClient::fileListReply, zx_result::keyAbsent, tr("ERROR: No file on server"));
        return;
    }
    finishRequest(&ZX_depotClient::fileListReply, zx_result::ok, QString());
    if (bAutoDownload && !qlFileList.isEmpty())
        getFirmwareFromServer(qlFileList.first());
}

// ---- download -----------------------------------------------------------------

void ZX_depotClient::getFirmwareFromServer(const ZX_FILE_LIST_ITEM &fwItem)
{
    if (pFileClient == nullptr) {
        pFileClient = new ZX_depotFileClient(settings);
        pFileClient->setSslConfiguration(sslConfiguration);
        connect(pFileClient, &ZX_depotFileClient::fileDownloadProgress, this,
                &ZX_depotClient::_fileDownloadProgress);
        connect(pFileClient, &ZX_depotFileClient::fileDownloadDone, this, &ZX_depotClient::_fileDownloadDone);
        pFileClient->setBaseUrl(qsBaseUrl);
        // On a worker thread: deleted there once its loop has ended.
        connect(thread(), &QThread::finished, pFileClient.data(), &QObject::deleteLater);
    }
    pFileClient->downloadFile(fwItem);
}

void ZX_depotClient::_fileDownloadProgress(quint32 u32Progress, QString qsMessage)
{
    emit fileDownloadProgress(u32Progress, qsMessage);
}

void ZX_depotClient::_fileDownloadDone(qint32 i32Error, ZX_FILE_LIST_ITEM item)
{
    // The same order as finishRequest: result, signal, waiters.
    firmwareItem = item;
    setErrorCode(i32Error);
    setErrorDetail(pFileClient != nullptr ? pFileClient->errorDetail() : QString());
    emit fileDownloadDone(i32Error, item);
    wakeWaiters();
}

// ---- generic call -------------------------------------------------------------

bool ZX_depotClient::staysOnDepot(const QUrl &target) const
{
    // Below the base URL's own path, as downloads stay below theirs.
    return zx_depot_urls::staysOnDepot(qsBaseUrl, target);
}

void ZX_depotClient::invokeServerCall(const QString &qsFunc, const QString &qsArgs)
{
    const QUrl target(qsBaseUrl + qsFunc);
    if (!staysOnDepot(target)) {
        finishRequest(&ZX_depotClient::invokeServerCallReply, zx_result::replyRefused,
                      tr("ERROR: Refused to send a server call outside the depot: %1").arg(qsFunc));
        return;
    }

    const QString qsKey = qsApiKey.isEmpty() ? settings.decipher(settings.qsApiKeyHex) : qsApiKey;
    const QString qsSecret = qsApiSecret.isEmpty() ? settings.decipher(settings.qsApiSecretHex) : qsApiSecret;
    // The same clock as the file-list token's t: the server's time.
    const QString qsTs = QString::number((clockValue() + i64ServerTimeOffset) / 1000);

    // fixed: the depot expects these field names, in this order, and verify in this layout
    auto *pMultiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    addTextPart(pMultiPart, QStringLiteral("apikey"), qsKey);
    addTextPart(pMultiPart, QStringLiteral("verify"), sha256Hex(qsKey + qsSecret + qsTs));
    addTextPart(pMultiPart, QStringLiteral("ts"), qsTs);
    addTextPart(pMultiPart, QStringLiteral("args"), qsArgs);
    for (auto it = qhExtraFormFields.constBegin(); it != qhExtraFormFields.constEnd(); ++it)
        addTextPart(pMultiPart, it.key(), it.value());

    QNetworkRequest request(target);
    request.setSslConfiguration(sslConfiguration);
    QNetworkReply *pReply = pCallManager->post(request, pMultiPart);
    if (watchRequest(pReply, &ZX_depotClient::invokeServerCallReply,
                     &ZX_depotClient::invokeServerCallReplyError,
                     &ZX_depotClient::invokeServerCallReplySslErrors))
        pMultiPart->setParent(pReply);
    else
        delete pMultiPart;
}

void ZX_depotClient::invokeServerCallReply(QNetworkReply *pReply)
{
    if (endsFailedRequest(pReply, &ZX_depotClient::invokeServerCallReply))
        return;
    const zx_depot_replies::CallReply reply = zx_depot_replies::call(pReply->readAll());
    switch (reply.outcome) {
    case zx_depot_replies::CallReply::Unknown:
        // fixed: callers compare this text, "Unknow" spelled so
        finishRequest(&ZX_depotClient::invokeServerCallReply, zx_result::replyRefused,
                      tr("ERROR: Unknow error"));
        return;
    case zx_depot_replies::CallReply::Refused:
        i32RetCode = reply.i32RetCode;
        finishRequest(&ZX_depotClient::invokeServerCallReply, i32RetCode, reply.qsText);
        return;
    case zx_depot_replies::CallReply::Done:
        break;
    }
    i32RetCode = reply.i32RetCode;
    qsOutput = reply.qsOutput;
    finishRequest(&ZX_depotClient::invokeServerCallReply, zx_result::ok, QString());
}

// ---- per-reply error slots: nothing to do; TLS errors are never ignored -----

void ZX_depotClient::timeRequestReplyError(QNetworkReply::NetworkError) {}
void ZX_depotClient::timeRequestReplySslErrors(QList<QSslError>) {}
void ZX_depotClient::fileListReplyError(QNetworkReply::NetworkError) {}
void ZX_depotClient::fileListReplySslErrors(QList<QSslError>) {}
void ZX_depotClient::invokeServerCallReplyError(QNetworkReply::NetworkError) {}
void ZX_depotClient::invokeServerCallReplySslErrors(QList<QSslError>) {}
