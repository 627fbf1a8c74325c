#include "ZX_depotReplyWatch.h"

#include <QNetworkReply>
#include <QTimer>

namespace
{

const char kTooLarge[] = "zx_depotReplyTooLarge";

void refuseForSize(QNetworkReply *pReply)
{
    if (depotReplyTooLarge(pReply))
        return;
    pReply->setProperty(kTooLarge, true);
    pReply->abort();
}

void watchSize(QNetworkReply *pReply, qint64 i64MaxBytes)
{
    // A reply that announces more than the limit goes before its body comes;
    // one that does not is stopped as it passes the limit.
    QObject::connect(pReply, &QNetworkReply::metaDataChanged, pReply, [pReply, i64MaxBytes] {
        bool bKnown = false;
        const qint64 i64Length = pReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&bKnown);
        if (bKnown && i64Length > i64MaxBytes)
            refuseForSize(pReply);
    });
    QObject::connect(pReply, &QNetworkReply::downloadProgress, pReply,
                     [pReply, i64MaxBytes](qint64 i64Received, qint64) {
                         if (i64Received > i64MaxBytes)
                             refuseForSize(pReply);
                     });
}

void watchActivity(QNetworkReply *pReply, int i32InactivityMs)
{
    // A child of the reply: it goes when the reply goes, and runs on its thread.
    auto *pTimer = new QTimer(pReply);
    pTimer->setSingleShot(true);
    pTimer->setInterval(i32InactivityMs);
    QObject::connect(pTimer, &QTimer::timeout, pReply, &QNetworkReply::abort);
    auto restart = [pTimer](qint64, qint64) { pTimer->start(); };
    QObject::connect(pReply, &QNetworkReply::uploadProgress, pTimer, restart);
    QObject::connect(pReply, &QNetworkReply::downloadProgress, pTimer, restart);
    QObject::connect(pReply, &QNetworkReply::finished, pTimer, &QTimer::stop);
    pTimer->start();
}

} // namespace

void watchDepotReply(QNetworkReply *pReply, int i32InactivityMs, qint64 i64MaxBytes)
{
    if (i64MaxBytes >= 0)
        watchSize(pReply, i64MaxBytes);
    if (i32InactivityMs > 0)
        watchActivity(pReply, i32InactivityMs);
}

bool depotReplyTooLarge(const QNetworkReply *pReply)
{
    return pReply->property(kTooLarge).toBool();
}
