// Anchor: emberwrap's start-up as it was while its network managers loaded
// Qt's bearer plugins (D-Bus, two more threads, a poll of the network). The
// plugins load once per process, with the first network manager, so one made
// the ordinary way before the console loads them; then the console starts as
// emberwrap's does and the command ends at once.
#include "ZX_Console.h"

#include <QNetworkAccessManager>

class StartupOnly : public ZX_Console
{
public:
    using ZX_Console::ZX_Console;

protected:
    void run() override { emit exitWithCode(0); }
};

int main(int argc, char *argv[])
{
    QNetworkAccessManager bearerPlugins;
    StartupOnly console(argc, argv);
    return console.exec();
}
