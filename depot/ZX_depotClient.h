// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ZX_FILE_LIST_ITEM.h"
#include "ZX_depotSettings.h"
#include "zx_common.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QWaitCondition>

class QNetworkAccessManager;
class QThread;
class ZX_depotFileClient;

// Client of the firmware depot over HTTPS with a client certificate: server
// time, signed file-list queries, signed generic calls and verified downloads.
// Requests are started by emitting the do* signals (queued to the client's
// thread); each ends in exactly one reply signal with a code (0 = success)
// and a message.
class ZX_depotClient : public QObject, public zx_common
{
    Q_OBJECT

public:
    // Uses the build's settings.
    explicit ZX_depotClient(QObject *parent = nullptr);
    explicit ZX_depotClient(const ZX_depotSettings &settings, QObject *parent = nullptr);
    ~ZX_depotClient() override;

    // Moves the client, its managers and the download client to pThread.
    // Call once, before that thread starts.
    void moveAllToThread(QThread *pThread);

    // The clock of this subsystem: UTC ms since 1970 minus the local zone's
    // current offset from UTC.
    static qint64 clockValue();

    // Read these after the matching reply signal has arrived.
    qint64 serverTime() const { return i64ServerTime; }
    qint64 serverTimeOffset() const { return i64ServerTimeOffset; }
    QList<ZX_FILE_LIST_ITEM> fileList() const { return qlFileList; }
    int retCode() const { return i32RetCode; }
    QString output() const { return qsOutput; }
    ZX_FILE_LIST_ITEM lastFirmware() const { return firmwareItem; }
    // The error record (i32Code, getErrorMessage()) also holds, in
    // getErrorDetail(), which TLS check a failed request of any kind failed
    // (host name, expiry, unknown CA, handshake, weak signature, short key,
    // host not in the subject alternative names); empty for other outcomes.

    // Set these before the requests they affect.
    // The settings the client was constructed with.
    const ZX_depotSettings &depotSettings() const { return settings; }
    void setAutoDownload(bool bOn) { bAutoDownload = bOn; }
    void setFileListLimit(int i32Limit) { i32FileListLimit = i32Limit; }
    void setExtraFormFields(const QHash<QString, QString> &qhFields) { qhExtraFormFields = qhFields; }

    // Woken after every handled reply. To block for one: lock replyMutex,
    // emit the request, then replyCondition.wait(&replyMutex).
    QWaitCondition replyCondition;
    QMutex replyMutex;

    // fixed: callers connect by string to these names, doQuertServerTime and quertServerTime spelled so
signals:
    void serverTimeReply(qint32 i32Error, QString qsErrorMessage);
    void fileListReply(qint32 i32Error, QString qsErrorMessage);
    void invokeServerCallReply(qint32 i32Error, QString qsErrorMessage);
    void fileDownloadProgress(quint32 u32Progress, QString qsMessage);
    void fileDownloadDone(qint32 i32Error, ZX_FILE_LIST_ITEM firmwareItem = ZX_FILE_LIST_ITEM());

    void doInvokeServerCall(QString qsFunc, QString qsArgs);
    void doQuertServerTime();
    void doQueryServerFileList(QString qsCustomerID, QString qsFileName);
    void doGetFirmwareFromServer(ZX_FILE_LIST_ITEM fwItem);

public slots:
    void invokeServerCall(const QString &qsFunc, const QString &qsArgs);
    void quertServerTime();
    void queryServerFileList(const QString &qsCustomerID, const QString &qsFileName);
    void getFirmwareFromServer(const ZX_FILE_LIST_ITEM &fwItem);

private slots:
    void timeRequestReply(QNetworkReply *pReply);
    void fileListReply(QNetworkReply *pReply);
    void invokeServerCallReply(QNetworkReply *pReply);

    void timeRequestReplyError(QNetworkReply::NetworkError code);
    void timeRequestReplySslErrors(QList<QSslError> errors);
    void fileListReplyError(QNetworkReply::NetworkError code);
    void fileListReplySslErrors(QList<QSslError> errors);
    void invokeServerCallReplyError(QNetworkReply::NetworkError code);
    void invokeServerCallReplySslErrors(QList<QSslError> errors);

    void _fileDownloadProgress(quint32 u32Progress, QString qsMessage);
    void _fileDownloadDone(qint32 i32Error, ZX_FILE_LIST_ITEM firmwareItem);

private:
    void buildSslConfiguration();
    QByteArray readResource(const QString &qsNameHex);
    QNetworkAccessManager *createManager(void (ZX_depotClient::*replySlot)(QNetworkReply *));
    QString connectionFailureMessage(int code) const;
    bool staysOnDepot(const QUrl &target) const;
    void wakeWaiters();
    QString tooLargeMessage() const;
    using ReplySignal = void (ZX_depotClient::*)(qint32, QString);
    using ReplyErrorSlot = void (ZX_depotClient::*)(QNetworkReply::NetworkError);
    using ReplySslErrorsSlot = void (ZX_depotClient::*)(QList<QSslError>);
    // Ends a request, refusals and failures included: records the result
    // (with the detail of a TLS failure), emits the reply signal, then wakes
    // the waiters, in that order.
    void finishRequest(ReplySignal replySignal, int i32Code, const QString &qsMessage,
                       const QString &qsDetail = QString());
    // What every request does once sent: a reply that was never made ends
    // the request ("No more memory"); one that was is watched for its size
    // and silence and its error signals are connected. Returns whether there
    // is a reply.
    bool watchRequest(QNetworkReply *pReply, ReplySignal replySignal, ReplyErrorSlot errorSlot,
                      ReplySslErrorsSlot sslErrorsSlot);
    // What every reply does first: it is deleted later, and one that grew too
    // large or failed ends its request. Returns whether it did.
    bool endsFailedRequest(QNetworkReply *pReply, ReplySignal replySignal);

    ZX_depotSettings settings;
    QString qsBaseUrl;
    QSslConfiguration sslConfiguration;
    QPointer<QNetworkAccessManager> pTimeManager;
    qint64 i64ServerTime = 0;
    qint64 i64RequestSent = 0;
    qint64 i64ReplyReceived = 0;
    qint64 i64ServerTimeOffset = 0;
    QPointer<QNetworkAccessManager> pFileListManager;
    QPointer<ZX_depotFileClient> pFileClient;
    bool bAutoDownload = false;
    QPointer<QNetworkAccessManager> pCallManager;
    QList<ZX_FILE_LIST_ITEM> qlFileList;
    int i32FileListLimit = 1;
    int i32RetCode = 0;
    QString qsOutput;
    QHash<QString, QString> qhExtraFormFields;
    QString qsApiKey;
    QString qsApiSecret;
    ZX_FILE_LIST_ITEM firmwareItem;
};
