// SPDX-License-Identifier: Apache-2.0
#pragma once

// A real HTTPS depot for the tests (depot_server.py, started as a process on
// 127.0.0.1) and client settings that point at it, with the TLS material of
// the development PKI written as scrambled files the way the build embeds it.

#include "ZX_depotSettings.h"
#include "zx_crypto.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

namespace depot_test
{

// The customer id, API key and secret go both into the client's settings and onto the server's
// command line, so the two sides agree as long as both take them from here.
const QString kCustomerId = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
const QString kApiKey = QStringLiteral("TEST-11112222-33334444-ABCD");
const QString kApiSecret = QStringLiteral("s3ci8iU9fc7k0145");
const QString kTimePath = QStringLiteral("/time");
const QString kFileListPath = QStringLiteral("/files");
const QString kDownloadPath = QStringLiteral("/dl/");
// One key serves the enciphered strings and the scrambled files alike; it has to reach the client
// in u16CipherKey for either to be readable.
constexpr uint16_t kCipherKey = 0x1F2E;

// QSaveFile writes to a temporary file and renames it on commit, so another process polling the
// path sees the old content or the new, not half of it. A failed open, a short write or a failed
// commit returns false and leaves an existing file as it was.
inline bool writeFile(const QString &qsPath, const QByteArray &qbaData)
{
    QSaveFile file(qsPath);
    return file.open(QIODevice::WriteOnly) && file.write(qbaData) == qbaData.size() && file.commit();
}

// A file that can't be opened and an empty one look the same to the caller: both give an empty
// array.
inline QByteArray readFile(const QString &qsPath)
{
    QFile file(qsPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Scrambles a PKI file into resDir; a missing source gives an empty resource.
inline QString scrambledResource(const QString &qsSource, const QString &qsResDir, const QString &qsName)
{
    QByteArray qbaData = readFile(qsSource);
    // Scrambles in place, so the resource has exactly the length of its source.
    zx_crypto::vt62_crc_encode_blocks(kCipherKey, reinterpret_cast<uint8_t *>(qbaData.data()), kCipherKey,
                                      uint32_t(qbaData.size()));
    const QString qsPath = QDir(qsResDir).filePath(qsName);
    writeFile(qsPath, qbaData);
    return qsPath;
}

// The base URL and customer id stay in the clear, while the paths, key and secret are enciphered.
// The certificate fields are wrapped twice: each holds the enciphered path of a file whose content
// is itself scrambled. qsResDir must already exist, since writing a file does not create its
// folder.
inline ZX_depotSettings settingsFor(const QString &qsBaseUrl, const QString &qsResDir,
                                    bool bWithClientCertificate = true)
{
    const QString qsPki = QStringLiteral(ZX_DEV_PKI_DIR);
    auto enc = [](const QString &qsText) { return ZX_depotSettings::encipher(qsText, kCipherKey); };
    ZX_depotSettings settings;
    settings.u16CipherKey = kCipherKey;
    settings.qsBaseUrl = qsBaseUrl;
    settings.qsCustomerId = kCustomerId;
    settings.qsTimePathHex = enc(kTimePath);
    settings.qsFileListPathHex = enc(kFileListPath);
    settings.qsDownloadPathHex = enc(kDownloadPath);
    settings.qsApiKeyHex = enc(kApiKey);
    settings.qsApiSecretHex = enc(kApiSecret);
    // Without a client certificate the settings still name resources, but these are empty files,
    // as their source is missing.
    const QString qsCert = qsPki + (bWithClientCertificate ? "/client.pem" : "/no-such-file");
    const QString qsKey = qsPki + (bWithClientCertificate ? "/client.key" : "/no-such-file");
    settings.qsClientCertResHex = enc(scrambledResource(qsCert, qsResDir, "client_cert"));
    settings.qsClientKeyResHex = enc(scrambledResource(qsKey, qsResDir, "client_key"));
    settings.qsCaPemResHex = enc(scrambledResource(qsPki + "/ca.pem", qsResDir, "ca_pem"));
    settings.qsCaDerResHex = enc(scrambledResource(qsPki + "/ca2.der", qsResDir, "ca_der"));
    return settings;
}

// The same settings as a JSON file, for a program that reads them itself.
inline QJsonObject settingsJson(const ZX_depotSettings &s)
{
    // The strings are copied as they stand, still enciphered, so the key has to travel with them.
    // Settings not listed here are lost on the way: depot_download_probe, for one, takes its
    // download cap from its own argument.
    return QJsonObject{{"baseUrl", s.qsBaseUrl},
                       {"customerId", s.qsCustomerId},
                       {"timePath", s.qsTimePathHex},
                       {"fileListPath", s.qsFileListPathHex},
                       {"downloadPath", s.qsDownloadPathHex},
                       {"apiKey", s.qsApiKeyHex},
                       {"apiSecret", s.qsApiSecretHex},
                       {"clientCert", s.qsClientCertResHex},
                       {"clientKey", s.qsClientKeyResHex},
                       {"caPem", s.qsCaPemResHex},
                       {"caDer", s.qsCaDerResHex},
                       {"key", int(s.u16CipherKey)}};
}

// The inverse of settingsJson, for such a program.
inline ZX_depotSettings settingsFromJson(const QJsonObject &o)
{
    // A missing entry raises no error: it becomes an empty string, or 0 for the key.
    ZX_depotSettings settings;
    settings.qsBaseUrl = o.value("baseUrl").toString();
    settings.qsCustomerId = o.value("customerId").toString();
    settings.qsTimePathHex = o.value("timePath").toString();
    settings.qsFileListPathHex = o.value("fileListPath").toString();
    settings.qsDownloadPathHex = o.value("downloadPath").toString();
    settings.qsApiKeyHex = o.value("apiKey").toString();
    settings.qsApiSecretHex = o.value("apiSecret").toString();
    settings.qsClientCertResHex = o.value("clientCert").toString();
    settings.qsClientKeyResHex = o.value("clientKey").toString();
    settings.qsCaPemResHex = o.value("caPem").toString();
    settings.qsCaDerResHex = o.value("caDer").toString();
    settings.u16CipherKey = static_cast<uint16_t>(o.value("key").toInt());
    return settings;
}

// Runs the depot as a separate process and talks to it through two files: the routes it is to
// answer with and the log of requests it received. start() must return true before baseUrl() is of
// use; after that setRoutes() and requests() can alternate for each case. The destructor ends the
// process, also after a start that failed halfway.
class Server
{
public:
    // qsServer: the certificate served, from the development PKI: "server"
    // (the first CA), "server2" (the second, DER one) or "other-server" (a
    // CA the client does not know).
    // qslExtraArgs: more of depot_server.py's options (--min-version, ...).
    bool start(const QString &qsWorkDir, const QString &qsServer = QStringLiteral("server"),
               const QStringList &qslExtraArgs = QStringList())
    {
        const QString qsPki = QStringLiteral(ZX_DEV_PKI_DIR);
        // The certificate's name is part of the file names, so servers with different certificates
        // can share one work folder; two with the same name would share their routes and log.
        qsScript = QDir(qsWorkDir).filePath(qsServer + "-routes.json");
        qsLog = QDir(qsWorkDir).filePath(qsServer + "-requests.jsonl");
#if defined(Q_OS_WIN)
        // A Windows build under wine cannot start python3: a broker on the
        // machine does (depot_server_broker.py, in ZX_TEST_DEPOT_BROKER), and
        // the files the suite and the server share live in its folder.
        qsBroker = qEnvironmentVariable("ZX_TEST_DEPOT_BROKER");
        if (qsBroker.isEmpty())
            return false;
        // A fresh id for each start keeps the files of several servers apart in the broker's one
        // folder.
        qsBrokerId = QUuid::createUuid().toString(QUuid::Id128);
        qsScript = QDir(qsBroker).filePath(qsBrokerId + "-routes.json");
        qsLog = QDir(qsBroker).filePath(qsBrokerId + "-requests.jsonl");
#endif
        // Needs both paths set above. It puts an empty route table in place before the server
        // starts and removes a log left by an earlier run.
        setRoutes({});
        const QStringList qslArgs = QStringList{"--cert",        qsPki + "/" + qsServer + ".pem",
                                                "--key",         qsPki + "/" + qsServer + ".key",
                                                "--ca",          qsPki + "/ca.pem",
                                                "--script",      qsScript,
                                                "--log",         qsLog,
                                                "--customer-id", kCustomerId,
                                                "--api-key",     kApiKey,
                                                "--api-secret",  kApiSecret}
                                    + qslExtraArgs;
#if defined(Q_OS_WIN)
        if (!writeFile(QDir(qsBroker).filePath(qsBrokerId + ".start"),
                       QJsonDocument(QJsonObject{{"args", QJsonArray::fromStringList(qslArgs)}}).toJson()))
            return false;
        const QString qsPortFile = QDir(qsBroker).filePath(qsBrokerId + ".port");
        QByteArray qbaLine;
        // Polls for at most 1000 rounds of 20 ms, about 20 seconds. If no port file appears, the
        // line stays empty and the check for "PORT " below fails the start.
        for (int i = 0; i < 1000 && qbaLine.isEmpty(); ++i) {
            qbaLine = readFile(qsPortFile).trimmed();
            if (qbaLine.isEmpty())
                QThread::msleep(20);
        }
        QFile::remove(qsPortFile);
#else
        process.start("python3", QStringList{QStringLiteral(DEPOT_SERVER_PY)} + qslArgs);
        if (!process.waitForStarted(10000))
            return false;
        // Waits until a whole line is there, since the first bytes may hold only part of it. The
        // 10 seconds apply to each wait, and a server that exits early ends the loop with false.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return false;
        }
        const QByteArray qbaLine = process.readLine().trimmed();
#endif
        if (!qbaLine.startsWith("PORT "))
            return false;
        // "PORT 40123" gives 40123; text that is no number gives 0 and so fails the start.
        i32Port = qbaLine.mid(5).toInt();
        return i32Port > 0;
    }

    ~Server()
    {
#if defined(Q_OS_WIN)
        // The id is empty if start() was not called or found no broker; then there is nothing to
        // stop or remove.
        if (!qsBrokerId.isEmpty()) {
            writeFile(QDir(qsBroker).filePath(qsBrokerId + ".stop"), QByteArray());
            QFile::remove(qsScript);
            QFile::remove(qsLog);
        }
#else
        // Closes the server's standard input and gives it five seconds to end before killing it.
        // The last wait collects a killed process, so that QProcess is not destroyed while it
        // still runs.
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
#endif
    }

    // Carries port 0 until start() has succeeded.
    QString baseUrl() const
    {
        return QStringLiteral("https://127.0.0.1:%1").arg(i32Port);
    }

    // path -> {"status", "body" | "body_hex", "headers", "no_length"}
    void setRoutes(const QJsonObject &routes)
    {
        // Replaces the whole route table instead of adding to it, and drops the log, so requests()
        // then reports only what came after this call.
        writeFile(qsScript, QJsonDocument(routes).toJson());
        QFile::remove(qsLog);
    }

    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> list;
        // The log is read anew on each call, one JSON object per line. Splitting leaves an empty
        // piece after the last newline, or for a missing log, and that is skipped; a line that
        // does not parse gives an empty object.
        for (const QByteArray &qbaLine : readFile(qsLog).split('\n')) {
            if (!qbaLine.isEmpty())
                list.append(QJsonDocument::fromJson(qbaLine).object());
        }
        return list;
    }

private:
    QProcess process;
    // Both stay empty except on Windows, where the broker is used.
    QString qsBroker;
    QString qsBrokerId;
    QString qsScript;
    QString qsLog;
    int i32Port = 0;
};

// Builds the value for one path in setRoutes(), for a text body; the other keys listed there have
// to be added by hand.
inline QJsonObject route(const QString &qsBody, int i32Status = 200)
{
    return QJsonObject{{"status", i32Status}, {"body", qsBody}};
}

} // namespace depot_test
