// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// One published file of the depot's file list. qbaData is filled only by a
// verified download.
struct ZX_FILE_LIST_ITEM {
    int i32Size = 0;
    QString qsChecksum; // MD5 as served (hexadecimal, either case)
    QString qsVersion;
    QString qsReadMe;
    QString qsUpTime;     // upload time as local long date-time text
    QString qsLink;       // appended to base URL + download path
    qint64 i64UpTime = 0; // upload time, ms since 1970-01-01 UTC
    QByteArray qbaData;
};
Q_DECLARE_METATYPE(ZX_FILE_LIST_ITEM)
