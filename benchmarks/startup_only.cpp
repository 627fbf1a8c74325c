// SPDX-License-Identifier: Apache-2.0
// Anchor: emberwrap's start-up and nothing else. The console base starts as
// emberwrap's does (Qt, the depot client with its three network managers and
// TLS material on a worker thread) and the command ends at once.
//
// Built a second time as startup_with_bearer (ZX_LOAD_BEARER_PLUGINS): the
// same start-up as it was while the network managers loaded Qt's bearer
// plugins (D-Bus, a thread, a poll of the network). The plugins load once per
// process, with the first network manager, so one made the ordinary way
// before the console loads them.
#include "ZX_Console.h"

#ifdef ZX_LOAD_BEARER_PLUGINS
#include <QNetworkAccessManager>
#endif

class StartupOnly : public ZX_Console
{
public:
    using ZX_Console::ZX_Console;

protected:
    void run() override { emit exitWithCode(0); }
};

int main(int argc, char *argv[])
{
#ifdef ZX_LOAD_BEARER_PLUGINS
    QNetworkAccessManager bearerPlugins;
#endif
    StartupOnly console(argc, argv);
    return console.exec();
}
