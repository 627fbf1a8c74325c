// SPDX-License-Identifier: Apache-2.0
// The depot client's download check and its URL guard, without a network.
// A download (served from a file: URL, through the client's whole reply
// path and its size watch) is kept exactly when its length is the entry's
// size and its MD5, computed here apart with QCryptographicHash, is the
// entry's checksum of 32 hexadecimal digits; a kept download holds exactly
// the served bytes. staysOnDepot never accepts a URL whose scheme, host or
// port (the scheme's default standing for none) differ from the base's, or
// that has user info, nor one whose path, decoded and resolved by the
// normaliser below, lies outside the prefix folder; and it answers the same
// every time it is asked.
#include "ZX_FILE_LIST_ITEM.h"
#include "ZX_depotFileClient.h"
#include "ZX_depotSettings.h"
#include "ZX_depotUrls.h"
#include "zx_results.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

QCoreApplication *g_app = nullptr;
QTemporaryDir *g_dir = nullptr;

// ---- The download check ----------------------------------------------------

bool isStrictMd5Text(const QString &qsText)
{
    if (qsText.size() != 32)
        return false;
    for (const QChar c : qsText) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// The input: a mode byte (which checksum text: the body's MD5 in lower or
// upper case, with one digit changed, or text taken from the input), a
// digit position, a signed difference between the entry's size and the
// body's, the length of a checksum text taken from the input, that text,
// then the body.
void checkDownload(const uint8_t *data, size_t size)
{
    if (size < 4)
        return;
    const int mode = data[0] >> 1 & 3;
    const int digit = data[1] % 32;
    const int delta = static_cast<int8_t>(data[2]);
    size_t textLength = data[3] % 48;
    data += 4;
    size -= 4;
    if (mode != 3)
        textLength = 0;
    if (textLength > size)
        textLength = size;
    const QByteArray qbaText(reinterpret_cast<const char *>(data), static_cast<int>(textLength));
    const QByteArray qbaBody(reinterpret_cast<const char *>(data + textLength),
                             static_cast<int>(size - textLength));
    const QByteArray qbaMd5 = QCryptographicHash::hash(qbaBody, QCryptographicHash::Md5);

    ZX_FILE_LIST_ITEM item;
    item.i32Size = qbaBody.size() + delta;
    item.qsLink = QStringLiteral("entry.bin");
    QString qsHex = QString::fromLatin1(qbaMd5.toHex());
    if (mode == 1) {
        qsHex = qsHex.toUpper();
    } else if (mode == 2) {
        const QChar c = qsHex.at(digit);
        qsHex[digit] = c == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    } else if (mode == 3) {
        qsHex = QString::fromLatin1(qbaText);
    }
    item.qsChecksum = qsHex;

    QFile file(g_dir->path() + QStringLiteral("/dl/entry.bin"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(qbaBody) != qbaBody.size())
        std::abort();
    file.close();

    ZX_depotSettings settings;
    settings.qsBaseUrl = QUrl::fromLocalFile(g_dir->path()).toString();
    settings.qsDownloadPathHex = ZX_depotSettings::encipher(QStringLiteral("/dl/"), 0);
    settings.i32InactivityTimeoutMs = 5000;
    settings.i32DownloadTimeoutMs = 5000;
    ZX_depotFileClient client(settings);
    QEventLoop loop;
    bool bDone = false;
    qint32 i32Result = 0;
    ZX_FILE_LIST_ITEM got;
    QObject::connect(&client, &ZX_depotFileClient::fileDownloadDone, &loop,
                     [&](qint32 i32Error, const ZX_FILE_LIST_ITEM &done) {
                         bDone = true;
                         i32Result = i32Error;
                         got = done;
                         loop.quit();
                     });
    client.downloadFile(item);
    if (!bDone)
        loop.exec();
    if (!bDone)
        std::abort();

    const bool bExpected = item.i32Size == qbaBody.size() && isStrictMd5Text(item.qsChecksum)
                           && QByteArray::fromHex(item.qsChecksum.toLatin1()) == qbaMd5;
    if (bExpected != (i32Result == zx_result::ok))
        std::abort();
    if (bExpected ? got.qbaData != qbaBody : !got.qbaData.isEmpty())
        std::abort();
    if (!bExpected && i32Result != zx_result::replyRefused)
        std::abort();
}

// ---- The URL guard ---------------------------------------------------------

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isUtf8(const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// The path as a server that decodes it (as often as it holds escapes, up to
// eight times) and resolves its dot segments sees it; false when it cannot
// be told: escapes still left, bytes that are no UTF-8, a ';', or dot
// segments above the root.
bool normalised(std::string path, std::string *out)
{
    for (int pass = 0; pass < 8 && path.find('%') != std::string::npos; ++pass) {
        std::string decoded;
        for (size_t i = 0; i < path.size(); ++i) {
            if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0
                && hexValue(path[i + 2]) >= 0) {
                decoded += static_cast<char>(hexValue(path[i + 1]) << 4 | hexValue(path[i + 2]));
                i += 2;
            } else {
                decoded += path[i];
            }
        }
        if (decoded == path)
            break;
        path = decoded;
    }
    if (path.find('%') != std::string::npos || path.find(';') != std::string::npos || !isUtf8(path))
        return false;
    for (char &c : path) {
        if (c == '\\')
            c = '/';
    }
    std::string result;
    size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    while (true) {
        const size_t end = path.find('/', start);
        const std::string segment =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const bool last = end == std::string::npos;
        if (segment == "..") {
            const size_t cut = result.rfind('/');
            if (cut == std::string::npos)
                return false;
            result.erase(cut);
            if (last)
                result += '/';
        } else if (segment == ".") {
            if (last)
                result += '/';
        } else {
            result += '/' + segment;
        }
        if (last)
            break;
        start = end + 1;
    }
    *out = result.empty() ? "/" : result;
    return true;
}

int defaultPort(const QString &qsScheme)
{
    if (qsScheme == QLatin1String("https"))
        return 443;
    if (qsScheme == QLatin1String("http"))
        return 80;
    return -1;
}

void checkUrl(const uint8_t *data, size_t size)
{
    QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)).split('\0');
    while (parts.size() < 2)
        parts.append(QByteArray());
    const QString qsBase = QString::fromUtf8(parts.at(0));
    const QUrl target(QString::fromUtf8(parts.at(1)));
    const QString qsPrefix = parts.size() > 2 ? QString::fromUtf8(parts.at(2)) : QString();
    const bool bStays = zx_depot_urls::staysOnDepot(qsBase, target, qsPrefix);
    if (zx_depot_urls::staysOnDepot(qsBase, target, qsPrefix) != bStays
        || zx_depot_urls::staysOnDepot(qsBase, QUrl(target.toString(QUrl::FullyEncoded)), qsPrefix) != bStays)
        std::abort();
    if (!bStays)
        return;
    const QUrl base(qsBase);
    const int i32Default = defaultPort(base.scheme());
    if (!target.isValid() || target.scheme() != base.scheme() || target.host() != base.host()
        || target.port(i32Default) != base.port(i32Default) || !target.userName().isEmpty()
        || !target.password().isEmpty() || !target.userInfo().isEmpty())
        std::abort();
    std::string path, prefix;
    const QString qsPrefixPath = qsPrefix.isNull() ? base.path(QUrl::FullyEncoded) : qsPrefix;
    if (!normalised(target.path(QUrl::FullyEncoded).toStdString(), &path)
        || !normalised(qsPrefixPath.toUtf8().toStdString(), &prefix))
        std::abort();
    const bool bInside = path == prefix
                         || (!prefix.empty() && prefix.back() == '/' && path.rfind(prefix, 0) == 0)
                         || path.rfind(prefix + "/", 0) == 0;
    if (!bInside)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Qt's warnings (a reply read after its abort) would flood the log.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    g_app = new QCoreApplication(*argc, *argv);
    g_dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/fuzz_depot_download-XXXXXX"));
    if (!g_dir->isValid() || !QDir(g_dir->path()).mkdir(QStringLiteral("dl")))
        std::abort();
    std::atexit([] { delete g_dir; });
    return 0;
}

// The first byte's lowest bit picks the check: 0 the download, 1 the URL
// guard (base URL, target URL and prefix, separated by zero bytes).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return -1;
    if (data[0] & 1)
        checkUrl(data + 1, size - 1);
    else
        checkDownload(data, size);
    return 0;
}
