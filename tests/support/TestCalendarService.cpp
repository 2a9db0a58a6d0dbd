/*
 * Brings up a private D-Bus session bus in a temporary folder and tears it down again with every
 * service that joined it. The constructor lays out the folders, writes the calendar file, forks
 * the bus daemon with an environment pointing at them, then switches this process to the new bus
 * and keeps a connection. That order matters, since services read their folders from the
 * environment the daemon was started with. The destructor uses the kept connection to ask the bus
 * who is on it, so the services are stopped before the bus itself.
 */
#include "TestCalendarService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gio/gio.h>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace murlane {

namespace {

// Signal 0 delivers nothing and tests whether the process can be signalled; a pid that belongs to
// another user fails too and counts as gone.
bool processAlive(qint64 pid) {
    return ::kill(pid_t(pid), 0) == 0;
}

// Asks with SIGTERM first and falls back on SIGKILL. The guard matters: kill() takes 0 and
// negative numbers as process groups, and this process is itself a client of the bus, so its own
// pid turns up in the list stopServices() gathers.
void stopProcess(qint64 pid) {
    if (pid <= 0 || pid == qint64(::getpid()))
        return;
    ::kill(pid_t(pid), SIGTERM);
    // 100 polls of 20 ms give the process about two seconds to leave by itself.
    for (int i = 0; i < 100 && processAlive(pid); ++i)
        QThread::msleep(20);
    if (processAlive(pid))
        ::kill(pid_t(pid), SIGKILL);
}

} // namespace

QByteArray TestCalendarService::calendar(const QByteArray& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Murlane//Tests//EN\r\n" + events +
           "END:VCALENDAR\r\n";
}

TestCalendarService::TestCalendarService(const QByteArray& personalCalendar) {
    if (!m_root.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    const QString root = m_root.path();
    for (const char* sub : {"data", "config", "cache", "run"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    // The XDG base directory rules want the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The local calendar's file must exist before the calendar factory first
    // opens it; the factory keeps what it read.
    const QString calendarFolder = root + QStringLiteral("/data/evolution/calendar/system");
    QDir().mkpath(calendarFolder);
    QFile file(calendarFolder + QStringLiteral("/calendar.ics"));
    // A short write counts as failure too. m_busPid is still 0 here, so isRunning() answers false.
    if (!file.open(QIODevice::WriteOnly) || file.write(personalCalendar) != personalCalendar.size()) {
        m_error = QStringLiteral("cannot seed the calendar");
        return;
    }
    file.close();

    // The activated services inherit the bus daemon's environment: that is
    // how they find the fresh folders instead of the user's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    // Lets the test environment stop what a crashed suite left running.
    if (const QString envRoot = qEnvironmentVariable("MURLANE_TESTENV_ROOT"); !envRoot.isEmpty())
        environment.insert(QStringLiteral("MURLANE_CALENDAR_SERVICE_OF"), envRoot);
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_address = QStringLiteral("unix:path=") + root + QStringLiteral("/run/bus");
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);

    QProcess daemon;
    daemon.setProcessEnvironment(environment);
    // With --fork the started process exits once the daemon runs in the background, so waiting for
    // it to finish is waiting for the bus to be up. --print-pid then leaves the pid on standard
    // output, the one handle on a daemon QProcess does not own.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--address=") + m_address,
                  QStringLiteral("--fork"), QStringLiteral("--print-pid")});
    if (!daemon.waitForFinished(15000) || daemon.exitCode() != 0) {
        m_error = QStringLiteral("dbus-daemon did not start: ") +
                  QString::fromLocal8Bit(daemon.readAllStandardError());
        return;
    }
    m_busPid = daemon.readAllStandardOutput().trimmed().toLongLong();

    // Set before the first g_bus_get_sync(), because GIO keeps one shared session connection per
    // process and reads the address when it makes it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    qputenv("GSETTINGS_BACKEND", "memory");
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        m_error = QString::fromUtf8(error->message);
        g_clear_error(&error);
        // The forked daemon would outlive this object, so it is stopped here; the zeroed pid makes
        // isRunning() false and the destructor's stopProcess() do nothing.
        stopProcess(m_busPid);
        m_busPid = 0;
        return;
    }
    // The process's shared bus connection would otherwise end the process
    // when the bus goes away at teardown.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    m_connection = connection;
}

void TestCalendarService::stopServices() {
    auto* connection = static_cast<GDBusConnection*>(m_connection);
    if (!connection)
        return;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
        return;
    QList<qint64> pids;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    // "&s" borrows the string from the reply, so nothing is freed per name and the reply must stay
    // referenced until the loop ends.
    while (g_variant_iter_next(names, "&s", &name)) {
        // Each connection has a unique name starting with ':', so the well-known names would lead
        // to the same processes again.
        if (name[0] != ':')
            continue;
        GVariant* pidReply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // A client may have left the bus since the names were listed.
        if (!pidReply)
            continue;
        guint32 pid = 0;
        g_variant_get(pidReply, "(u)", &pid);
        g_variant_unref(pidReply);
        if (!pids.contains(qint64(pid)))
            pids.append(qint64(pid));
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
    // Newest first: the backends' subprocesses before the factory that started them.
    for (auto it = pids.crbegin(); it != pids.crend(); ++it)
        stopProcess(*it);
}

TestCalendarService::~TestCalendarService() {
    stopServices();
    stopProcess(m_busPid);
    if (m_connection)
        g_object_unref(static_cast<GDBusConnection*>(m_connection));
}

} // namespace murlane
