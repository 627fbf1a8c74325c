#include "ZX_ARGSPARSE.h"

#include "zx_results.h"

#include <QCoreApplication>

namespace {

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
    parseArgs(qslArgs);
}

void ZX_ARGSPARSE::parseArgs(const QStringList &qslArgs)
{
    const int n = qslArgs.size();
    for (int i = 0; i < n; ++i) {
        const QString &qsKey = qslArgs.at(i);
        if (!isKey(qsKey))
            continue;
        QStringList qslValues;
        while (i + 1 < n && !isKey(qslArgs.at(i + 1))) {
            qslValues.append(qslArgs.at(i + 1).trimmed());
            ++i;
        }
        qhKeys.insert(qsKey, qslValues);
    }
}

bool ZX_ARGSPARSE::exists(const QString &qsKey)
{
    return qhKeys.contains(qsKey);
}

bool ZX_ARGSPARSE::removeKey(const QString &qsKey)
{
    return qhKeys.remove(qsKey) > 0;
}

bool ZX_ARGSPARSE::getAloneArg(const QString &qsKey)
{
    return removeKey(qsKey);
}

int ZX_ARGSPARSE::getArgStringList(const QString &qsKey, QStringList &qslValues)
{
    if (!exists(qsKey))
        return zx_result::keyAbsent;
    qslValues = qhKeys.value(qsKey);
    if (qslValues.isEmpty())
        return setError(zx_result::keyWithoutValue, translated("ERROR: %1 need more params").arg(qsKey));
    removeKey(qsKey);
    return zx_result::ok;
}

int ZX_ARGSPARSE::getArgString(const QString &qsKey, QString &qsValue, const QString &qsDefault)
{
    qsValue = qsDefault;
    QStringList qslValues;
    const int i32Result = getArgStringList(qsKey, qslValues);
    if (i32Result != zx_result::ok)
        return i32Result;
    if (qslValues.size() > 1)
        return setError(zx_result::severalValues, translated("WARNING: more params to %1").arg(qsKey));
    qsValue = qslValues.first();
    return zx_result::ok;
}
