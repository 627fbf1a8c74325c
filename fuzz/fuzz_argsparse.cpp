// The argument parser on any argument list: arguments are the input's
// pieces between zero bytes. Every query must return, and a value it hands
// back must be one of the arguments.
#include "ZX_ARGSPARSE.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QStringList qslArgs{QStringLiteral("program")};
    for (const QByteArray &piece : input.split('\0'))
        qslArgs << QString::fromUtf8(piece);
    ZX_ARGSPARSE parser(qslArgs);
    for (const char *pszKey : {"--output", "-o", "--info", "-i", "--help", "-h", "-?", "--version", "-v"}) {
        const QString qsKey = QString::fromLatin1(pszKey);
        parser.getAloneArg(qsKey);
        QString qsValue;
        if (parser.getArgString(qsKey, qsValue, QStringLiteral("<default>")) == 0
            && !qslArgs.contains(qsValue))
            std::abort();
        QStringList qslValues;
        if (parser.getArgStringList(qsKey, qslValues) == 0) {
            for (const QString &qsOne : qslValues) {
                if (!qslArgs.contains(qsOne))
                    std::abort();
            }
        }
    }
    return 0;
}
