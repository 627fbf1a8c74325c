// SPDX-License-Identifier: Apache-2.0
#include "ZX_depotReplyWatch.h"

#include <QNetworkReply>
#include <QTimer>

namespace
{

const char kTooLarge[] = "zx_depotReplyTooLarge";

void watchSize(QNetworkReply *pReply, qint64 i64MaxBytes)
{
    // A reply that announces more than the limit goes before its body comes;
    // one that does not is stopped once its progress passes the limit. Qt
    // reports progress at most every 100 ms, in which a fast peer sends tens
    // of megabytes: a reader that takes the body as it comes holds the bound
    // itself, where it takes the bytes (refuseDepotReplyForSize).
    QObject::connect(pReply, &QNetworkReply::metaDataChanged, pReply, [pReply, i64MaxBytes] {
        bool bKnown = false;
        const qint64 i64Length = pReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&bKnown);
        if (bKnown && i64Length > i64MaxBytes)
            refuseDepotReplyForSize(pReply);
    });
    QObject::connect(pReply, &QNetworkReply::downloadProgress, pReply,
                     [pReply, i64MaxBytes](qint64 i64Received, qint64) {
                         if (i64Received > i64MaxBytes)
                             refuseDepotReplyForSize(pReply);
                     });
}

// Qt reads a response's whole header block before it says anything, so the
// header is judged once it has come (every response of a redirect chain
// anew), before any byte of its body is taken.
void watchHeader(QNetworkReply *pReply, qint64 i64MaxLineBytes, qint64 i64MaxTotalBytes)
{
    QObject::connect(pReply, &QNetworkReply::metaDataChanged, pReply,
                     [pReply, i64MaxLineBytes, i64MaxTotalBytes] {
                         qint64 i64Total = 0;
                         for (const QNetworkReply::RawHeaderPair &pair : pReply->rawHeaderPairs()) {
                             const qint64 i64Line = qint64(pair.first.size()) + 2 + pair.second.size();
                             // Qt joins the lines of one name into one value
                             // ("\n" for cookies, ", " for the others): the name
                             // and the line end count once for every line sent.
                             const qint64 i64Lines = 1 + pair.second.count(", ") + pair.second.count('\n');
                             i64Total += pair.second.size() + i64Lines * (pair.first.size() + 4);
                             if ((i64MaxLineBytes >= 0 && i64Line > i64MaxLineBytes)
                                 || (i64MaxTotalBytes >= 0 && i64Total > i64MaxTotalBytes)) {
                                 refuseDepotReplyForSize(pReply);
                                 return;
                             }
                         }
                     });
}

// A child of the reply: it goes when the reply goes, and runs on its thread.
QTimer *abortTimer(QNetworkReply *pReply, int i32Ms)
{
    auto *pTimer = new QTimer(pReply);
    pTimer->setSingleShot(true);
    pTimer->setInterval(i32Ms);
    QObject::connect(pTimer, &QTimer::timeout, pReply, &QNetworkReply::abort);
    QObject::connect(pReply, &QNetworkReply::finished, pTimer, &QTimer::stop);
    pTimer->start();
    return pTimer;
}

void watchActivity(QNetworkReply *pReply, int i32InactivityMs)
{
    QTimer *pTimer = abortTimer(pReply, i32InactivityMs);
    auto restart = [pTimer](qint64, qint64) { pTimer->start(); };
    QObject::connect(pReply, &QNetworkReply::uploadProgress, pTimer, restart);
    QObject::connect(pReply, &QNetworkReply::downloadProgress, pTimer, restart);
}

} // namespace

ZX_depotReplyBounds depotReplyBounds(const ZX_depotSettings &settings, int i32TotalMs, qint64 i64MaxBytes)
{
    ZX_depotReplyBounds bounds;
    bounds.i32InactivityMs = settings.i32InactivityTimeoutMs;
    bounds.i32TotalMs = i32TotalMs;
    bounds.i64MaxBytes = i64MaxBytes;
    bounds.i64MaxHeaderLineBytes = settings.i32MaxHeaderLineBytes;
    bounds.i64MaxHeaderBytes = settings.i32MaxHeaderBytes;
    return bounds;
}

void watchDepotReply(QNetworkReply *pReply, const ZX_depotReplyBounds &bounds)
{
    if (bounds.i64MaxHeaderLineBytes >= 0 || bounds.i64MaxHeaderBytes >= 0)
        watchHeader(pReply, bounds.i64MaxHeaderLineBytes, bounds.i64MaxHeaderBytes);
    if (bounds.i64MaxBytes >= 0)
        watchSize(pReply, bounds.i64MaxBytes);
    if (bounds.i32InactivityMs > 0)
        watchActivity(pReply, bounds.i32InactivityMs);
    // Never restarted: the time counts from the sending, whatever moves.
    if (bounds.i32TotalMs > 0)
        abortTimer(pReply, bounds.i32TotalMs);
}

void refuseDepotReplyForSize(QNetworkReply *pReply)
{
    if (depotReplyTooLarge(pReply))
        return;
    pReply->setProperty(kTooLarge, true);
    pReply->abort();
}

bool depotReplyTooLarge(const QNetworkReply *pReply)
{
    return pReply->property(kTooLarge).toBool();
}
