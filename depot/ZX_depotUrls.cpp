// SPDX-License-Identifier: Apache-2.0
#include "ZX_depotUrls.h"

#include <QStringList>

namespace zx_depot_urls
{

namespace
{

bool isHexDigit(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Whether every '%' begins an escape of two hexadecimal digits. Qt's
// decoding turns any two characters after a '%' into a byte ("%2" and a
// control character into a digit), where a server leaves them as they are.
bool onlyWholeEscapes(const QString &qsPath)
{
    for (int i = qsPath.indexOf(QLatin1Char('%')); i >= 0; i = qsPath.indexOf(QLatin1Char('%'), i + 1)) {
        if (i + 2 >= qsPath.size() || !isHexDigit(qsPath.at(i + 1)) || !isHexDigit(qsPath.at(i + 2)))
            return false;
    }
    return true;
}

// Decoded until nothing changes, so that "%252e" is judged as the dot a
// server decoding twice would see; bounded, since each pass shortens it. A
// '%' that begins no escape stops it, and stays.
QString fullyDecoded(QString qsPath)
{
    for (int i = 0; i < 8 && qsPath.contains(QLatin1Char('%')) && onlyWholeEscapes(qsPath); ++i) {
        const QString qsDecoded = QUrl::fromPercentEncoding(qsPath.toUtf8());
        if (qsDecoded == qsPath)
            break;
        qsPath = qsDecoded;
    }
    return qsPath;
}

// The port a URL of the scheme reaches when it names none: a base of one
// scheme and a target of that scheme with the other scheme's port are two
// servers.
int defaultPort(const QString &qsScheme)
{
    if (qsScheme == QLatin1String("http"))
        return 80;
    if (qsScheme == QLatin1String("https"))
        return 443;
    return -1;
}

} // namespace

QString resolvedPath(const QString &qsPath)
{
    QString qsDecoded = fullyDecoded(qsPath);
    // What a server may read otherwise than this: an escape left undecoded,
    // bytes that are no UTF-8 (an overlong dot among them), or a path
    // parameter (";"), which some servers cut off before the dot segments.
    if (qsDecoded.contains(QLatin1Char('%')) || qsDecoded.contains(QChar::ReplacementCharacter)
        || qsDecoded.contains(QLatin1Char(';')))
        return QString();
    qsDecoded.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList qslSegments = qsDecoded.split(QLatin1Char('/'));
    QStringList qslKept;
    // The first segment is what precedes the leading '/': empty for any path
    // a URL with an authority has, else taken as the first name.
    for (int i = 0; i < qslSegments.size(); ++i) {
        const QString &qsSegment = qslSegments.at(i);
        if (i == 0 && qsSegment.isEmpty())
            continue;
        const bool bDot = qsSegment == QLatin1String(".");
        const bool bDotDot = qsSegment == QLatin1String("..");
        if (bDotDot) {
            if (qslKept.isEmpty())
                return QString();
            qslKept.removeLast();
        } else if (!bDot) {
            qslKept.append(qsSegment);
        }
        // "a/." and "a/.." name a folder: the trailing '/' stays.
        if ((bDot || bDotDot) && i == qslSegments.size() - 1)
            qslKept.append(QString());
    }
    return QLatin1Char('/') + qslKept.join(QLatin1Char('/'));
}

bool staysOnDepot(const QString &qsBaseUrl, const QUrl &target, const QString &qsPathPrefix)
{
    const QUrl base(qsBaseUrl);
    const int i32DefaultPort = defaultPort(base.scheme());
    if (!target.isValid() || target.scheme() != base.scheme() || target.host() != base.host()
        || target.port(i32DefaultPort) != base.port(i32DefaultPort) || !target.userInfo().isEmpty())
        return false;
    const QString qsPrefix =
        resolvedPath(qsPathPrefix.isNull() ? base.path(QUrl::FullyEncoded) : qsPathPrefix);
    const QString qsPath = resolvedPath(target.path(QUrl::FullyEncoded));
    // Below the prefix as a folder: "/base" holds "/base/x", never "/basex".
    return !qsPrefix.isNull() && !qsPath.isNull() && qsPath.startsWith(qsPrefix)
           && (qsPrefix.endsWith(QLatin1Char('/')) || qsPath.size() == qsPrefix.size()
               || qsPath.at(qsPrefix.size()) == QLatin1Char('/'));
}

} // namespace zx_depot_urls
