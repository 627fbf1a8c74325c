// SPDX-License-Identifier: Apache-2.0
// Makes one network manager the ordinary way and ends: what loads Qt's
// bearer plugins, and D-Bus with them, where the system has them. The
// control for the check that emberwrap loads none.
#include <QCoreApplication>
#include <QNetworkAccessManager>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QNetworkAccessManager manager;
    return 0;
}
