// SPDX-License-Identifier: Apache-2.0
#include "ZX_depotFileClient.h"

#include "ZX_depotReplyWatch.h"
#include "ZX_depotTls.h"
#include "ZX_depotUrls.h"
#include "zx_results.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace
{
constexpr int kMaxRedirects = 3;
constexpr qint64 kReadBufferBytes = 256 * 1024;
const char kRedirectRefused[] = "zx_depotRedirectRefused";

// The entry's checksum as the digest it must be: 32 hexadecimal digits,
// either case, and nothing else. QByteArray::fromHex skips what is no digit,
// so a checksum with other characters among its digits would pass.
QByteArray md5OfEntry(const QString &qsChecksum)
{
    if (qsChecksum.size() != 32)
        return QByteArray();
    for (const QChar c : qsChecksum) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return QByteArray();
    }
    return QByteArray::fromHex(qsChecksum.toLatin1());
}
} // namespace

ZX_depotFileClient::ZX_depotFileClient(const ZX_depotSettings &depotSettings, QObject *parent)
    : QNetworkAccessManager(parent), qsBaseUrl(depotSettings.qsBaseUrl),
      qsDownloadPath(depotSettings.decipher(depotSettings.qsDownloadPathHex)), settings(depotSettings)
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

bool ZX_depotFileClient::staysBelowDownloadPath(const QUrl &target) const
{
    return zx_depot_urls::staysOnDepot(qsBaseUrl, target,
                                       QUrl(qsBaseUrl).path(QUrl::FullyEncoded) + qsDownloadPath);
}

QNetworkReply *ZX_depotFileClient::downloadFile(const ZX_FILE_LIST_ITEM &fwItem)
{
    currentItem = fwItem;
    qsErrorDetail.clear();
    pCurrentReply = nullptr;
    qbaBody.clear();
    md5.reset();
    const QUrl target(qsBaseUrl + qsDownloadPath + fwItem.qsLink);
    if (fwItem.i32Size < 0 || fwItem.i32Size > settings.i64MaxDownloadSize
        || !staysBelowDownloadPath(target)) {
        finishDownload(zx_result::replyRefused);
        return nullptr;
    }
    QNetworkRequest request(target);
    // Each redirect is judged before it is followed (redirected below): the
    // client certificate goes to the depot only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Qt would otherwise allocate a reply of up to 128 KiB at its announced
    // length before the body comes: memory grows only as bytes arrive.
    request.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute, 0);
    request.setSslConfiguration(sslConfiguration);
    QNetworkReply *pReply = get(request);
    if (pReply != nullptr) {
        pCurrentReply = pReply;
        // Qt's network thread reads ahead without limit otherwise: a depot
        // that streams faster than this thread takes the bytes would fill
        // memory before the size bound can stop it. With a read buffer the
        // network thread waits until the bytes handed over are taken. Qt
        // hands the size to the request under way only, so every request of
        // a redirect chain gets it again as it starts (redirected below), and
        // once more with its response's header, should it start otherwise.
        pReply->setReadBufferSize(kReadBufferBytes);
        connect(pReply, &QNetworkReply::metaDataChanged, this,
                [pReply] { pReply->setReadBufferSize(kReadBufferBytes); });
        // A download longer than its entry is refused as soon as it passes it.
        watchDepotReply(pReply, depotReplyBounds(settings, settings.i32DownloadTimeoutMs, fwItem.i32Size));
        watchDepotTls(pReply);
        connect(pReply, &QNetworkReply::readyRead, this, [this, pReply] { takeBytes(pReply); });
        connect(pReply, &QNetworkReply::redirected, this, [this, pReply](const QUrl &url) {
            if (staysBelowDownloadPath(url)) {
                // Qt 5.15 connects redirectAllowed() to its follow-up once
                // more on every hop it starts, so from the second hop on the
                // signal would start the next request more than once, and
                // the body goes astray: the follow-up is called once, by
                // name, and the signal serves a Qt without that slot. The
                // follow-up queues the start of the next request; the read
                // buffer, queued after it, reaches that request before any
                // byte of its response is read.
                if (QMetaObject::invokeMethod(pReply, "followRedirect", Qt::DirectConnection))
                    QMetaObject::invokeMethod(
                        pReply, [pReply] { pReply->setReadBufferSize(kReadBufferBytes); },
                        Qt::QueuedConnection);
                else
                    emit pReply->redirectAllowed();
            } else {
                pReply->setProperty(kRedirectRefused, true);
                pReply->abort();
            }
        });
        connect(pReply, &QNetworkReply::downloadProgress, this, &ZX_depotFileClient::downloadProgress);
        connect(pReply, &QNetworkReply::sslErrors, this, &ZX_depotFileClient::sslErrors);
    }
    return pReply;
}

void ZX_depotFileClient::takeBytes(QNetworkReply *pReply)
{
    // Qt's own buffer is emptied on every arrival, and the entry's size is
    // held here, where the bytes are taken: a body that would pass it is
    // refused at once, none of its excess kept. (The watch's bound acts on
    // Qt's progress signal, which comes at most every 100 ms.)
    if (pReply != pCurrentReply)
        return;
    if (pReply->bytesAvailable() > qint64(currentItem.i32Size) - qbaBody.size()) {
        refuseDepotReplyForSize(pReply);
        return;
    }
    const QByteArray qbaChunk = pReply->readAll();
    qbaBody.append(qbaChunk);
    md5.addData(qbaChunk);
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
    pReply->deleteLater();
    const bool bRefused = depotReplyTooLarge(pReply) || pReply->property(kRedirectRefused).toBool();
    qint32 i32Result = bRefused ? qint32(zx_result::replyRefused) : qint32(pReply->error());
    // A peer refused after its handshake fails as a failed handshake does.
    if (depotTlsRefused(pReply))
        i32Result = QNetworkReply::SslHandshakeFailedError;
    qsErrorDetail = i32Result == zx_result::ok ? QString() : depotTlsDetail(pReply);
    if (i32Result == QNetworkReply::NoError) {
        takeBytes(pReply);
        const bool bGood = pReply == pCurrentReply && qbaBody.size() == currentItem.i32Size
                           && md5.result() == md5OfEntry(currentItem.qsChecksum);
        if (bGood)
            currentItem.qbaData = qbaBody;
        i32Result = bGood ? zx_result::ok : zx_result::replyRefused;
    }
    if (pReply == pCurrentReply) {
        pCurrentReply = nullptr;
        qbaBody.clear();
    }
    finishDownload(i32Result);
}

void ZX_depotFileClient::finishDownload(qint32 i32Result)
{
    // fixed: callers compare these texts
    const QString qsMessage = i32Result == zx_result::ok
                                  ? tr("Download the burner firmware successfully")
                                  : tr("ERROR: Failed to download the burner firmware, please try again");
    emit fileDownloadProgress(100, qsMessage);
    emit fileDownloadMessage(qsMessage);
    emit fileDownloadDone(i32Result, currentItem);
}

void ZX_depotFileClient::sslErrors(QList<QSslError> errors)
{
    // Deliberately not ignored: a peer that fails verification ends the
    // download with a network error.
    Q_UNUSED(errors)
}
