// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ZX_FILE_LIST_ITEM.h"
#include "ZX_depotSettings.h"

#include <QCryptographicHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>

class QNetworkReply;

// Downloads one depot entry and checks it against the entry's size and MD5
// checksum; a verified download comes back with its bytes in qbaData.
class ZX_depotFileClient : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit ZX_depotFileClient(const ZX_depotSettings &settings, QObject *parent = nullptr);

    void setSslConfiguration(const QSslConfiguration &configuration);
    void setBaseUrl(const QString &qsUrl);

    // Starts the download of fwItem (base URL + download path + link, up to
    // 3 redirects, each on the depot and below the download path). The reply
    // belongs to this manager. An entry larger than the download cap (or of
    // negative size), or a link that leaves the download path, is refused
    // at once, with no request and no reply.
    QNetworkReply *downloadFile(const ZX_FILE_LIST_ITEM &fwItem);

    // Which TLS check the last download failed, read at its fileDownloadDone;
    // empty when it failed none.
    QString errorDetail() const { return qsErrorDetail; }

signals:
    void fileDownloadProgress(quint32 u32Progress, QString qsMessage);
    void fileDownloadDone(qint32 i32Error, ZX_FILE_LIST_ITEM firmwareItem);
    void fileDownloadMessage(QString qsMessage);

private slots:
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void replyFinished(QNetworkReply *pReply);
    void sslErrors(QList<QSslError> errors);

private:
    bool staysBelowDownloadPath(const QUrl &target) const;
    void takeBytes(QNetworkReply *pReply);
    // Reports the end of the current download with i32Result.
    void finishDownload(qint32 i32Result);

    QString qsBaseUrl;
    QString qsDownloadPath;
    ZX_depotSettings settings;
    ZX_FILE_LIST_ITEM currentItem;
    QSslConfiguration sslConfiguration;
    QString qsErrorDetail;
    // The current reply's body and its digest, both as the bytes arrive.
    QPointer<QNetworkReply> pCurrentReply;
    QByteArray qbaBody;
    QCryptographicHash md5{QCryptographicHash::Md5};
};
