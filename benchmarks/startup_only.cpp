// Anchor: emberwrap's start-up and nothing else. The console base starts as
// emberwrap's does (Qt, the depot client with its three network managers and
// TLS material on a worker thread) and the command ends at once.
#include "ZX_Console.h"

class StartupOnly : public ZX_Console
{
public:
    using ZX_Console::ZX_Console;

protected:
    void run() override { emit exitWithCode(0); }
};

int main(int argc, char *argv[])
{
    StartupOnly console(argc, argv);
    return console.exec();
}
