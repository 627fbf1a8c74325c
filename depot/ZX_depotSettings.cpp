// SPDX-License-Identifier: Apache-2.0
#include "ZX_depotSettings.h"

#include "ZX_STRING.h"
#include "zx_crypto.h"
#include "zx_depot_config.h"

#include <QByteArray>
#include <QtGlobal>

// Turns the build's macros into one settings object and converts its secret texts between hex and
// plain form. Registering the TLS resources comes first in fromBuild(), so that they can be found
// by the time anyone holds the settings. This function has to stay outside any namespace, since
// Q_INIT_RESOURCE declares the resource's symbol where it is used. The texts stay enciphered here;
// decipher() and encipher() run the same scrambler call, which undoes itself under the same key.
static void initDepotResources()
{
    // The resources live in a static library: register them explicitly.
    Q_INIT_RESOURCE(depot_tls);
}

ZX_depotSettings ZX_depotSettings::fromBuild()
{
    initDepotResources();
    ZX_depotSettings settings;
    settings.qsBaseUrl = QStringLiteral(ZX_DEPOT_BASE_URL);
    settings.qsCustomerId = QStringLiteral(ZX_DEPOT_CUSTOMER_ID);
    settings.qsTimePathHex = QStringLiteral(ZX_DEPOT_TIME_PATH_HEX);
    settings.qsFileListPathHex = QStringLiteral(ZX_DEPOT_FILE_LIST_PATH_HEX);
    settings.qsDownloadPathHex = QStringLiteral(ZX_DEPOT_DOWNLOAD_PATH_HEX);
    settings.qsApiKeyHex = QStringLiteral(ZX_DEPOT_API_KEY_HEX);
    settings.qsApiSecretHex = QStringLiteral(ZX_DEPOT_API_SECRET_HEX);
    settings.qsClientCertResHex = QStringLiteral(ZX_DEPOT_RES_CLIENT_CERT_HEX);
    settings.qsClientKeyResHex = QStringLiteral(ZX_DEPOT_RES_CLIENT_KEY_HEX);
    settings.qsCaPemResHex = QStringLiteral(ZX_DEPOT_RES_CA_PEM_HEX);
    settings.qsCaDerResHex = QStringLiteral(ZX_DEPOT_RES_CA_DER_HEX);
    settings.u16CipherKey = ZX_DEPOT_CIPHER_KEY;
    // The build gives its time bounds in seconds: 60 becomes 60000. The product has to fit an int,
    // so the largest usable value is 2147483.
    settings.i32InactivityTimeoutMs = ZX_DEPOT_INACTIVITY_TIMEOUT * 1000;
    settings.i64MaxReplySize = ZX_DEPOT_MAX_REPLY_SIZE;
    settings.i32DownloadTimeoutMs = ZX_DEPOT_DOWNLOAD_TIMEOUT * 1000;
    settings.i32RequestTimeoutMs = ZX_DEPOT_REQUEST_TIMEOUT * 1000;
    settings.i32MaxHeaderLineBytes = ZX_DEPOT_MAX_HEADER_LINE;
    settings.i32MaxHeaderBytes = ZX_DEPOT_MAX_HEADER_SIZE;
    settings.i64MaxDownloadSize = ZX_DEPOT_MAX_DOWNLOAD_SIZE;
    return settings;
}

QString ZX_depotSettings::decipher(const QString &qsHex) const
{
    // fromHex() skips characters that are no hex digits, so a mistyped text gives shorter or other
    // bytes, not an error.
    QByteArray qbaBytes = QByteArray::fromHex(qsHex.toLatin1());
    zx_crypto::vt62_crc_encode_blocks(u16CipherKey, reinterpret_cast<uint8_t *>(qbaBytes.data()),
                                      u16CipherKey, static_cast<uint32_t>(qbaBytes.size()));
    return ZX_STRING::bytesToString(qbaBytes);
}

// The key must equal the u16CipherKey of the settings that will hold the result, or decipher()
// yields other text.
QString ZX_depotSettings::encipher(const QString &qsText, uint16_t u16Key)
{
    QByteArray qbaBytes = qsText.toUtf8();
    zx_crypto::vt62_crc_encode_blocks(u16Key, reinterpret_cast<uint8_t *>(qbaBytes.data()), u16Key,
                                      static_cast<uint32_t>(qbaBytes.size()));
    return QString::fromLatin1(qbaBytes.toHex());
}
