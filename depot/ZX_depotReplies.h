// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ZX_FILE_LIST_ITEM.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The depot's reply bodies decoded, apart from the network: the client's
// reply handlers call these, and so can tests and fuzzers. Each body counts
// up to its first zero byte.
namespace zx_depot_replies
{

// The server time in milliseconds; false when the reply holds no usable time:
// its "data" must be a JSON number of seconds whose magnitude is under 9e15.
bool serverTime(const QByteArray &qbaBody, qint64 *pi64Ms);

// The file list, newest first for lists in ascending or descending order of
// upload time, cut to i32Limit entries, display times filled; false when its
// "data" is no array.
bool fileList(const QByteArray &qbaBody, int i32Limit, QList<ZX_FILE_LIST_ITEM> *pqlList);

// A generic call's reply.
struct CallReply {
    enum Outcome { Unknown, Refused, Done } outcome = Unknown;
    QString qsText; // "data" as text: the message of a refusal
    int i32RetCode = 0;
    QString qsOutput;
};
CallReply call(const QByteArray &qbaBody);

} // namespace zx_depot_replies
