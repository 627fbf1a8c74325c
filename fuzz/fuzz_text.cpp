// SPDX-License-Identifier: Apache-2.0
// The text conversions on any bytes: they must return, and UTF-8 decoding
// must stop at the first zero byte.
#include "ZX_STRING.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString qsUtf8 = ZX_STRING::bytesToString(bytes);
    const int i32Zero = bytes.indexOf('\0');
    if (i32Zero >= 0 && qsUtf8 != ZX_STRING::bytesToString(bytes.left(i32Zero)))
        std::abort();
    const QByteArray text = bytes.left(i32Zero >= 0 ? i32Zero : bytes.size()); // zero-terminated copy
    ZX_STRING::localToString(text.constData());
    ZX_STRING::isLocalText(text.constData());
    ZX_STRING::gb2312ToString(text.constData());
    return 0;
}
