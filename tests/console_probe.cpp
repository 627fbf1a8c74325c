// SPDX-License-Identifier: Apache-2.0
// A tiny command on the console base, driven by tst_console as a process.
// argv[1] names the scenario; each prints what the test compares.
#include "ZX_Console.h"

#include <QFile>
#include <QTranslator>

#include <cstdio>

class Probe : public ZX_Console
{
    Q_OBJECT

public:
    using ZX_Console::ZX_Console;

protected:
    void run() override
    {
        // A missing argument gives an empty string; like an unknown scenario it matches no branch,
        // prints nothing and exits with 0.
        const QString qsScenario = qslArguments.value(1);
        if (qsScenario == "translators") {
            sendOutputLineMessage(QString("translators=%1 files=%2")
                                      .arg(qvTranslators.size())
                                      .arg(qslTranslationFiles.join(',')));
            sendOutputLineMessage(tr("SUCCESS"));
        } else if (qsScenario == "synchronous") {
            // One text goes through the signal and the next straight to stdout, so their order in
            // the output shows whether the first was written during the emit.
            emit sendOutputMessage("from run\n");
            std::fputs("direct\n", stdout);
            std::fflush(stdout);
        } else if (qsScenario == "line") {
            sendOutputLineMessage("abc");
            // The same text without the line form, so that the output shows what the line form
            // adds.
            emit sendOutputMessage("abc");
        } else if (qsScenario == "exit8") {
            emit exitWithCode(8);
            sendOutputLineMessage("after emit");
            // Leaves before the exitWithCode(0) at the end, which would otherwise follow the 8.
            return;
        } else if (qsScenario == "banner") {
            showVersionInfo("Product", "(c) Maker", "", "Jan 12 2022", "10:11:12");
            showVersionInfo("Product", "(c) Maker", "Description", "Jan 12 2022", "10:11:12");
        } else if (qsScenario == "file-after-closed-stdout") {
            // A file opened now must not land on descriptor 1.
            QFile file(qslArguments.value(2));
            if (file.open(QIODevice::WriteOnly)) {
                // Sent while the file is open: if the file had taken the console's descriptor,
                // this text would end up in it.
                sendOutputLineMessage("console text");
                file.write("file text");
            }
        } else if (qsScenario == "arguments") {
            // Skips the program name and the scenario. The brackets make empty arguments and outer
            // blanks visible.
            for (const QString &qsArg : qAsConst(qslArguments).mid(2))
                sendOutputLineMessage(QString("[%1]").arg(qsArg));
        }
        emit exitWithCode(0);
    }
};

int main(int argc, char *argv[])
{
    Probe probe(argc, argv);
    // Emitted before exec(), so no event loop is running yet.
    emit probe.sendOutputMessage("before the loop\n");
    return probe.exec();
}

#include "console_probe.moc"
