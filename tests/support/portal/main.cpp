// The stand-in for a compositor's ScreenCast portal backend, run by
// tests/env/with-portal on the portal suites' own bus.
//
//   murlane-screencast-backend [--size WIDTHxHEIGHT]

#include "ScreenCastBackendDouble.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QStringList>

#include <cstdio>

using murlane::testing::ScreenCastBackendDouble;

// Takes an optional picture size, puts one backend object on the session bus under two object
// paths and then serves D-Bus calls from the event loop until the application quits. A failed
// registration ends the process with 1.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int width = 640;
    int height = 360;
    const QStringList arguments = application.arguments();
    const qsizetype sizeAt = arguments.indexOf(QStringLiteral("--size"));
    // An index above 0 rules out both a missing option (-1) and the program's own name; "--size
    // 800x600" gives 800 and 600, anything without exactly two parts keeps 640 × 360.
    if (sizeAt > 0 && sizeAt + 1 < arguments.size()) {
        const QStringList parts = arguments.at(sizeAt + 1).split(QLatin1Char('x'));
        if (parts.size() == 2) {
            width = parts[0].toInt();
            height = parts[1].toInt();
        }
    }

    ScreenCastBackendDouble backend(width, height);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The objects go on the bus before the service name, so whoever sees the name appear can
    // already call them.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &backend,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerObject(QStringLiteral("/app/murlane/test/ScreenCast"),
                            QStringLiteral("app.murlane.test.ScreenCast"), &backend,
                            QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.impl.portal.desktop.murlanetest"))) {
        std::fprintf(stderr, "could not register on the session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    return application.exec();
}
