// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ZX_depotSettings.h"

#include <QtGlobal>

class QNetworkReply;

// What one depot reply may cost. A time bound is off when 0 or less, a size
// bound when negative.
struct ZX_depotReplyBounds {
    // Longest time without moving a byte, and whole time from the sending.
    int i32InactivityMs = 0;
    int i32TotalMs = 0;
    // Largest body (as announced or as received).
    qint64 i64MaxBytes = -1;
    // Largest header line (name, ": " and value, as Qt delivers them) and
    // header block (its lines with their line ends).
    qint64 i64MaxHeaderLineBytes = -1;
    qint64 i64MaxHeaderBytes = -1;
};

// The settings' bounds of one request: its total time (the download's or
// any other request's) and its largest body.
ZX_depotReplyBounds depotReplyBounds(const ZX_depotSettings &settings, int i32TotalMs, qint64 i64MaxBytes);

// Bounds one depot reply in time and size. A reply that moves no byte for
// the inactivity time, or is not done within the total time, is aborted: it
// ends through the manager's usual finished signal with Qt's
// OperationCanceledError. One whose header or body passes its limit is
// aborted at once and marked, so its handler refuses it rather than report a
// cancelled transfer.
void watchDepotReply(QNetworkReply *pReply, const ZX_depotReplyBounds &bounds);

// Aborts the reply at once and marks it as too large, as watchDepotReply
// does; for a reader that holds the size bound where it takes the body.
void refuseDepotReplyForSize(QNetworkReply *pReply);

// Whether the reply was aborted for its size.
bool depotReplyTooLarge(const QNetworkReply *pReply);
