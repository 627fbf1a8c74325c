// Build tool: writes a scrambled copy of a file (the block scrambler with
// one value as key and address), the form in which the TLS material is
// embedded. Usage: zx_depot_scramble <key> <input> <output>
#include "zx_crypto.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: zx_depot_scramble <key> <input> <output>\n");
        return 1;
    }
    char *pEnd = nullptr;
    const unsigned long ulKey = std::strtoul(argv[1], &pEnd, 0);
    if (*pEnd != '\0' || ulKey > 0xFFFF) {
        std::fprintf(stderr, "zx_depot_scramble: bad key %s\n", argv[1]);
        return 1;
    }
    QFile input(QString::fromLocal8Bit(argv[2]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zx_depot_scramble: cannot read %s\n", argv[2]);
        return 1;
    }
    QByteArray qbaData = input.readAll();
    const auto u16Key = static_cast<uint16_t>(ulKey);
    zx_crypto::vt62_crc_encode_blocks(u16Key, reinterpret_cast<uint8_t *>(qbaData.data()), u16Key,
                                      static_cast<uint32_t>(qbaData.size()));
    QSaveFile output(QString::fromLocal8Bit(argv[3]));
    if (!output.open(QIODevice::WriteOnly) || output.write(qbaData) != qbaData.size() || !output.commit()) {
        std::fprintf(stderr, "zx_depot_scramble: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
