// SPDX-License-Identifier: Apache-2.0
// The depot client against a real TLS peer: a local HTTPS depot that
// requires and checks the client certificate and answers scripted replies.
#include "ZX_depotClient.h"
#include "ZX_depotTls.h"
#include "ZX_depotUrls.h"
#include "depot_test_support.h"
#include "process_runner.h"
#include "zx_build_config.h"
#include "zx_depot_config.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

using namespace depot_test;

namespace
{

QString md5Hex(const QByteArray &qba)
{
    return QString::fromLatin1(QCryptographicHash::hash(qba, QCryptographicHash::Md5).toHex());
}

QJsonObject fileEntry(const QString &qsVersion, const QString &qsUpTime,
                      const QByteArray &qbaData = "firmware", const QString &qsLink = "fw.bin")
{
    return QJsonObject{{"size", qbaData.size()}, {"checksum", md5Hex(qbaData)},
                       {"version", qsVersion},   {"readme", "notes " + qsVersion},
                       {"uptime", qsUpTime},     {"link", qsLink}};
}

QString filesBody(const QJsonArray &entries)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"data", entries}}).toJson(QJsonDocument::Compact));
}

} // namespace

class TestDepot : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    Server server;
    // A second depot on another port, for the redirects that must not reach it.
    Server secondDepot;
    bool bSecondDepotStarted = false;
    QScopedPointer<ZX_depotClient> client;
    QByteArray qbaTlsFloorChild; // what the child of tlsFloorRefuses printed
    // Depots serving other certificates, started once for the rows that share them.
    std::map<QString, std::unique_ptr<Server>> otherDepots;

    Server *depotServing(const QString &qsCertificate)
    {
        std::unique_ptr<Server> &pDepot = otherDepots[qsCertificate];
        if (pDepot == nullptr) {
            const QString qsDir = tmp.filePath("depot-" + qsCertificate);
            pDepot.reset(new Server);
            // At security level 0: OpenSSL 3.0 serves a weak certificate only so.
            if (!QDir().mkpath(qsDir)
                || !pDepot->start(qsDir, qsCertificate, {"--ciphers", "DEFAULT:@SECLEVEL=0"}))
                pDepot.reset();
        }
        return pDepot.get();
    }

    ZX_depotSettings settings(bool bWithCertificate = true, const QString &qsBaseUrl = QString())
    {
        const QString qsDir = tmp.filePath(bWithCertificate ? "res" : "res-nocert");
        QDir().mkpath(qsDir);
        return settingsFor(qsBaseUrl.isEmpty() ? server.baseUrl() : qsBaseUrl, qsDir, bWithCertificate);
    }

    // Runs one request and returns the arguments of its reply signal.
    template <typename Signal, typename Start>
    QList<QVariant> await(ZX_depotClient &c, Signal signal, Start start)
    {
        QSignalSpy spy(&c, signal);
        start();
        if (!spy.wait(15000) || spy.count() != 1)
            return {};
        return spy.takeFirst();
    }

    QList<QVariant> serverTime(ZX_depotClient &c)
    {
        return await(c, &ZX_depotClient::serverTimeReply, [&] { emit c.doQuertServerTime(); });
    }

    QList<QVariant> fileList(ZX_depotClient &c, const QString &qsName = "tool_win")
    {
        return await(c, QOverload<qint32, QString>::of(&ZX_depotClient::fileListReply),
                     [&] { emit c.doQueryServerFileList(kCustomerId, qsName); });
    }

    QList<QVariant> call(ZX_depotClient &c, const QString &qsFunc, const QString &qsArgs = "{}")
    {
        return await(c, QOverload<qint32, QString>::of(&ZX_depotClient::invokeServerCallReply),
                     [&] { emit c.doInvokeServerCall(qsFunc, qsArgs); });
    }

    // One request of a kind ("time", "list", "call" to /api/do, or
    // "download" of item) and the arguments of its reply signal.
    QList<QVariant> runRequest(ZX_depotClient &c, const QString &qsKind, const ZX_FILE_LIST_ITEM &item)
    {
        if (qsKind == "time")
            return serverTime(c);
        if (qsKind == "list")
            return fileList(c);
        if (qsKind == "call")
            return call(c, "/api/do");
        return await(c, &ZX_depotClient::fileDownloadDone, [&] { emit c.doGetFirmwareFromServer(item); });
    }

    static ZX_FILE_LIST_ITEM listItem(const QString &qsLink, const QByteArray &qbaData)
    {
        ZX_FILE_LIST_ITEM item;
        item.i32Size = qbaData.size();
        item.qsChecksum = md5Hex(qbaData);
        item.qsLink = qsLink;
        return item;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(QSslSocket::supportsSsl());
        // A child of the suite (see tlsFloorRefuses) starts the depots it needs.
        if (!qEnvironmentVariableIsSet("ZX_TEST_TLS_CHILD"))
            QVERIFY2(server.start(tmp.path()), "the test depot did not start");
        client.reset(new ZX_depotClient(settings()));
    }

    void buildSettingsDecipher()
    {
        const ZX_depotSettings build = ZX_depotSettings::fromBuild();
        QCOMPARE(build.qsBaseUrl, QString(ZX_DEPOT_BASE_URL));
        QCOMPARE(build.decipher(build.qsTimePathHex), QString(EXPECTED_TIME_PATH));
        QCOMPARE(build.decipher(build.qsFileListPathHex), QString(EXPECTED_FILE_LIST_PATH));
        QCOMPARE(build.decipher(build.qsDownloadPathHex), QString(EXPECTED_DOWNLOAD_PATH));
        QCOMPARE(build.decipher(build.qsApiKeyHex), QString(EXPECTED_API_KEY));
        QCOMPARE(build.decipher(build.qsApiSecretHex), QString(EXPECTED_API_SECRET));
        QVERIFY(QFile::exists(build.decipher(build.qsClientCertResHex)));
        // The build's client reads its TLS material from the embedded resources.
        QFile resource(build.decipher(build.qsClientKeyResHex));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QVERIFY(!resource.readAll().contains("PRIVATE KEY"));
    }

    // A port left out is the scheme's own: an http base and a target on 443
    // are two servers, an https base and one on 443 the same. A path is
    // judged as a server decodes it.
    void urlGuard_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("stays");
        QTest::newRow("https, 443 named") << "https://depot.test/api"
                                          << "https://depot.test:443/api/x" << true;
        QTest::newRow("http, 80 named") << "http://depot.test/api"
                                        << "http://depot.test:80/api/x" << true;
        QTest::newRow("http, 443 named") << "http://depot.test/api"
                                         << "http://depot.test:443/api/x" << false;
        QTest::newRow("http on 443, none named") << "http://depot.test:443/api"
                                                 << "http://depot.test/api/x" << false;
        // "%252%18" decodes to "%2" and a control character, which no server
        // decodes further: an escape is left.
        QTest::newRow("an escape left after one decoding") << "https://depot.test/api"
                                                           << "https://depot.test/api/x/%252%18" << false;
        QTest::newRow("escapes decoded twice") << "https://depot.test/api"
                                               << "https://depot.test/api/x/%2541" << true;
    }

    void urlGuard()
    {
        QFETCH(QString, base);
        QFETCH(QString, target);
        QFETCH(bool, stays);
        QCOMPARE(zx_depot_urls::staysOnDepot(base, QUrl(target)), stays);
    }

    void credentialsAreNotInTheProgram()
    {
        const QByteArray qbaProgram = readFile(EMBERWRAP_PATH);
        QVERIFY(qbaProgram.size() > 0);
        // A program with the same libraries and no settings: a text that it
        // holds as well comes from those (a Windows build links Qt and
        // OpenSSL in, which hold "0123456789abcdef" and the PEM headers), so
        // emberwrap may hold it as often, never more.
        const QByteArray qbaReference = readFile(BEARER_PROBE_PATH);
        QVERIFY(qbaReference.size() > 0);
        for (const char *pszSecret : {EXPECTED_API_KEY, EXPECTED_API_SECRET, EXPECTED_TIME_PATH,
                                      EXPECTED_FILE_LIST_PATH, "BEGIN RSA PRIVATE KEY"}) {
            QVERIFY2(qbaProgram.count(pszSecret) <= qbaReference.count(pszSecret), pszSecret);
            // A Qt string literal is stored as UTF-16, little-endian on
            // every platform Qt targets: each ASCII byte followed by a zero.
            QByteArray qbaUtf16;
            for (const char *p = pszSecret; *p != '\0'; ++p)
                qbaUtf16.append(*p).append('\0');
            QVERIFY2(qbaProgram.count(qbaUtf16) <= qbaReference.count(qbaUtf16),
                     qPrintable(QString("%1 (UTF-16)").arg(pszSecret)));
        }
    }

    void serverTimeReplies_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<qint64>("expectedTime");
        QTest::newRow("number") << R"({"data": 1700000000.25})" << 0 << qint64(1700000000250);
        QTest::newRow("text instead of a number") << R"({"data": "1700000000"})" << -51 << qint64(-1);
        QTest::newRow("null") << R"({"data": null})" << -51 << qint64(-1);
        QTest::newRow("true") << R"({"data": true})" << -51 << qint64(-1);
        QTest::newRow("false") << R"({"data": false})" << -51 << qint64(-1);
        QTest::newRow("no data") << R"({"time": 1700000000})" << -51 << qint64(-1);
        QTest::newRow("an object") << R"({"data": {"t": 1700000000}})" << -51 << qint64(-1);
        QTest::newRow("1e17 s") << R"({"data": 1e17})" << -51 << qint64(-1);
        QTest::newRow("-1e17 s") << R"({"data": -1e17})" << -51 << qint64(-1);
        QTest::newRow("9e15 s") << R"({"data": 9e15})" << -51 << qint64(-1);
        QTest::newRow("just under 9e15 s") << R"({"data": 8.99e15})" << 0 << qint64(8990000000000000000);
        QTest::newRow("1e400 s") << R"({"data": 1e400})" << -51 << qint64(-1);
        QTest::newRow("NaN") << R"({"data": NaN})" << -51 << qint64(-1);
        QTest::newRow("Infinity") << R"({"data": -Infinity})" << -51 << qint64(-1);
        QTest::newRow("before 1970") << R"({"data": -1.5})" << 0 << qint64(-1500);
        QTest::newRow("empty body") << "" << -51 << qint64(-1);
        QTest::newRow("not JSON") << "<html>busy</html>" << -51 << qint64(-1);
        QTest::newRow("empty object") << "{}" << -51 << qint64(-1);
        QTest::newRow("array") << "[1, 2]" << -51 << qint64(-1);
        QTest::newRow("zero byte inside")
            << QString::fromLatin1(R"({"data": 12})") + QChar(0) + "trailing" << 0 << qint64(12000);
    }

    void serverTimeReplies()
    {
        QFETCH(QString, body);
        QFETCH(int, code);
        QFETCH(qint64, expectedTime);
        server.setRoutes({{kTimePath, route(body)}});
        // A known time and offset first, which a refused reply must leave.
        const qint64 i64OldTime = client->serverTime();
        const qint64 i64OldOffset = client->serverTimeOffset();
        const qint64 i64Before = ZX_depotClient::clockValue();
        const QList<QVariant> reply = serverTime(*client);
        const qint64 i64After = ZX_depotClient::clockValue();
        QCOMPARE(reply.size(), 2);
        QCOMPARE(reply[0].toInt(), code);
        QCOMPARE(reply[1].toString(), code == 0 ? QString() : QString("ERROR: No time reply"));
        QCOMPARE(client->i32Code, code);
        if (code == 0) {
            QCOMPARE(client->serverTime(), expectedTime);
            // offset = server time - midpoint of request and reply
            QVERIFY(client->serverTimeOffset() <= expectedTime - i64Before);
            QVERIFY(client->serverTimeOffset() >= expectedTime - i64After);
        } else {
            QCOMPARE(client->serverTime(), i64OldTime);
            QCOMPARE(client->serverTimeOffset(), i64OldOffset);
        }
        QCOMPARE(server.requests().value(0).value("method").toString(), QString("GET"));
    }

    void fileListOrders_data()
    {
        QTest::addColumn<QStringList>("upTimes");
        QTest::addColumn<QString>("kept");
        const QString d = "2024-05-0%1T10:00:00Z";
        QTest::newRow("ascending") << QStringList{d.arg(1), d.arg(2), d.arg(3)} << "v3";
        QTest::newRow("descending") << QStringList{d.arg(3), d.arg(2), d.arg(1)} << "v3";
        QTest::newRow("2-1-3") << QStringList{d.arg(2), d.arg(1), d.arg(3)} << "v3";
        QTest::newRow("3-1-2") << QStringList{d.arg(3), d.arg(1), d.arg(2)} << "v2";
        QTest::newRow("one entry") << QStringList{d.arg(5)} << "v5";
    }

    void fileListOrders()
    {
        QFETCH(QStringList, upTimes);
        QFETCH(QString, kept);
        QJsonArray entries;
        for (const QString &qsTime : upTimes)
            entries.append(fileEntry("v" + qsTime.mid(9, 1), qsTime, "bytes " + qsTime.toUtf8()));
        server.setRoutes({{kFileListPath, route(filesBody(entries))}});
        const QList<QVariant> reply = fileList(*client);
        QCOMPARE(reply.value(0).toInt(), 0);
        QCOMPARE(reply.value(1).toString(), QString());
        const QList<ZX_FILE_LIST_ITEM> list = client->fileList();
        QCOMPARE(list.size(), 1);
        const ZX_FILE_LIST_ITEM &item = list.first();
        QCOMPARE(item.qsVersion, kept);
        const QString qsTime = QString("2024-05-0%1T10:00:00Z").arg(kept.mid(1));
        QCOMPARE(item.i64UpTime, QDateTime::fromString(qsTime, Qt::ISODate).toMSecsSinceEpoch());
        QCOMPARE(item.qsUpTime, QLocale().toString(QDateTime::fromString(qsTime, Qt::ISODate).toLocalTime(),
                                                   QLocale::LongFormat));
        QCOMPARE(item.qsChecksum, md5Hex("bytes " + qsTime.toUtf8()));
        QCOMPARE(item.i32Size, int(("bytes " + qsTime.toUtf8()).size()));
        QCOMPARE(item.qsReadMe, "notes " + kept);
        QCOMPARE(item.qsLink, QString("fw.bin"));
        QVERIFY(item.qbaData.isEmpty());
    }

    void fileListWithoutEntries_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("code");
        QTest::newRow("empty array") << R"({"data": []})" << 0;
        QTest::newRow("data is an object") << R"({"data": {"size": 1}})" << -19;
        QTest::newRow("no data") << R"({"files": []})" << -19;
        QTest::newRow("not JSON") << "oops" << -19;
    }

    void fileListWithoutEntries()
    {
        QFETCH(QString, body);
        QFETCH(int, code);
        // Start from a kept entry: only a successful reply replaces it.
        server.setRoutes({{kFileListPath, route(filesBody({fileEntry("v1", "2024-01-01T00:00:00Z")}))}});
        QCOMPARE(fileList(*client).value(0).toInt(), 0);
        server.setRoutes({{kFileListPath, route(body)}});
        const QList<QVariant> reply = fileList(*client);
        QCOMPARE(reply.value(0).toInt(), code);
        QCOMPARE(reply.value(1).toString(), code == 0 ? QString() : QString("ERROR: No file on server"));
        QCOMPARE(client->fileList().size(), code == 0 ? 0 : 1);
        QCOMPARE(client->i32Code, code);
    }

    void signedFileListRequest_data()
    {
        QTest::addColumn<bool>("before1970"); // the server's time is before 1970 on the client's clock
        QTest::newRow("server time after 1970") << false;
        QTest::newRow("server time before 1970") << true;
    }

    void signedFileListRequest()
    {
        QFETCH(bool, before1970);
        ZX_depotClient early(settings());
        ZX_depotClient &c = before1970 ? early : *client;
        if (before1970) {
            server.setRoutes({{kTimePath, route(R"({"data": -1})")}});
            QCOMPARE(serverTime(c).value(0).toInt(), 0);
        }
        server.setRoutes({{kFileListPath, route(R"({"data": []})")}});
        // The C library's generator is the whole process's: a request
        // neither reseeds nor draws from it.
        std::srand(12345);
        const int i32FirstDraw = std::rand();
        std::srand(12345);
        const qint64 i64Before = ZX_depotClient::clockValue() + c.serverTimeOffset();
        QCOMPARE(fileList(c, "tool_win").value(0).toInt(), 0);
        const qint64 i64After = ZX_depotClient::clockValue() + c.serverTimeOffset();
        QCOMPARE(std::rand(), i32FirstDraw);

        const QJsonObject request = server.requests().value(0);
        QCOMPARE(request.value("method").toString(), QString("POST"));
        QCOMPARE(request.value("path").toString(), kFileListPath);
        QCOMPARE(request.value("headers").toObject().value("content-type").toString(),
                 QString("application/x-www-form-urlencoded"));
        QVERIFY(request.value("token_ok").toBool());
        // Lower-case hexadecimal, a leading '-' when negative.
        const QString qsT = request.value("t").toString();
        QVERIFY2(QRegularExpression("^-?[1-9a-f][0-9a-f]*$").match(qsT).hasMatch(), qPrintable(qsT));
        bool bOk = false;
        const qint64 t = qsT.toLongLong(&bOk, 16);
        QVERIFY(bOk);
        QVERIFY(t >= i64Before && t <= i64After);
        QCOMPARE(t < 0, before1970);
        const QString qsToken = request.value("form").toObject().value("a").toString();
        QCOMPARE(request.value("body").toString(), "a=" + qsToken + "&n=tool_win");
        QVERIFY(!request.value("body").toString().contains(kCustomerId));

        // The nonce does not follow from t: in a few requests, at most one
        // (by chance, 1 in 65,536 each) is what srand(t) would give.
        int i32Predicted = 0;
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(fileList(c, "tool_win").value(0).toInt(), 0);
            const QJsonObject again = server.requests().value(0);
            QVERIFY(again.value("token_ok").toBool());
            const qint64 tAgain = again.value("t").toString().toLongLong(nullptr, 16);
            std::srand(static_cast<unsigned>(static_cast<quint32>(tAgain)));
            if (again.value("nonce").toString() == QString("%1").arg(quint16(std::rand()), 4, 16, QChar('0')))
                ++i32Predicted;
            server.setRoutes({{kFileListPath, route(R"({"data": []})")}});
        }
        QVERIFY2(i32Predicted <= 1, qPrintable(QString("%1 of 8 nonces predicted").arg(i32Predicted)));
    }

    void fileNameIsFormEncoded()
    {
        server.setRoutes({{kFileListPath, route(R"({"data": []})")}});
        QCOMPARE(fileList(*client, "a b&n=x+y%").value(0).toInt(), 0);
        const QJsonObject request = server.requests().value(0);
        QCOMPARE(request.value("form").toObject().value("n").toString(), QString("a b&n=x+y%"));
        QCOMPARE(request.value("form").toObject().keys(), QStringList({"a", "n"}));
        QVERIFY(request.value("token_ok").toBool());
    }

    void downloads_data()
    {
        QTest::addColumn<QJsonObject>("routes");
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<int>("code");
        const QByteArray fw = QByteArray("\x7F"
                                         "ELF firmware image ")
                              + QByteArray(5000, '\xA5');
        const QString hex = QString::fromLatin1(fw.toHex());
        const QJsonObject good = fileEntry("2.0", "2024-06-01T00:00:00Z", fw, "fw.bin");
        QJsonObject upper = good;
        upper["checksum"] = good.value("checksum").toString().toUpper();
        QTest::newRow("good") << QJsonObject{{"/dl/fw.bin", QJsonObject{{"body_hex", hex}}}} << good << 0;
        QTest::newRow("upper-case checksum")
            << QJsonObject{{"/dl/fw.bin", QJsonObject{{"body_hex", hex}}}} << upper << 0;
        // Its 32 digits are right, but a checksum is nothing else.
        QJsonObject padded = good;
        padded["checksum"] = good.value("checksum").toString() + " ";
        QTest::newRow("checksum with a blank after it")
            << QJsonObject{{"/dl/fw.bin", QJsonObject{{"body_hex", hex}}}} << padded << -51;
        QTest::newRow("one byte too long")
            << QJsonObject{{"/dl/fw.bin", QJsonObject{{"body_hex", hex + "00"}}}} << good << -51;
        QTest::newRow("checksum differs")
            << QJsonObject{{"/dl/fw.bin", QJsonObject{{"body_hex", QString(hex).replace(0, 2, "7e")}}}}
            << good << -51;
        QTest::newRow("no content length")
            << QJsonObject{{"/dl/fw.bin", QJsonObject{{"body_hex", hex}, {"no_length", true}}}} << good << 0;
        // A chain of n redirects from /dl/fw.bin to the file: 3 are followed, 4 are too many.
        auto chain = [&](int n) {
            QJsonObject routes;
            for (int i = 0; i < n; ++i)
                routes[i == 0 ? QString("/dl/fw.bin") : QString("/dl/hop%1").arg(i)] = QJsonObject{
                    {"status", 302}, {"headers", QJsonObject{{"Location", QString("/dl/hop%1").arg(i + 1)}}}};
            routes[n == 0 ? QString("/dl/fw.bin") : QString("/dl/hop%1").arg(n)] =
                QJsonObject{{"body_hex", hex}};
            return routes;
        };
        QTest::newRow("two redirects") << chain(2) << good << 0;
        QTest::newRow("three redirects") << chain(3) << good << 0;
        QTest::newRow("four redirects") << chain(4) << good << int(QNetworkReply::TooManyRedirectsError);
        QTest::newRow("more than 3 redirects")
            << QJsonObject{{"/dl/fw.bin", QJsonObject{{"status", 302},
                                                      {"headers", QJsonObject{{"Location", "/dl/fw.bin"}}}}}}
            << good << int(QNetworkReply::TooManyRedirectsError);
        QTest::newRow("not found") << QJsonObject{} << good << int(QNetworkReply::ContentNotFoundError);
    }

    void downloads()
    {
        QFETCH(QJsonObject, routes);
        QFETCH(QJsonObject, entry);
        QFETCH(int, code);
        QJsonObject listed = routes;
        listed[kFileListPath] = QJsonObject{{"body", filesBody({entry})}};
        server.setRoutes(listed);
        QCOMPARE(fileList(*client).value(0).toInt(), 0);
        const ZX_FILE_LIST_ITEM item = client->fileList().value(0);

        QSignalSpy progress(client.data(), &ZX_depotClient::fileDownloadProgress);
        const QList<QVariant> done = await(*client, &ZX_depotClient::fileDownloadDone,
                                           [&] { emit client->doGetFirmwareFromServer(item); });
        QCOMPARE(done.size(), 2);
        QCOMPARE(done[0].toInt(), code);
        const ZX_FILE_LIST_ITEM result = done[1].value<ZX_FILE_LIST_ITEM>();
        QCOMPARE(result.qsVersion, QString("2.0"));
        QCOMPARE(result.qbaData.size(), code == 0 ? item.i32Size : 0);
        if (code == 0)
            QCOMPARE(md5Hex(result.qbaData), item.qsChecksum.toLower());
        QCOMPARE(client->lastFirmware().qbaData, result.qbaData);

        QVERIFY(progress.count() >= 1);
        QCOMPARE(progress.last().value(0).toUInt(), 100u);
        QCOMPARE(progress.last().value(1).toString(),
                 code == 0 ? QString("Download the burner firmware successfully")
                           : QString("ERROR: Failed to download the burner firmware, please try again"));
        quint32 u32Previous = 0;
        for (const QList<QVariant> &step : qAsConst(progress)) {
            QVERIFY(step.value(0).toUInt() >= u32Previous && step.value(0).toUInt() <= 100);
            u32Previous = step.value(0).toUInt();
        }
        if (code == 0 && QTest::currentDataTag() == QLatin1String("no content length")) {
            // Progress from the entry's size reaches 100 before the finish.
            QVERIFY(progress.count() >= 2);
            QCOMPARE(progress.at(progress.count() - 2).value(0).toUInt(), 100u);
        }
    }

    void autoDownloadAfterFileList()
    {
        const QByteArray fw = "auto firmware";
        server.setRoutes(
            {{kFileListPath, route(filesBody({fileEntry("3.1", "2024-07-01T00:00:00Z", fw, "a.bin")}))},
             {"/dl/a.bin", QJsonObject{{"body", QString::fromLatin1(fw)}}}});
        client->setAutoDownload(true);
        QSignalSpy done(client.data(), &ZX_depotClient::fileDownloadDone);
        QCOMPARE(fileList(*client).value(0).toInt(), 0);
        QVERIFY(done.count() == 1 || done.wait(15000));
        client->setAutoDownload(false);
        QCOMPARE(done.first().value(0).toInt(), 0);
        QCOMPARE(done.first().value(1).value<ZX_FILE_LIST_ITEM>().qbaData, fw);
    }

    void genericCallReplies_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("retCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("OK in capitals with code 3")
            << R"({"data":"OK","code":3,"retcode":5,"output":"o"})" << 0 << "" << 5 << "o";
        QTest::newRow("any text with code 0")
            << R"({"data":"whatever","code":0,"retcode":7,"output":"done"})" << 0 << "" << 7 << "done";
        QTest::newRow("mismatch with code 1")
            << R"({"data":"mismatch","code":1})" << -65 << "mismatch" << -65 << "";
        QTest::newRow("MISMATCH with code 1")
            << R"({"data":"MISMATCH","code":1})" << -51 << "MISMATCH" << -51 << "";
        QTest::newRow("refused") << R"({"data":"denied","code":2})" << -51 << "denied" << -51 << "";
        QTest::newRow("empty object") << "{}" << 0 << "" << -51 << "";
        QTest::newRow("data and code null")
            << R"({"data":null,"code":null})" << -51 << "ERROR: Unknow error" << -99 << "";
        QTest::newRow("retcode not integral")
            << R"({"data":"ok","code":0,"retcode":1.5})" << 0 << "" << -51 << "";
        // Only ASCII letters count as "ok": the Kelvin sign folds to k, but is not one.
        QTest::newRow("o and the Kelvin sign with code 3")
            << QString::fromUtf8(R"({"data":"o\u212A","code":3})") << -51 << QString::fromUtf8("o\u212A")
            << -51 << "";
    }

    void genericCallReplies()
    {
        QFETCH(QString, body);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(int, retCode);
        QFETCH(QString, output);
        server.setRoutes({{"/api/do", route(body)}});
        client->setExtraFormFields({{"device", "ember-7"}});
        const QList<QVariant> reply = call(*client, "/api/do", R"({"x":1})");
        client->setExtraFormFields({});
        QCOMPARE(reply.value(0).toInt(), code);
        QCOMPARE(reply.value(1).toString(), message);
        QCOMPARE(client->i32Code, code);
        if (retCode != -99)
            QCOMPARE(client->retCode(), retCode);
        if (code == 0)
            QCOMPARE(client->output(), output);

        const QJsonObject request = server.requests().value(0);
        QVERIFY(request.value("verify_ok").toBool());
        QStringList names;
        for (const QJsonValue &part : request.value("parts").toArray()) {
            names << part.toObject().value("name").toString();
            QCOMPARE(part.toObject().value("content_type").toString(), QString("text"));
        }
        QCOMPARE(names, QStringList({"apikey", "verify", "ts", "args", "device"}));
        QCOMPARE(request.value("parts").toArray().at(3).toObject().value("body").toString(),
                 QString(R"({"x":1})"));
        QCOMPARE(request.value("parts").toArray().at(0).toObject().value("disposition").toString(),
                 QString("form-data; name=\"apikey\""));
    }

    void unknownPathIs203()
    {
        server.setRoutes({});
        const QList<QVariant> reply = call(*client, "/api/unknown");
        QCOMPARE(reply.value(0).toInt(), 203);
        QCOMPARE(reply.value(1).toString(),
                 QString("ERROR: Failed to connect to server, please use the latest tool"));
    }

    // A call that leaves the depot's host or port, or the base URL's path
    // (basePath: the base URL's own path), is refused before it is sent.
    void callsOffTheDepotAreRefused_data()
    {
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QString>("func");
        QTest::newRow("user info") << ""
                                   << "@evil.example/steal";
        QTest::newRow("longer host") << ""
                                     << ".evil.example/steal";
        QTest::newRow("other port") << ""
                                    << "1/x";
        QTest::newRow("dot segments") << "/base"
                                      << "/../api/do";
        QTest::newRow("%2e%2e") << "/base"
                                << "/%2e%2e/api/do";
        QTest::newRow("%2E%2E%2F") << "/base"
                                   << "/%2E%2E%2Fapi/do";
        QTest::newRow("a sibling of the base path") << "/base"
                                                    << "x";
    }

    void callsOffTheDepotAreRefused()
    {
        QFETCH(QString, basePath);
        QFETCH(QString, func);
        server.setRoutes({{"/api/do", route(R"({"data":"ok","code":0,"retcode":0})")}});
        QScopedPointer<ZX_depotClient> below;
        if (!basePath.isEmpty())
            below.reset(new ZX_depotClient(settings(true, server.baseUrl() + basePath)));
        const QList<QVariant> reply = call(below.isNull() ? *client : *below, func);
        QCOMPARE(reply.value(0).toInt(), -51);
        QCOMPARE(reply.value(1).toString(),
                 "ERROR: Refused to send a server call outside the depot: " + func);
        QCOMPARE(server.requests().size(), 0);
    }

    void tsIsTheShiftedClock_data()
    {
        QTest::addColumn<bool>("timeReply");     // a server-time reply before the call
        QTest::addColumn<qint64>("serverAhead"); // seconds the server's clock is ahead of the client's
        QTest::newRow("no server time") << false << qint64(0);
        QTest::newRow("server an hour ahead") << true << qint64(3600);
        QTest::newRow("server two hours behind") << true << qint64(-7200);
    }

    void tsIsTheShiftedClock()
    {
#if defined(Q_OS_WIN)
        QSKIP("Windows takes the time zone from the system; TZ sets only the C runtime's");
#endif
        QFETCH(bool, timeReply);
        QFETCH(qint64, serverAhead);
        const QByteArray qbaOldTz = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        ZX_depotClient c(settings());
        const qint64 i64Unix = QDateTime::currentSecsSinceEpoch();
        // The depot's time on the client's clock (UTC+8 runs 8 hours behind).
        server.setRoutes({{kTimePath, route(QString(R"({"data": %1})").arg(i64Unix - 28800 + serverAhead))},
                          {"/api/do", route("{}")}});
        const bool bTimeOk = !timeReply || serverTime(c).value(0).toInt() == 0;
        const int i32CallCode = call(c, "/api/do").value(0).toInt();
        if (qbaOldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", qbaOldTz);
        tzset();
        QVERIFY(bTimeOk);
        QCOMPARE(i32CallCode, 0);
        const QJsonObject request = server.requests().value(timeReply ? 1 : 0);
        QVERIFY(request.value("verify_ok").toBool());
        const QJsonArray parts = request.value("parts").toArray();
        const qint64 ts = parts.at(2).toObject().value("body").toString().toLongLong();
        QVERIFY2(qAbs(ts - (i64Unix - 28800 + serverAhead)) <= 2, qPrintable(QString::number(ts - i64Unix)));
    }

    // Every kind of request refuses a depot whose certificate chains to
    // neither configured CA: TLS errors are never ignored.
    void serverFromAnotherCaIsRefused_data()
    {
        QTest::addColumn<QString>("request");
        for (const char *pszRequest : {"time", "list", "call", "download"})
            QTest::newRow(pszRequest) << pszRequest;
    }

    void serverFromAnotherCaIsRefused()
    {
        QFETCH(QString, request);
        Server other;
        QVERIFY(other.start(tmp.path(), "other-server"));
        other.setRoutes({{kTimePath, route(R"({"data": 1})")},
                         {kFileListPath, route(R"({"data": []})")},
                         {"/api/do", route(R"({"data":"ok","code":0})")},
                         {"/dl/x.bin", route("x")}});
        ZX_depotClient c(settings(true, other.baseUrl()));
        const QList<QVariant> reply = runRequest(c, request, listItem("x.bin", "x"));
        QVERIFY(reply.value(0).toInt() > 0);
        if (request != "download")
            QCOMPARE(reply.value(1).toString(),
                     QString("ERROR: Failed to connect to server, please check if the network is available"));
        QCOMPARE(other.requests().size(), 0);
    }

    // Both configured CAs are trusted, each as what it is: a depot whose
    // certificate chains to the first (PEM) or the second (DER) is reached.
    void bothCasAreTrusted_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::newRow("first CA, PEM") << "server";
        QTest::newRow("second CA, DER") << "server2";
    }

    void bothCasAreTrusted()
    {
        QFETCH(QString, certificate);
        Server depot;
        QVERIFY(QDir().mkpath(tmp.filePath(certificate)));
        QVERIFY(depot.start(tmp.filePath(certificate), certificate));
        depot.setRoutes({{kTimePath, route(R"({"data": 7})")}});
        ZX_depotClient c(settings(true, depot.baseUrl()));
        QCOMPARE(serverTime(c).value(0).toInt(), 0);
        QCOMPARE(c.serverTime(), qint64(7000));
    }

    // The client's own TLS floor and checks, each row a depot wrong in one
    // way only, all under the first CA. The rows run in a child of this
    // suite under a TLS library policy that allows everything (TLS 1.0,
    // security level 0), as some builds of the library ship, so that what
    // refuses the depot is the client and not the library. Each ends as a
    // failed handshake (6, the fixed message) before a byte of the request
    // is sent, with the check that failed in the error record.
    void tlsFloorRefuses_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QStringList>("serverArgs");
        QTest::addColumn<QString>("detail");
        const QString handshake = "TLS: the handshake failed: no protocol version or cipher in common";
        const QStringList tls12 = {"--max-version", "TLSv1_2", "--ciphers"};
        const QStringList weakKeys = {"--ciphers", "DEFAULT:@SECLEVEL=0"};
        QTest::newRow("TLS 1.1 only")
            << "server" << QStringList{"--min-version", "TLSv1_1",   "--max-version",
                                       "TLSv1_1",       "--ciphers", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"}
            << handshake;
        QTest::newRow("static RSA only") << "server" << tls12 + QStringList{"AES128-GCM-SHA256"} << handshake;
        QTest::newRow("CBC with SHA-1 only")
            << "server" << tls12 + QStringList{"ECDHE-RSA-AES128-SHA"} << handshake;
        QTest::newRow("CN only, no SAN")
            << "cn-only-server" << QStringList()
            << "TLS: the host 127.0.0.1 is not in the certificate's subject alternative names";
        QTest::newRow("SHA-1 signature")
            << "sha1-server" << weakKeys << "TLS: a certificate of the chain has a SHA-1 or weaker signature";
        QTest::newRow("RSA-1024 key") << "rsa1024-server" << weakKeys
                                      << "TLS: a certificate of the chain has an RSA key under 2048 bits";
        QTest::newRow("another host name")
            << "other-host-server" << QStringList() << "TLS: the certificate is for another host name";
        QTest::newRow("expired") << "expired-server" << QStringList()
                                 << "TLS: the certificate has expired or is not valid yet";
    }

    void tlsFloorRefuses()
    {
        QFETCH(QString, certificate);
        QFETCH(QStringList, serverArgs);
        QFETCH(QString, detail);
        if (!qEnvironmentVariableIsSet("ZX_TEST_TLS_CHILD")) {
            // One child runs every row; each row here reads its outcome.
            if (qbaTlsFloorChild.isNull()) {
                const QString qsConf = tmp.filePath("lax-openssl.cnf");
                QVERIFY(writeFile(qsConf, "openssl_conf = lax_init\n[lax_init]\nssl_conf = lax_ssl\n"
                                          "[lax_ssl]\nsystem_default = lax_default\n[lax_default]\n"
                                          "MinProtocol = TLSv1\nCipherString = ALL:@SECLEVEL=0\n"));
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert("OPENSSL_CONF", qsConf);
                env.insert("ZX_TEST_TLS_CHILD", "1");
                // The results go to a file: a Windows build under wine
                // prints nothing to a pipe.
                const QString qsLog = tmp.filePath("tls-floor-child.txt");
                const ProcessResult r =
                    runProgram(QCoreApplication::applicationFilePath(),
                               {QStringLiteral("tlsFloorRefuses"), QStringLiteral("-o"), qsLog + ",txt"},
                               QString(), env);
                qbaTlsFloorChild = readFile(qsLog) + r.out + r.err;
                QVERIFY2(r.finished, qbaTlsFloorChild.constData());
            }
            const QByteArray qbaTag =
                QByteArray("TestDepot::tlsFloorRefuses(") + QTest::currentDataTag() + ")";
            const int i32Fail = qbaTlsFloorChild.indexOf("FAIL!  : " + qbaTag);
            QVERIFY2(i32Fail < 0, qbaTlsFloorChild.mid(i32Fail, 600).constData());
            QVERIFY2(qbaTlsFloorChild.contains("PASS   : " + qbaTag), qbaTlsFloorChild.constData());
            return;
        }
        Server depot;
        const QString qsDir = tmp.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(QDir().mkpath(qsDir));
        QVERIFY(depot.start(qsDir, certificate, serverArgs));
        depot.setRoutes({{kTimePath, route(R"({"data": 7})")}});
        ZX_depotClient c(settings(true, depot.baseUrl()));
        const QList<QVariant> reply = serverTime(c);
        QCOMPARE(reply.value(0).toInt(), int(QNetworkReply::SslHandshakeFailedError));
        QCOMPARE(reply.value(1).toString(),
                 QString("ERROR: Failed to connect to server, please check if the network is available"));
        QVERIFY2(c.getErrorDetail().startsWith(detail), qPrintable(c.getErrorDetail()));
        QCOMPARE(depot.requests().size(), 0);
    }

    // Every kind of request names the TLS check it failed, a check of Qt's
    // (unknown CA) or of the client's own (host only in the CN), and the
    // client's own refusal ends it as a failed handshake (6).
    void tlsFailureIsNamedForEveryRequest_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("detail");
        // The three other kinds share one reply path, the download has its own.
        for (const char *pszRequest : {"time", "download"})
            QTest::addRow("%s, unknown CA", pszRequest) << pszRequest << "other-server"
                                                        << "TLS: the certificate chains to no trusted CA";
        for (const char *pszRequest : {"time", "list", "call", "download"})
            QTest::addRow("%s, CN only", pszRequest) << pszRequest << "cn-only-server"
                                                     << "TLS: the host 127.0.0.1 is not in the certificate's";
        // Refused by the TLS library's policy where it is strict (Debian's),
        // by the client's own checks where it is not: named the same.
        QTest::newRow("time, SHA-1 signature")
            << "time"
            << "sha1-server"
            << "TLS: a certificate of the chain has a SHA-1 or weaker signature";
        QTest::newRow("time, RSA-1024 key")
            << "time"
            << "rsa1024-server"
            << "TLS: a certificate of the chain has an RSA key under 2048 bits";
    }

    void tlsFailureIsNamedForEveryRequest()
    {
        QFETCH(QString, request);
        QFETCH(QString, certificate);
        QFETCH(QString, detail);
        Server *pDepot = depotServing(certificate);
        QVERIFY(pDepot != nullptr);
        Server &depot = *pDepot;
        depot.setRoutes({{kTimePath, route(R"({"data": 1})")},
                         {kFileListPath, route(R"({"data": []})")},
                         {"/api/do", route(R"({"data":"ok","code":0})")},
                         {"/dl/x.bin", route("x")}});
        ZX_depotClient c(settings(true, depot.baseUrl()));
        const QList<QVariant> reply = runRequest(c, request, listItem("x.bin", "x"));
        QCOMPARE(reply.value(0).toInt(), int(QNetworkReply::SslHandshakeFailedError));
        QCOMPARE(c.i32Code, int(QNetworkReply::SslHandshakeFailedError));
        QVERIFY2(c.getErrorDetail().startsWith(detail), qPrintable(c.getErrorDetail()));
        QCOMPARE(depot.requests().size(), 0);
    }

    // The signature allow-list, read from a certificate's DER: SHA-2 RSA and
    // RSA-PSS pass; SHA-1 (PSS with its default hash too) and DER that does
    // not parse do not.
    void certificateSignatures_data()
    {
        QTest::addColumn<QByteArray>("der");
        QTest::addColumn<bool>("allowed");
        const auto der = [](const char *pszName) {
            return QSslCertificate::fromPath(QStringLiteral(ZX_DEV_PKI_DIR "/%1.pem").arg(pszName))
                .value(0)
                .toDer();
        };
        const QByteArray good = der("server");
        QTest::newRow("SHA-256 RSA") << good << true;
        QTest::newRow("RSA-PSS with SHA-256") << der("pss-server") << true;
        QTest::newRow("SHA-1 RSA") << der("sha1-server") << false;
        QTest::newRow("RSA-PSS with its default hash, SHA-1") << der("pss-sha1-server") << false;
        QTest::newRow("one byte short") << good.left(good.size() - 1) << false;
        // No certificate, only its outer frame, the signature algorithm
        // (SHA-256 RSA) and an empty tbsCertificate before it.
        const QByteArray qbaFrame = QByteArray::fromHex("30003000300b06092a864886f70d01010b");
        QTest::newRow("a frame, lengths in 1 byte") << QByteArray::fromHex("300f") + qbaFrame.mid(2) << true;
        QTest::newRow("a frame, a length in 5 bytes")
            << QByteArray::fromHex("3085000000000f") + qbaFrame.mid(2) << false;
        QTest::newRow("not a sequence") << QByteArray("\x31") + good.mid(1) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void certificateSignatures()
    {
        QFETCH(QByteArray, der);
        QFETCH(bool, allowed);
        QCOMPARE(zx_depot_tls::signatureAllowed(der), allowed);
    }

    // The host must be among the leaf's subject alternative names: an
    // address among its IP entries, a name among its DNS entries, where "*"
    // stands for one whole leftmost label. The common name never counts.
    void subjectAltNameRules_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("matches");
        QTest::newRow("IP entry") << "server"
                                  << "127.0.0.1" << true;
        QTest::newRow("DNS entry") << "server"
                                   << "localhost" << true;
        QTest::newRow("an address only in the CN") << "cn-only-server"
                                                   << "127.0.0.1" << false;
        QTest::newRow("wildcard, one label") << "wildcard-server"
                                             << "a.depot.example" << true;
        QTest::newRow("wildcard, case and final dot") << "wildcard-server"
                                                      << "A.Depot.EXAMPLE." << true;
        QTest::newRow("wildcard, two labels") << "wildcard-server"
                                              << "a.b.depot.example" << false;
        QTest::newRow("wildcard, no label") << "wildcard-server"
                                            << "depot.example" << false;
        QTest::newRow("wildcard, a longer label") << "wildcard-server"
                                                  << "adepot.example" << false;
        QTest::newRow("exact name") << "wildcard-server"
                                    << "exact.example" << true;
        QTest::newRow("below an exact name") << "wildcard-server"
                                             << "a.exact.example" << false;
        QTest::newRow("IPv6 entry, other spelling") << "wildcard-server"
                                                    << "0:0::1" << true;
        QTest::newRow("an address not listed") << "wildcard-server"
                                               << "127.0.0.1" << false;
    }

    void subjectAltNameRules()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, host);
        QFETCH(bool, matches);
        const QList<QSslCertificate> qlLeaf =
            QSslCertificate::fromPath(QStringLiteral(ZX_DEV_PKI_DIR) + "/" + certificate + ".pem");
        QCOMPARE(qlLeaf.size(), 1);
        QCOMPARE(zx_depot_tls::hostInSubjectAltNames(qlLeaf.first(), host), matches);
    }

    // The system's roots are never trusted: in a child of this suite with a
    // private mount namespace whose /etc/ssl/certs (where Qt looks for them)
    // holds only a CA of the tests' own, a depot that CA vouches for is
    // refused. The machine's own folder is never touched.
    void systemRootsAreNotTrusted()
    {
#if defined(Q_OS_WIN)
        QSKIP("needs a Linux mount namespace over /etc/ssl/certs; Qt on Windows (and wine) reads the system "
              "store instead");
#endif
        const QString qsRoots = QStringLiteral(ZX_DEV_PKI_DIR) + "/system-roots";
        if (!qEnvironmentVariableIsSet("ZX_TEST_TLS_CHILD")) {
            if (!QFileInfo(QStringLiteral("/etc/ssl/certs")).isDir()
                || runProgram("unshare", {"--mount", "true"}).exitCode != 0)
                QSKIP("unshare --mount is not allowed here (or there is no /etc/ssl/certs to cover)");
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("ZX_TEST_TLS_CHILD", "1");
            const ProcessResult r = runProgram("unshare",
                                               {"--mount", "--propagation", "private", "sh", "-c",
                                                R"(mount --bind "$1" /etc/ssl/certs && shift && exec "$@")",
                                                "sh", qsRoots, QCoreApplication::applicationFilePath(),
                                                QStringLiteral("systemRootsAreNotTrusted")},
                                               QString(), env);
            QVERIFY2(r.finished && r.exitCode == 0, (r.out + r.err).constData());
            QVERIFY2(r.out.contains("PASS   : TestDepot::systemRootsAreNotTrusted()"), r.out.constData());
            return;
        }
        Server depot;
        const QString qsDir = tmp.filePath("system-roots");
        QVERIFY(QDir().mkpath(qsDir));
        QVERIFY(depot.start(qsDir, "sys-server"));
        depot.setRoutes({{kTimePath, route(R"({"data": 1})")}});
        ZX_depotClient c(settings(true, depot.baseUrl()));
        const QList<QVariant> reply = serverTime(c);
        QCOMPARE(reply.value(0).toInt(), int(QNetworkReply::SslHandshakeFailedError));
        QVERIFY2(c.getErrorDetail().startsWith("TLS: the certificate chains to no trusted CA"),
                 qPrintable(c.getErrorDetail()));
        QCOMPARE(depot.requests().size(), 0);
        // The control: Qt does take that CA for one of the system's roots here.
        const QList<QSslCertificate> qlOwn = QSslCertificate::fromPath(qsRoots + "/sys-ca.pem");
        QCOMPARE(qlOwn.size(), 1);
        QVERIFY(QSslConfiguration::systemCaCertificates().contains(qlOwn.first()));
    }

    // The offset is the server time less the midpoint of request and reply:
    // a depot that takes a second to answer puts the midpoint half a second
    // after the request.
    void timeOffsetUsesTheMidpoint()
    {
        server.setRoutes({{kTimePath, QJsonObject{{"body", R"({"data": 1700000000})"}, {"hang", 1}}}});
        const qint64 i64Before = ZX_depotClient::clockValue();
        QCOMPARE(serverTime(*client).value(0).toInt(), 0);
        const qint64 i64After = ZX_depotClient::clockValue();
        QVERIFY(i64After - i64Before >= 1000);
        const qint64 i64Midpoint = 1700000000000LL - client->serverTimeOffset();
        QVERIFY2(i64Midpoint >= i64Before + 450 && i64Midpoint <= i64After - 450,
                 qPrintable(QString("midpoint %1 ms after the request, %2 ms before the reply")
                                .arg(i64Midpoint - i64Before)
                                .arg(i64After - i64Midpoint)));
    }

    void clientWithoutCertificateIsRefused()
    {
        server.setRoutes({{kTimePath, route(R"({"data": 1})")}});
        ZX_depotClient c(settings(false));
        const QList<QVariant> reply = serverTime(c);
        QVERIFY(reply.value(0).toInt() > 0);
        QCOMPARE(server.requests().size(), 0);
    }

    // Every request, a refused one too, wakes a caller that locked the reply
    // mutex, emitted the request and waits on the reply condition.
    void waitersWakeAfterEveryReply_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("server time") << "time";
        QTest::newRow("file list") << "list";
        QTest::newRow("generic call") << "call";
        QTest::newRow("generic call refused off the depot") << "refused";
        QTest::newRow("download") << "download";
    }

    void waitersWakeAfterEveryReply()
    {
        QFETCH(QString, request);
        const QByteArray fw = "woken firmware";
        server.setRoutes(
            {{kTimePath, route(R"({"data": 42})")},
             {kFileListPath, route(filesBody({fileEntry("1.0", "2024-01-01T00:00:00Z", fw, "w.bin")}))},
             {"/api/do", route(R"({"data":"ok","code":0,"retcode":0})")},
             {"/dl/w.bin", QJsonObject{{"body", QString::fromLatin1(fw)}}}});
        const ZX_FILE_LIST_ITEM item = listItem("w.bin", fw);

        QThread worker;
        auto *pClient = new ZX_depotClient(settings());
        pClient->moveAllToThread(&worker);
        worker.start();
        bool bWoken = false;
        {
            QMutexLocker locker(&pClient->replyMutex);
            if (request == "time")
                emit pClient->doQuertServerTime();
            else if (request == "list")
                emit pClient->doQueryServerFileList(kCustomerId, "tool_win");
            else if (request == "call")
                emit pClient->doInvokeServerCall("/api/do", "{}");
            else if (request == "refused")
                emit pClient->doInvokeServerCall("@evil.example/x", "{}");
            else
                emit pClient->doGetFirmwareFromServer(item);
            bWoken = pClient->replyCondition.wait(&pClient->replyMutex, 10000);
        }
        worker.quit();
        QVERIFY(worker.wait(10000));
        delete pClient;
        QVERIFY(bWoken);
    }

    // A depot that goes quiet ends the request as cancelled after the
    // inactivity time, through the usual reply; a reply past the size limit
    // (a download: past its entry's size) is refused as soon as it passes it.
    void quietAndOversizedReplies_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("code");
        const QByteArray fw(5000, '\x5A');
        const QString hex = QString::fromLatin1(fw.toHex());
        const int cancelled = QNetworkReply::OperationCanceledError;
        QTest::newRow("server time never answered")
            << "time" << QJsonObject{{"body", R"({"data": 1})"}, {"hang", 5}} << cancelled;
        QTest::newRow("file list never answered")
            << "list" << QJsonObject{{"body", R"({"data": []})"}, {"hang", 5}} << cancelled;
        QTest::newRow("generic call never answered")
            << "call" << QJsonObject{{"body", "{}"}, {"hang", 5}} << cancelled;
        QTest::newRow("download stalls")
            << "download" << QJsonObject{{"body_hex", hex}, {"stall_after", 100}} << cancelled;
        const QString qsLong = filesBody({fileEntry("1.0", "2024-01-01T00:00:00Z", QByteArray(3000, 'r'))});
        QTest::newRow("file list past the size limit")
            << "list" << QJsonObject{{"body", qsLong + QString(3000, ' ')}} << -51;
        QTest::newRow("download passes its entry's size")
            << "download" << QJsonObject{{"body_hex", hex + QString(200, '0')}, {"stall_after", 5050}} << -51;
        // The limit (2000 bytes here) itself is kept; one byte more is not,
        // and a reply that announces more is refused before its body comes,
        // not left to stall into the inactivity time.
        QTest::newRow("call reply of exactly the size limit")
            << "call" << QJsonObject{{"body", "{}" + QString(1998, ' ')}} << 0;
        QTest::newRow("call reply one byte past the size limit")
            << "call" << QJsonObject{{"body", "{}" + QString(1999, ' ')}, {"no_length", true}} << -51;
        QTest::newRow("call announcing more than the limit, then stalling")
            << "call" << QJsonObject{{"body", "{}" + QString(4998, ' ')}, {"stall_after", 10}} << -51;
    }

    void quietAndOversizedReplies()
    {
        QFETCH(QString, request);
        QFETCH(QJsonObject, reply);
        QFETCH(int, code);
        const QMap<QString, QString> paths{
            {"time", kTimePath}, {"list", kFileListPath}, {"call", "/api/do"}, {"download", "/dl/w.bin"}};
        server.setRoutes({{paths.value(request), reply}});
        ZX_depotSettings quick = settings();
        quick.i32InactivityTimeoutMs = 1000;
        quick.i64MaxReplySize = 2000;
        ZX_depotClient c(quick);
        QElapsedTimer elapsed;
        elapsed.start();
        const QList<QVariant> result = runRequest(c, request, listItem("w.bin", QByteArray(5000, '\x5A')));
        QCOMPARE(result.value(0).toInt(), code);
        // Well before the depot's own 5 s of silence, or its 30 s stall.
        QVERIFY2(elapsed.elapsed() < 4000, qPrintable(QString::number(elapsed.elapsed())));
    }

    // The bounds of the build reach the client's settings.
    void boundsComeFromTheBuild()
    {
        const ZX_depotSettings build = ZX_depotSettings::fromBuild();
        QCOMPARE(build.i32DownloadTimeoutMs, ZX_DEPOT_DOWNLOAD_TIMEOUT * 1000);
        QCOMPARE(build.i32RequestTimeoutMs, ZX_DEPOT_REQUEST_TIMEOUT * 1000);
        QCOMPARE(build.i32MaxHeaderLineBytes, ZX_DEPOT_MAX_HEADER_LINE);
        QCOMPARE(build.i32MaxHeaderBytes, ZX_DEPOT_MAX_HEADER_SIZE);
        QCOMPARE(build.i64MaxDownloadSize, qint64(ZX_DEPOT_MAX_DOWNLOAD_SIZE));
    }

    // A header line or header block past its limit is refused as a reply
    // too large; a reply that keeps dripping bytes, each well within the
    // inactivity time, is cancelled at its total time (a download's own, or
    // that of every other request).
    void headerAndTotalTimeBounds_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("shortTotal");
        QTest::addColumn<int>("code");
        const QByteArray fw(20, '\x5A');
        const QString hex = QString::fromLatin1(fw.toHex());
        const QString ok = R"({"data":"ok","code":0,"retcode":0})";
        QTest::newRow("header line too large, call")
            << "call" << QJsonObject{{"body", ok}, {"header_bytes", 5000}} << "" << -51;
        QTest::newRow("header line too large, download")
            << "download" << QJsonObject{{"body_hex", hex}, {"header_bytes", 5000}} << "" << -51;
        QTest::newRow("too many header lines, server time")
            << "time" << QJsonObject{{"body", R"({"data": 1})"}, {"header_lines", 2000}} << "" << -51;
        QTest::newRow("too many header lines, download")
            << "download" << QJsonObject{{"body_hex", hex}, {"header_lines", 2000}} << "" << -51;
        QTest::newRow("one long name repeated, call")
            << "call" << QJsonObject{{"body", ok}, {"header_repeat", 100}} << "" << -51;
        const int cancelled = QNetworkReply::OperationCanceledError;
        QTest::newRow("call drips past its total time")
            << "call" << QJsonObject{{"body", ok}, {"drip", 0.3}} << "request" << cancelled;
        QTest::newRow("download drips past its total time")
            << "download" << QJsonObject{{"body_hex", hex}, {"drip", 0.3}} << "download" << cancelled;
    }

    void headerAndTotalTimeBounds()
    {
        QFETCH(QString, request);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, shortTotal);
        QFETCH(int, code);
        const QMap<QString, QString> paths{
            {"time", kTimePath}, {"call", "/api/do"}, {"download", "/dl/w.bin"}};
        server.setRoutes({{paths.value(request), reply}});
        ZX_depotSettings bounded = settings();
        bounded.i32InactivityTimeoutMs = 1500;
        bounded.i32MaxHeaderLineBytes = 4096;
        bounded.i32MaxHeaderBytes = 16384;
        bounded.i32RequestTimeoutMs = shortTotal == "request" ? 1000 : 60000;
        bounded.i32DownloadTimeoutMs = shortTotal == "download" ? 1000 : 60000;
        ZX_depotClient c(bounded);
        QSignalSpy progress(&c, &ZX_depotClient::fileDownloadProgress);
        QElapsedTimer elapsed;
        elapsed.start();
        const QList<QVariant> result = runRequest(c, request, listItem("w.bin", QByteArray(20, '\x5A')));
        QCOMPARE(result.value(0).toInt(), code);
        // The drip would take 6 s.
        QVERIFY2(elapsed.elapsed() < 4000, qPrintable(QString::number(elapsed.elapsed())));
        if (request == "download")
            QCOMPARE(progress.value(progress.count() - 1).value(1).toString(),
                     QString("ERROR: Failed to download the burner firmware, please try again"));
        else if (code == -51)
            QCOMPARE(
                result.value(1).toString(),
                QString("ERROR: The depot's reply is larger than %1 bytes").arg(bounded.i64MaxReplySize));
        QCOMPARE(server.requests().size(), 1);
    }

    // An entry whose size is over the download cap, or negative, is refused
    // before any request; one at the cap is fetched.
    void downloadSizeCap_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("code");
        QTest::newRow("one byte over the cap") << 4097 << -51;
        QTest::newRow("negative size") << -1 << -51;
        QTest::newRow("at the cap") << 4096 << 0;
    }

    void downloadSizeCap()
    {
        QFETCH(int, size);
        QFETCH(int, code);
        const QByteArray fw(qMax(size, 0), '\x3C');
        server.setRoutes({{"/dl/cap.bin", QJsonObject{{"body_hex", QString::fromLatin1(fw.toHex())}}}});
        ZX_depotSettings capped = settings();
        capped.i64MaxDownloadSize = 4096;
        ZX_depotClient c(capped);
        ZX_FILE_LIST_ITEM item = listItem("cap.bin", fw);
        item.i32Size = size;
        QSignalSpy progress(&c, &ZX_depotClient::fileDownloadProgress);
        const QList<QVariant> done = runRequest(c, "download", item);
        QCOMPARE(done.value(0).toInt(), code);
        QCOMPARE(done.value(1).value<ZX_FILE_LIST_ITEM>().qbaData, code == 0 ? fw : QByteArray());
        QCOMPARE(progress.value(progress.count() - 1).value(1).toString(),
                 code == 0 ? QString("Download the burner firmware successfully")
                           : QString("ERROR: Failed to download the burner firmware, please try again"));
        QCOMPARE(server.requests().size(), code == 0 ? 1 : 0);
    }

    // A depot that streams 64 MiB, with no length announced, for an entry
    // of the cap's size (1 MiB), directly or through a redirect, or for one
    // that claims 2^31 - 1 bytes costs the downloading process memory in the
    // order of the cap, not of what is streamed or claimed.
    void downloadMemoryIsFlat_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("claimed");
        // The paths requested (Qt may send a redirected request twice).
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("entry of the cap's size") << "big.bin" << 1024 * 1024 << QStringList{"/dl/big.bin"};
        QTest::newRow("entry of the cap's size, redirected")
            << "start" << 1024 * 1024 << QStringList{"/dl/start", "/dl/big.bin"};
        QTest::newRow("entry claims 2147483647 bytes") << "big.bin" << 2147483647 << QStringList();
    }

    void downloadMemoryIsFlat()
    {
#if defined(Q_OS_WIN)
        QSKIP("the peak memory comes from getrusage, which Windows does not have");
#endif
        SKIP_IF_SANITIZED();
        QFETCH(QString, link);
        QFETCH(int, claimed);
        QFETCH(QStringList, paths);
        const qint64 i64Streamed = 64 * 1024 * 1024;
        const qint64 i64Cap = 1024 * 1024;
        server.setRoutes({{"/dl/start", QJsonObject{{"status", 302},
                                                    {"headers", QJsonObject{{"Location", "/dl/big.bin"}}}}},
                          {"/dl/big.bin", QJsonObject{{"stream_bytes", i64Streamed}, {"no_length", true}}}});
        const QString qsSettings = tmp.filePath("download-probe.json");
        QVERIFY(writeFile(qsSettings, QJsonDocument(settingsJson(settings())).toJson()));
        const ProcessResult run =
            runProgram(DEPOT_DOWNLOAD_PROBE_PATH, {qsSettings, link, QString::number(claimed),
                                                   md5Hex(QByteArray()), QString::number(i64Cap)});
        QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
        const QList<QByteArray> fields = run.out.trimmed().split(' ');
        QCOMPARE(fields.size(), 8);
        QCOMPARE(fields.at(1).toInt(), -51);
        const qint64 i64GrowthKb = fields.at(5).toLongLong() - fields.at(3).toLongLong();
        // Four times the cap: the body stops at the cap, Qt reads at most 256
        // KiB ahead of the client, and TLS with the network thread costs about
        // 1 MB, some 2.5 MB in all whatever the load. A bound held only on
        // Qt's progress signal, which comes every 100 ms, lets in what streams
        // meanwhile (tens of megabytes on an idle machine, a few on a loaded
        // one); none lets in the whole stream.
        QVERIFY2(i64GrowthKb * 1024 < 4 * i64Cap, run.out.constData());
        QStringList qslPaths;
        for (const QJsonObject &request : server.requests())
            qslPaths << request.value("path").toString();
        qslPaths.removeDuplicates();
        QCOMPARE(qslPaths, paths);
    }

    // A download's link and every redirect stay on the depot (scheme, host,
    // port) and below its download path, dot segments and percent-encoded
    // dots and slashes resolved: one that leaves is refused before its
    // request, and a good redirect is still followed.
    void downloadsStayOnTheDepot_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("code");
        auto row = [](const char *pszName, const QString &qsLink, const QString &qsLocation, int i32Code) {
            QTest::newRow(pszName) << qsLink << qsLocation << i32Code;
        };
        row("redirect to another host", "start", "https://localhost:{port}/dl/fw.bin", -51);
        row("redirect to another port", "start", "https://127.0.0.1:{port2}/dl/fw.bin", -51);
        row("redirect from https to http", "start", "http://127.0.0.1:{port}/dl/fw.bin", -51);
        row("redirect with dot segments", "start", "/dl/../secret", -51);
        row("redirect with %2e%2e", "start", "/dl/%2e%2e/secret", -51);
        row("redirect with ..%2f", "start", "/dl/..%2fsecret", -51);
        row("link ../../", "../../secret", "", -51);
        row("link %2e%2e/", "%2e%2e/secret", "", -51);
        row("link %2E%2E%2F", "%2E%2E%2Fsecret", "", -51);
        row("link ..\\", "..\\secret", "", -51);
        row("link %252e%252e/, encoded twice", "%252e%252e/secret", "", -51);
        row("redirect on the depot, absolute", "start", "https://127.0.0.1:{port}/dl/fw.bin", 0);
        row("redirect with dot segments inside the path", "start", "/dl/sub/../fw.bin", 0);
        row("link ..;/, a path parameter", "..;/secret", "", -51);
        row("link %C0%AE%C0%AE/, an overlong dot", "%C0%AE%C0%AE/secret", "", -51);
        row("redirect /dl/..;/", "start", "/dl/..;/secret", -51);
        row("redirect with user info", "start", "https://u@127.0.0.1:{port}/dl/fw.bin", -51);
    }

    void downloadsStayOnTheDepot()
    {
        QFETCH(QString, link);
        QFETCH(QString, location);
        QFETCH(int, code);
        // Started once, for all rows.
        Server &second = secondDepot;
        if (!bSecondDepotStarted) {
            QVERIFY(QDir().mkpath(tmp.filePath("second")));
            QVERIFY(second.start(tmp.filePath("second")));
            bSecondDepotStarted = true;
        }
        const QByteArray fw = "firmware on the depot";
        const QJsonObject file{{"body", QString::fromLatin1(fw)}};
        QString qsLocation = location;
        qsLocation.replace("{port2}", second.baseUrl().section(':', -1))
            .replace("{port}", server.baseUrl().section(':', -1));
        server.setRoutes(
            {{"/dl/start", QJsonObject{{"status", 302}, {"headers", QJsonObject{{"Location", qsLocation}}}}},
             {"/dl/fw.bin", file},
             {"/secret", file}});
        second.setRoutes({{"/dl/fw.bin", file}});
        // A client of its own: no connection left open by an earlier row.
        ZX_depotClient c(settings());
        const QList<QVariant> done = runRequest(c, "download", listItem(link, fw));
        QCOMPARE(done.value(0).toInt(), code);
        QCOMPARE(done.value(1).value<ZX_FILE_LIST_ITEM>().qbaData, code == 0 ? fw : QByteArray());
        // Only the first request of a refused redirect reaches a depot, and
        // none of a refused link. (Qt may send a redirected request twice on
        // its connection, so the paths count, not the requests.)
        QStringList qslPaths;
        for (const QJsonObject &request : server.requests())
            qslPaths << request.value("path").toString();
        qslPaths.removeDuplicates();
        const QStringList qslExpected = code == 0            ? QStringList{"/dl/start", "/dl/fw.bin"}
                                        : location.isEmpty() ? QStringList()
                                                             : QStringList{"/dl/start"};
        QCOMPARE(qslPaths, qslExpected);
        QCOMPARE(second.requests().size(), 0);
    }

    // As the application base hosts it: on a worker thread, reached only
    // through the queued request signals.
    void workerThreadHosting()
    {
        server.setRoutes({{kTimePath, route(R"({"data": 42})")}});
        QThread worker;
        auto *pClient = new ZX_depotClient(settings());
        pClient->moveAllToThread(&worker);
        worker.start();

        QObject receiver;
        Qt::HANDLE replyThread = nullptr;
        QList<qint32> codes;
        connect(pClient, &ZX_depotClient::serverTimeReply, &receiver, [&](qint32 code) {
            replyThread = QThread::currentThreadId();
            codes << code;
        });
        emit pClient->doQuertServerTime();
        QTRY_COMPARE_WITH_TIMEOUT(codes.size(), 1, 15000);
        QCOMPARE(codes.first(), 0);
        QCOMPARE(replyThread, QThread::currentThreadId());

        // A caller that blocks for the result waits on the reply condition.
        {
            QMutexLocker locker(&pClient->replyMutex);
            emit pClient->doQuertServerTime();
            QVERIFY(pClient->replyCondition.wait(&pClient->replyMutex, 15000));
        }
        QCOMPARE(pClient->serverTime(), qint64(42000));

        worker.quit();
        QVERIFY(worker.wait(10000));
        delete pClient;
    }
};

QTEST_GUILESS_MAIN(TestDepot)
#include "tst_depot.moc"
