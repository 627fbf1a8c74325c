#pragma once

#include <QtGlobal>

class QNetworkReply;

// Bounds one depot reply in time and size. A reply that moves no byte for
// i32InactivityMs (no time-out when 0 or less) is aborted: it ends through
// the manager's usual finished signal with Qt's OperationCanceledError. One
// that announces or grows past i64MaxBytes (not checked when negative) is
// aborted at once and marked, so its handler refuses it rather than report a
// cancelled transfer.
void watchDepotReply(QNetworkReply *pReply, int i32InactivityMs, qint64 i64MaxBytes);

// Whether watchDepotReply aborted the reply for its size.
bool depotReplyTooLarge(const QNetworkReply *pReply);
