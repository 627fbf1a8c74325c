// SPDX-License-Identifier: Apache-2.0
#include "ZX_ARGSPARSE.h"

#include "ZX_TRACE.h"
#include "zx_results.h"

#include <QCoreApplication>

namespace
{

// Splits a command line into keys and their values, then hands the options out one at a time.
// Parsing fills two parallel tables, one trimmed and one as given; the getters read the trimmed
// one, and a successful take erases the key from both. A leading dash alone makes a key, so a
// value such as "-5" or a path starting with "-" is read as a key.
bool isKey(const QString &qsArg)
{
    return qsArg.startsWith(QLatin1Char('-'));
}

QString translated(const char *pszText)
{
    return QCoreApplication::translate("ZX_ARGSPARSE", pszText);
}

} // namespace

ZX_ARGSPARSE::ZX_ARGSPARSE(const QStringList &qslArgs)
{
    ZX_TRACE_ENTER("ZX_ARGSPARSE::ZX_ARGSPARSE");
    parseArgs(qslArgs);
    ZX_TRACE_RETURN_VOID("ZX_ARGSPARSE::ZX_ARGSPARSE");
}

void ZX_ARGSPARSE::parseArgs(const QStringList &qslArgs)
{
    ZX_TRACE_ENTER("ZX_ARGSPARSE::parseArgs");
    const int n = qslArgs.size();
    // Arguments before the first key, the program path among them, are skipped. With "tool -o a b
    // -i c", -o gets a and b, and -i gets c.
    for (int i = 0; i < n; ++i) {
        const QString &qsKey = qslArgs.at(i);
        if (!isKey(qsKey))
            continue;
        QStringList qslValues, qslRaw;
        while (i + 1 < n && !isKey(qslArgs.at(i + 1))) {
            qslRaw.append(qslArgs.at(i + 1));
            qslValues.append(qslRaw.last().trimmed());
            ++i;
        }
        // A repeated key replaces its earlier values: "-o a -o b" leaves only b.
        qhKeys.insert(qsKey, qslValues);
        qhRawValues.insert(qsKey, qslRaw);
    }
    ZX_TRACE_RETURN_VOID("ZX_ARGSPARSE::parseArgs");
}

bool ZX_ARGSPARSE::exists(const QString &qsKey)
{
    ZX_TRACE_ENTER("ZX_ARGSPARSE::exists");
    return ZX_TRACE_RESULT("ZX_ARGSPARSE::exists", qhKeys.contains(qsKey));
}

bool ZX_ARGSPARSE::removeKey(const QString &qsKey)
{
    ZX_TRACE_ENTER("ZX_ARGSPARSE::removeKey");
    // Both tables must lose the key together, or isValueTrimmed() would compare leftovers.
    qhRawValues.remove(qsKey);
    return ZX_TRACE_RESULT("ZX_ARGSPARSE::removeKey", qhKeys.remove(qsKey) > 0);
}

bool ZX_ARGSPARSE::getAloneArg(const QString &qsKey)
{
    ZX_TRACE_ENTER("ZX_ARGSPARSE::getAloneArg");
    return ZX_TRACE_RESULT("ZX_ARGSPARSE::getAloneArg", removeKey(qsKey));
}

int ZX_ARGSPARSE::getArgStringList(const QString &qsKey, QStringList &qslValues)
{
    ZX_TRACE_ENTER("ZX_ARGSPARSE::getArgStringList");
    if (!exists(qsKey))
        return ZX_TRACE_RESULT("ZX_ARGSPARSE::getArgStringList", zx_result::keyAbsent);
    qslValues = qhKeys.value(qsKey);
    if (qslValues.isEmpty()) {
        // fixed: callers print this text and translations key on it, "need" included
        setError(zx_result::keyWithoutValue, translated("ERROR: %1 need more params").arg(qsKey));
        return ZX_TRACE_RESULT("ZX_ARGSPARSE::getArgStringList", zx_result::keyWithoutValue);
    }
    // Reached only with at least one value, which getArgString() relies on when it calls first().
    removeKey(qsKey);
    return ZX_TRACE_RESULT("ZX_ARGSPARSE::getArgStringList", zx_result::ok);
}

int ZX_ARGSPARSE::getArgString(const QString &qsKey, QString &qsValue, const QString &qsDefault)
{
    ZX_TRACE_ENTER("ZX_ARGSPARSE::getArgString");
    // Set first, so every failing return below leaves the default in place.
    qsValue = qsDefault;
    QStringList qslValues;
    const int i32Result = getArgStringList(qsKey, qslValues);
    if (i32Result != zx_result::ok)
        return ZX_TRACE_RESULT("ZX_ARGSPARSE::getArgString", i32Result);
    // The key is already gone here, so asking again yields keyAbsent.
    if (qslValues.size() > 1) {
        // fixed: callers print this text and translations key on it
        setError(zx_result::severalValues, translated("WARNING: more params to %1").arg(qsKey));
        return ZX_TRACE_RESULT("ZX_ARGSPARSE::getArgString", zx_result::severalValues);
    }
    qsValue = qslValues.first();
    return ZX_TRACE_RESULT("ZX_ARGSPARSE::getArgString", zx_result::ok);
}

QStringList ZX_ARGSPARSE::rawValues(const QString &qsKey) const
{
    return qhRawValues.value(qsKey);
}

// Ask before taking the key: once removed, both lookups give empty lists and the answer is false.
bool ZX_ARGSPARSE::isValueTrimmed(const QString &qsKey) const
{
    ZX_TRACE_ENTER("ZX_ARGSPARSE::isValueTrimmed");
    return ZX_TRACE_RESULT("ZX_ARGSPARSE::isValueTrimmed", qhRawValues.value(qsKey) != qhKeys.value(qsKey));
}
