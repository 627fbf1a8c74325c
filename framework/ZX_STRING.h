// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

// Text conversions for the three encodings the program meets: the system's
// local 8-bit code page (command line), UTF-8 (service replies) and GB2312
// (texts the program stores in that encoding).
namespace ZX_STRING
{

// Decodes a zero-terminated text in the local 8-bit code page.
QString localToString(const char *pszText);

// Whether the bytes decode from the local 8-bit code page and encode back to
// the same bytes; when not, the decoded text names something else.
bool isLocalText(const char *pszText);

// Decodes UTF-8 up to the first zero byte or the end of qbaBytes.
QString bytesToString(const QByteArray &qbaBytes);

// Decodes a zero-terminated GB2312 text; falls back to the local code page
// if the codec is missing from the Qt build.
QString gb2312ToString(const char *pszText);

} // namespace ZX_STRING
