// SPDX-License-Identifier: Apache-2.0
// The text conversions on any bytes: they must return, and UTF-8 decoding
// must stop at the first zero byte. Where the bytes before it are well-formed
// UTF-8, by a reader of the target's own (shortest forms only, no surrogates,
// nothing past U+10FFFF), the text is exactly the code points it reads, in
// UTF-16, less one leading byte order mark; where they are not, the text
// holds a replacement character.
#include "ZX_STRING.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_text: %s\n", what);
    std::abort();
}

// Decodes well-formed UTF-8 into UTF-16, dropping one byte order mark at the
// start as a UTF-8 decoder does; false on the first ill-formed sequence. Its
// branches are in the fuzzer's coverage on purpose: Qt's decoder is not, so
// they are what leads the fuzzer through the kinds of sequence.
bool referenceUtf8(const QByteArray &bytes, QString *text)
{
    text->clear();
    for (int i = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0; i < bytes.size();) {
        const uint8_t lead = uint8_t(bytes[i]);
        int extra = 0;
        uint32_t code = lead;
        uint32_t least = 0;
        if (lead >= 0xF0 && lead < 0xF8) {
            extra = 3;
            code = lead & 0x07;
            least = 0x10000;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            extra = 2;
            code = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            extra = 1;
            code = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0x80) {
            return false;
        }
        if (i + extra >= bytes.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const uint8_t next = uint8_t(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000) {
            text->append(QChar(ushort(0xD800 + ((code - 0x10000) >> 10))));
            text->append(QChar(ushort(0xDC00 + ((code - 0x10000) & 0x3FF))));
        } else {
            text->append(QChar(ushort(code)));
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString qsUtf8 = ZX_STRING::bytesToString(bytes);
    const int i32Zero = bytes.indexOf('\0');
    const QByteArray text = bytes.left(i32Zero >= 0 ? i32Zero : bytes.size()); // zero-terminated copy
    if (i32Zero >= 0 && qsUtf8 != ZX_STRING::bytesToString(text))
        fail("UTF-8 decoding went past the first zero byte");
    QString qsReference;
    if (referenceUtf8(text, &qsReference)) {
        if (qsUtf8 != qsReference)
            fail("well-formed UTF-8 decoded to other code points");
    } else if (!qsUtf8.contains(QChar(0xFFFD))) {
        fail("ill-formed UTF-8 decoded without a replacement character");
    }
    ZX_STRING::localToString(text.constData());
    ZX_STRING::isLocalText(text.constData());
    ZX_STRING::gb2312ToString(text.constData());
    return 0;
}
