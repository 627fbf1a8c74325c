// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

#include <cstdint>

// Where and as whom the depot client connects. Paths, credentials and the
// names of the four TLS resources are kept as hexadecimal text of enciphered
// bytes and deciphered only where they are used.
struct ZX_depotSettings {
    QString qsBaseUrl;
    QString qsCustomerId; // signs the file-list requests of the self-update check
    QString qsTimePathHex;
    QString qsFileListPathHex;
    QString qsDownloadPathHex;
    QString qsApiKeyHex;
    QString qsApiSecretHex;
    QString qsClientCertResHex; // PEM certificate
    QString qsClientKeyResHex;  // PEM RSA private key, no pass phrase
    QString qsCaPemResHex;      // PEM CA certificate
    QString qsCaDerResHex;      // DER CA certificate
    uint16_t u16CipherKey = 0;  // key and address of the block scrambler
    // A request that moves no byte for this long ends as cancelled (0: never).
    int i32InactivityTimeoutMs = 60000;
    // Largest reply kept, downloads apart (they are bounded by the entry's size).
    qint64 i64MaxReplySize = 16 * 1024 * 1024;
    // Whole time of a request from its sending, on top of the inactivity
    // limit: downloads, and every other request (0: no limit).
    int i32DownloadTimeoutMs = 600000;
    int i32RequestTimeoutMs = 120000;
    // Largest response header line (name, ": " and value, a repeated name's
    // values joined) and header block; a reply past either is refused as too
    // large (negative: not checked).
    int i32MaxHeaderLineBytes = 64 * 1024;
    int i32MaxHeaderBytes = 256 * 1024;
    // Largest download: an entry whose size is larger (or negative) is
    // refused before any request.
    qint64 i64MaxDownloadSize = 256 * 1024 * 1024;

    // The build's settings, with the TLS material in the program's resources.
    static ZX_depotSettings fromBuild();

    // Hex text -> bytes -> descrambled -> UTF-8 text up to the first zero byte.
    QString decipher(const QString &qsHex) const;

    // The inverse, for whoever prepares settings (tests, tools).
    static QString encipher(const QString &qsText, uint16_t u16Key);
};
