// SPDX-License-Identifier: Apache-2.0
// Anchor: a Qt console program that starts its event loop and ends, the
// least any Qt program pays.
#include <QCoreApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
