// SPDX-License-Identifier: Apache-2.0
// The depot's reply decoders on any body, without a network: they must
// return. Read as JSON up to the first zero byte (with Qt's parser, the one
// the decoders use), the file list is decoded exactly when "data" is an
// array, and then holds each element once: in full, as many entries as the
// array, newest first when the upload times rise strictly or never rise; cut to 3,
// the first 3 of those; cut below 0, none. A call is refused exactly when
// "code" is a whole nonzero number that fits an int and "data" is no "ok" in
// ASCII letters of either case; it then carries "data" as its message and
// -65 when that is "mismatch", else -51.
#include "ZX_depotReplies.h"
#include "zx_results.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_depot_replies: %s\n", what);
    std::abort();
}

bool sameItem(const ZX_FILE_LIST_ITEM &a, const ZX_FILE_LIST_ITEM &b)
{
    return a.i32Size == b.i32Size && a.qsChecksum == b.qsChecksum && a.qsVersion == b.qsVersion
           && a.qsReadMe == b.qsReadMe && a.qsUpTime == b.qsUpTime && a.qsLink == b.qsLink
           && a.i64UpTime == b.i64UpTime;
}

// The upload time as the list documents it: ISO 8601 with milliseconds, else 0.
qint64 upTimeOf(const QJsonValue &element)
{
    const QDateTime time = QDateTime::fromString(
        element.toObject().value(QStringLiteral("uptime")).toString(), Qt::ISODateWithMs);
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

void checkFileList(const QByteArray &body, const QJsonValue &data)
{
    QList<ZX_FILE_LIST_ITEM> qlAll;
    QList<ZX_FILE_LIST_ITEM> qlCut;
    QList<ZX_FILE_LIST_ITEM> qlNone;
    const bool listed = zx_depot_replies::fileList(body, INT_MAX, &qlAll);
    if (listed != data.isArray() || zx_depot_replies::fileList(body, 3, &qlCut) != listed
        || zx_depot_replies::fileList(body, -1, &qlNone) != listed)
        fail("a list decoded other than exactly when \"data\" is an array");
    if (!listed)
        return;
    const QJsonArray array = data.toArray();
    if (qlAll.size() != array.size() || qlCut.size() != std::min(3, array.size()) || !qlNone.isEmpty())
        fail("the list's length is not the array's, cut to the limit");
    for (int i = 0; i < qlCut.size(); ++i) {
        if (!sameItem(qlCut.at(i), qlAll.at(i)))
            fail("the cut list is not the start of the whole one");
    }

    // Each element once: the versions and times of the list, sorted, are the array's.
    QList<QPair<QString, qint64>> qlFromArray;
    QList<QPair<QString, qint64>> qlFromList;
    bool rising = true;
    bool falling = true;
    for (int i = 0; i < array.size(); ++i) {
        const qint64 i64Time = upTimeOf(array.at(i));
        qlFromArray.append(
            qMakePair(array.at(i).toObject().value(QStringLiteral("version")).toString(), i64Time));
        qlFromList.append(qMakePair(qlAll.at(i).qsVersion, qlAll.at(i).i64UpTime));
        if (i > 0) {
            rising = rising && qlFromArray.at(i - 1).second < i64Time;
            falling = falling && qlFromArray.at(i - 1).second >= i64Time;
        }
    }
    for (int i = 1; (rising || falling) && i < qlAll.size(); ++i) {
        if (qlAll.at(i - 1).i64UpTime < qlAll.at(i).i64UpTime)
            fail("a list in order of time is not newest first");
    }
    std::sort(qlFromArray.begin(), qlFromArray.end());
    std::sort(qlFromList.begin(), qlFromList.end());
    if (qlFromArray != qlFromList)
        fail("the list does not hold each element of the array once");
}

// A whole nonzero number that fits an int.
bool refusalCode(const QJsonValue &code)
{
    if (!code.isDouble())
        return false;
    const double d = code.toDouble();
    return d == std::floor(d) && d >= INT_MIN && d <= INT_MAX && d != 0;
}

void checkCall(const QByteArray &body, const QJsonObject &object)
{
    const zx_depot_replies::CallReply reply = zx_depot_replies::call(body);
    const QString qsData = object.value(QStringLiteral("data")).toString();
    const bool ok = qsData == QLatin1String("ok") || qsData == QLatin1String("OK")
                    || qsData == QLatin1String("Ok") || qsData == QLatin1String("oK");
    const bool refused = !ok && refusalCode(object.value(QStringLiteral("code")));
    if ((reply.outcome == zx_depot_replies::CallReply::Refused) != refused)
        fail("a call refused other than exactly when its code and data say so");
    if (!refused)
        return;
    const int i32Expected =
        qsData == QLatin1String("mismatch") ? zx_result::callMismatch : zx_result::replyRefused;
    if (reply.i32RetCode != i32Expected || reply.qsText != qsData)
        fail("a refused call without its refusal code or message");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<int>(size));
    qint64 i64Ms = 0;
    zx_depot_replies::serverTime(body, &i64Ms);
    const int i32Zero = body.indexOf('\0');
    const QJsonObject object = QJsonDocument::fromJson(i32Zero >= 0 ? body.left(i32Zero) : body).object();
    checkFileList(body, object.value(QStringLiteral("data")));
    checkCall(body, object);
    return 0;
}
