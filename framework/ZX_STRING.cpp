// SPDX-License-Identifier: Apache-2.0
#include "ZX_STRING.h"

#include <QTextCodec>

#include <cstring>

namespace ZX_STRING
{

QString localToString(const char *pszText)
{
    return QString::fromLocal8Bit(pszText);
}

bool isLocalText(const char *pszText)
{
    // Bytes the code page cannot decode become replacement characters, which encode back to other
    // bytes, so the comparison fails for them.
    return localToString(pszText).toLocal8Bit() == QByteArray(pszText);
}

QString bytesToString(const QByteArray &qbaBytes)
{
    // Cuts at an embedded zero byte: "ab\0cd" yields length 2, while an array without one is
    // decoded to its full size.
    const int i32Zero = qbaBytes.indexOf('\0');
    const int i32Length = i32Zero < 0 ? qbaBytes.size() : i32Zero;
    return QString::fromUtf8(qbaBytes.constData(), i32Length);
}

QString gb2312ToString(const char *pszText)
{
    if (pszText == nullptr)
        return QString();
    // Looked up once, on the first non-null text; a missing codec is remembered too.
    static QTextCodec *const pCodec = QTextCodec::codecForName("GB2312");
    if (pCodec == nullptr)
        return localToString(pszText);
    return pCodec->toUnicode(pszText, static_cast<int>(std::strlen(pszText)));
}

} // namespace ZX_STRING
