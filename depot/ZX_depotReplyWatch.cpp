#include "ZX_depotReplyWatch.h"

#include <QNetworkReply>
#include <QTimer>

namespace
{
const char kTooLarge[] = "zx_depotReplyTooLarge";
}

void watchDepotReply(QNetworkReply *pReply, int i32InactivityMs, qint64 i64MaxBytes)
{
    // Children of the reply: they go when it goes, and run on its thread.
    auto *pTimer = new QTimer(pReply);
    pTimer->setSingleShot(true);
    pTimer->setInterval(i32InactivityMs);
    QObject::connect(pTimer, &QTimer::timeout, pReply, &QNetworkReply::abort);
    QObject::connect(pReply, &QNetworkReply::uploadProgress, pTimer,
                     [pTimer](qint64, qint64) { pTimer->start(); });
    QObject::connect(pReply, &QNetworkReply::downloadProgress, pTimer,
                     [pReply, pTimer, i64MaxBytes](qint64 i64Received, qint64) {
                         pTimer->start();
                         if (i64MaxBytes >= 0 && i64Received > i64MaxBytes && !depotReplyTooLarge(pReply)) {
                             pReply->setProperty(kTooLarge, true);
                             pReply->abort();
                         }
                     });
    QObject::connect(pReply, &QNetworkReply::finished, pTimer, &QTimer::stop);
    pTimer->start();
}

bool depotReplyTooLarge(const QNetworkReply *pReply)
{
    return pReply->property(kTooLarge).toBool();
}
