#pragma once

#include "ZX_FILE_LIST_ITEM.h"
#include "ZX_depotSettings.h"

#include <QList>
#include <QNetworkAccessManager>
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
    // 3 redirects). The reply belongs to this manager.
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
    QString qsBaseUrl;
    QString qsDownloadPath;
    int i32InactivityTimeoutMs;
    ZX_FILE_LIST_ITEM currentItem;
    QSslConfiguration sslConfiguration;
    QString qsErrorDetail;
};
