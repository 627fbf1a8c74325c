// SPDX-License-Identifier: Apache-2.0
#include "ZX_depotReplies.h"

#include "zx_results.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPair>

#include <climits>
#include <cmath>

namespace zx_depot_replies
{

namespace
{

// The body up to its first zero byte, as a JSON object (empty when it is none).
QJsonObject bodyObject(QByteArray qbaBody, bool *pbDocumentEmpty = nullptr)
{
    const int i32Zero = qbaBody.indexOf('\0');
    if (i32Zero >= 0)
        qbaBody.truncate(i32Zero);
    const QJsonDocument document = QJsonDocument::fromJson(qbaBody);
    if (pbDocumentEmpty != nullptr)
        *pbDocumentEmpty = document.isNull() || document.isEmpty();
    return document.object();
}

// An integral JSON number that fits an int, else the default.
int intMember(const QJsonObject &object, const QString &qsName, int i32Default)
{
    const QJsonValue value = object.value(qsName);
    if (!value.isDouble())
        return i32Default;
    const double d = value.toDouble();
    if (d != std::floor(d) || d < INT_MIN || d > INT_MAX)
        return i32Default;
    return static_cast<int>(d);
}

// "ok" in ASCII letters of either case; no other character folds to them.
bool isAsciiOk(const QString &qsText)
{
    return qsText.size() == 2 && (qsText.at(0) == QLatin1Char('o') || qsText.at(0) == QLatin1Char('O'))
           && (qsText.at(1) == QLatin1Char('k') || qsText.at(1) == QLatin1Char('K'));
}

} // namespace

// fixed: the depot sends the time in "data"
bool serverTime(const QByteArray &qbaBody, qint64 *pi64Ms)
{
    bool bEmpty = true;
    const QJsonObject object = bodyObject(qbaBody, &bEmpty);
    const QJsonValue data = object.value(QStringLiteral("data"));
    // Only a JSON number is a time: a missing, null, boolean or text "data"
    // is none (it would read as 1970). A time no 64-bit millisecond count can
    // hold is none either: under 9e15 s, the milliseconds stay below 2^63.
    if (bEmpty || !data.isDouble())
        return false;
    const double dSeconds = data.toDouble();
    if (!(std::fabs(dSeconds) < 9.0e15))
        return false;
    *pi64Ms = static_cast<qint64>(dSeconds * 1000.0);
    return true;
}

// fixed: the depot sends the list in "data" with these member names
bool fileList(const QByteArray &qbaBody, int i32Limit, QList<ZX_FILE_LIST_ITEM> *pqlList)
{
    const QJsonValue data = bodyObject(qbaBody).value(QStringLiteral("data"));
    if (!data.isArray())
        return false;
    // Each entry keeps its parsed time until the list is cut.
    QList<QPair<ZX_FILE_LIST_ITEM, QDateTime>> qlWorking;
    qint64 i64Previous = 0;
    for (const QJsonValue &element : data.toArray()) {
        const QJsonObject object = element.toObject();
        ZX_FILE_LIST_ITEM item;
        item.i32Size = intMember(object, QStringLiteral("size"), 0);
        item.qsChecksum = object.value(QStringLiteral("checksum")).toString();
        item.qsReadMe = object.value(QStringLiteral("readme")).toString();
        item.qsVersion = object.value(QStringLiteral("version")).toString();
        item.qsLink = object.value(QStringLiteral("link")).toString();
        // An upload time that is no ISO 8601 date-time counts as 0 (1970),
        // with an empty display text.
        const QDateTime upTime =
            QDateTime::fromString(object.value(QStringLiteral("uptime")).toString(), Qt::ISODateWithMs);
        item.i64UpTime = upTime.isValid() ? upTime.toMSecsSinceEpoch() : 0;
        if (!qlWorking.isEmpty() && i64Previous < item.i64UpTime)
            qlWorking.prepend(qMakePair(item, upTime));
        else
            qlWorking.append(qMakePair(item, upTime));
        i64Previous = item.i64UpTime;
    }
    // The display time only for the entries kept: formatting is the costly part.
    pqlList->clear();
    for (const auto &entry : qlWorking.mid(0, qMax(i32Limit, 0))) {
        ZX_FILE_LIST_ITEM item = entry.first;
        if (entry.second.isValid())
            item.qsUpTime = QLocale().toString(entry.second.toLocalTime(), QLocale::LongFormat);
        pqlList->append(item);
    }
    return true;
}

// fixed: the depot answers with these member names and the texts "ok" and "mismatch"
CallReply call(const QByteArray &qbaBody)
{
    CallReply reply;
    const QJsonObject object = bodyObject(qbaBody);
    const QJsonValue data = object.value(QStringLiteral("data"));
    if (data.isNull() && object.value(QStringLiteral("code")).isNull())
        return reply;
    reply.qsText = data.toString();
    if (!isAsciiOk(reply.qsText) && intMember(object, QStringLiteral("code"), 0) != 0) {
        reply.outcome = CallReply::Refused;
        reply.i32RetCode =
            reply.qsText == QLatin1String("mismatch") ? zx_result::callMismatch : zx_result::replyRefused;
        return reply;
    }
    reply.outcome = CallReply::Done;
    reply.i32RetCode = intMember(object, QStringLiteral("retcode"), zx_result::replyRefused);
    reply.qsOutput = object.value(QStringLiteral("output")).toString();
    return reply;
}

} // namespace zx_depot_replies
