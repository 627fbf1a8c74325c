// SPDX-License-Identifier: Apache-2.0
// Runs one download of the depot client against a depot of the tests'
// choosing and prints its result with the process's peak memory, before the
// download and after it (getrusage, so POSIX only).
// Usage: depot_download_probe <settings.json> <link> <size> <md5> <download cap>
// Prints: code <n> baseline <kB> peak <kB> elapsed <ms>
#include "ZX_depotClient.h"
#include "depot_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>

namespace
{

long peakKb()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: depot_download_probe <settings.json> <link> <size> <md5> <download cap>\n");
        return 2;
    }
    ZX_depotSettings settings = depot_test::settingsFromJson(
        QJsonDocument::fromJson(depot_test::readFile(QString::fromLocal8Bit(argv[1]))).object());
    settings.i64MaxDownloadSize = QByteArray(argv[5]).toLongLong();
    ZX_depotClient client(settings);
    ZX_FILE_LIST_ITEM item;
    item.qsLink = QString::fromLocal8Bit(argv[2]);
    item.i32Size = QByteArray(argv[3]).toInt();
    item.qsChecksum = QString::fromLatin1(argv[4]);

    const long baseline = peakKb();
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&client, &ZX_depotClient::fileDownloadDone, &app, [&](qint32 i32Error) {
        std::printf("code %d baseline %ld peak %ld elapsed %lld\n", int(i32Error), baseline, peakKb(),
                    static_cast<long long>(elapsed.elapsed()));
        std::fflush(stdout);
        app.exit(0);
    });
    emit client.doGetFirmwareFromServer(item);
    return app.exec();
}
