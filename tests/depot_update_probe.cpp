// SPDX-License-Identifier: Apache-2.0
// A console tool that runs the application base's self-update check once
// against a depot of the tests' choosing, then exits.
// Usage: depot_update_probe <settings.json> <tool name> <own checksum> [<entry>]
// With an entry (a file-list entry as compact JSON) the tool downloads that
// entry itself once the check has had its list (at the time reply when there
// is no tool name), and the pass ends at that download. With {"list": name}
// the tool asks for a file list of its own at the time reply, and the pass
// ends 1.5 s after that list, or at a download.
#include "ZX_Console.h"
#include "depot_test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace
{

ZX_depotSettings readSettings(const char *pszPath)
{
    QFile file(QString::fromLocal8Bit(pszPath));
    if (!file.open(QIODevice::ReadOnly))
        return ZX_depotSettings();
    return depot_test::settingsFromJson(QJsonDocument::fromJson(file.readAll()).object());
}

} // namespace

class UpdateProbe : public ZX_Console
{
    Q_OBJECT

public:
    UpdateProbe(int &argc, char **argv) : ZX_Console(argc, argv, readSettings(argc > 1 ? argv[1] : "")) {}

protected:
    void run() override
    {
        qsToolName = qslArguments.value(2);
        qsOwnChecksum = qslArguments.value(3);
        const QJsonObject own = QJsonDocument::fromJson(qslArguments.value(4).toUtf8()).object();
        if (own.contains("list")) {
            runOwnList(own.value("list").toString());
            return;
        }
        if (!own.isEmpty()) {
            ownEntry.i32Size = own.value("size").toInt();
            ownEntry.qsChecksum = own.value("checksum").toString();
            ownEntry.qsVersion = own.value("version").toString();
            ownEntry.qsLink = own.value("link").toString();
            runOwnDownload();
            return;
        }
        // Connected after the base's own slots, so each runs once the base's
        // step for the same reply is done: the pass ends where the base stops.
        connect(&depotClient, &ZX_depotClient::doGetFirmwareFromServer, this,
                [this] { bDownloadAsked = true; });
        connect(&depotClient, &ZX_depotClient::serverTimeReply, this, [this](qint32 i32Error) {
            if (i32Error != 0) {
                finish(QString("time reply %1").arg(i32Error));
            } else if (qsToolName.isEmpty()) {
                // Given time to do what it should not: a file-list request
                // would end the pass at its reply before this.
                QTimer::singleShot(1500, this, [this] { finish(QStringLiteral("time reply 0")); });
            }
        });
        connect(&depotClient, QOverload<qint32, QString>::of(&ZX_depotClient::fileListReply), this,
                [this](qint32 i32Error) {
                    if (!bDownloadAsked)
                        finish(QString("file list reply %1").arg(i32Error));
                });
        connect(&depotClient, &ZX_depotClient::fileDownloadDone, this,
                [this](qint32 i32Error) { finish(QString("download done %1").arg(i32Error)); });
        emit depotClient.doQuertServerTime();
    }

private:
    // The tool's own download, after the check's step for the same reply.
    void runOwnDownload()
    {
        const auto download = [this] { emit depotClient.doGetFirmwareFromServer(ownEntry); };
        if (qsToolName.isEmpty())
            connect(&depotClient, &ZX_depotClient::serverTimeReply, this, download);
        else
            connect(&depotClient, QOverload<qint32, QString>::of(&ZX_depotClient::fileListReply), this,
                    download);
        connect(&depotClient, &ZX_depotClient::fileDownloadDone, this,
                [this](qint32 i32Error) { finish(QString("own download done %1").arg(i32Error)); });
        emit depotClient.doQuertServerTime();
    }

    void runOwnList(const QString &qsName)
    {
        connect(&depotClient, &ZX_depotClient::serverTimeReply, this, [this, qsName] {
            emit depotClient.doQueryServerFileList(depotClient.depotSettings().qsCustomerId, qsName);
        });
        connect(&depotClient, QOverload<qint32, QString>::of(&ZX_depotClient::fileListReply), this,
                [this](qint32 i32Error) {
                    QTimer::singleShot(1500, this,
                                       [this, i32Error] { finish(QString("own list %1").arg(i32Error)); });
                });
        connect(&depotClient, &ZX_depotClient::fileDownloadDone, this,
                [this](qint32 i32Error) { finish(QString("download done %1").arg(i32Error)); });
        emit depotClient.doQuertServerTime();
    }

    void finish(const QString &qsHow)
    {
        if (bFinished)
            return;
        bFinished = true;
        sendOutputLineMessage(QString("[pass ended: %1, last error %2]").arg(qsHow).arg(i32Code));
        emit exitWithCode(0);
    }

    bool bDownloadAsked = false;
    bool bFinished = false;
    ZX_FILE_LIST_ITEM ownEntry;
};

int main(int argc, char *argv[])
{
    UpdateProbe probe(argc, argv);
    return probe.exec();
}

#include "depot_update_probe.moc"
