#include "ZX_depotFileClient.h"

#include "ZX_depotReplyWatch.h"
#include "ZX_depotTls.h"
#include "zx_results.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace
{
constexpr int kMaxRedirects = 3;
}

ZX_depotFileClient::ZX_depotFileClient(const ZX_depotSettings &settings, QObject *parent)
    : QNetworkAccessManager(parent), qsBaseUrl(settings.qsBaseUrl),
      qsDownloadPath(settings.decipher(settings.qsDownloadPathHex)),
      i32InactivityTimeoutMs(settings.i32InactivityTimeoutMs)
{
    connect(this, &QNetworkAccessManager::finished, this, &ZX_depotFileClient::replyFinished);
}

void ZX_depotFileClient::setSslConfiguration(const QSslConfiguration &configuration)
{
    sslConfiguration = configuration;
}

void ZX_depotFileClient::setBaseUrl(const QString &qsUrl)
{
    qsBaseUrl = qsUrl;
}

QNetworkReply *ZX_depotFileClient::downloadFile(const ZX_FILE_LIST_ITEM &fwItem)
{
    currentItem = fwItem;
    QNetworkRequest request(QUrl(qsBaseUrl + qsDownloadPath + fwItem.qsLink));
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    // What FollowRedirectsAttribute = true selects on older Qt releases.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
#else
    request.setAttribute(QNetworkRequest::FollowRedirectsAttribute, true);
#endif
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setSslConfiguration(sslConfiguration);
    QNetworkReply *pReply = get(request);
    if (pReply != nullptr) {
        // A download longer than its entry is refused as soon as it passes it.
        watchDepotReply(pReply, i32InactivityTimeoutMs, qMax(fwItem.i32Size, 0));
        watchDepotTls(pReply);
        connect(pReply, &QNetworkReply::downloadProgress, this, &ZX_depotFileClient::downloadProgress);
        connect(pReply, &QNetworkReply::sslErrors, this, &ZX_depotFileClient::sslErrors);
    }
    return pReply;
}

void ZX_depotFileClient::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // Without a content length the entry's own size stands in; with neither
    // there is no meaningful percentage and 0 is reported.
    const qint64 i64Total = bytesTotal > 0 ? bytesTotal : qint64(static_cast<quint32>(currentItem.i32Size));
    const qint64 i64Progress = i64Total > 0 ? bytesReceived * 100 / i64Total : 0;
    // fixed: callers compare this text
    emit fileDownloadProgress(static_cast<quint32>(i64Progress), tr("It is downloading..."));
}

void ZX_depotFileClient::replyFinished(QNetworkReply *pReply)
{
    qint32 i32Result = depotReplyTooLarge(pReply) ? qint32(zx_result::replyRefused) : qint32(pReply->error());
    // A peer refused after its handshake fails as a failed handshake does.
    if (depotTlsRefused(pReply))
        i32Result = QNetworkReply::SslHandshakeFailedError;
    qsErrorDetail = i32Result == zx_result::ok ? QString() : depotTlsDetail(pReply);
    if (i32Result == QNetworkReply::NoError) {
        const QByteArray qbaBytes = pReply->readAll();
        const bool bGood = qbaBytes.size() == currentItem.i32Size
                           && QCryptographicHash::hash(qbaBytes, QCryptographicHash::Md5)
                                  == QByteArray::fromHex(currentItem.qsChecksum.toLatin1());
        if (bGood)
            currentItem.qbaData = qbaBytes;
        i32Result = bGood ? zx_result::ok : zx_result::replyRefused;
    }
    // fixed: callers compare these texts
    const QString qsMessage = i32Result == zx_result::ok
                                  ? tr("Download the burner firmware successfully")
                                  : tr("ERROR: Failed to download the burner firmware, please try again");
    emit fileDownloadProgress(100, qsMessage);
    emit fileDownloadMessage(qsMessage);
    emit fileDownloadDone(i32Result, currentItem);
    pReply->deleteLater();
}

void ZX_depotFileClient::sslErrors(QList<QSslError> errors)
{
    // Deliberately not ignored: a peer that fails verification ends the
    // download with a network error.
    Q_UNUSED(errors)
}
