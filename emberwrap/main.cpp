// SPDX-License-Identifier: Apache-2.0
#include "ZX_mainConsole.h"

// Hands the process arguments to the console object and returns its event loop's exit code.
int main(int argc, char *argv[])
{
    ZX_mainConsole app(argc, argv);
    return app.exec();
}
