#include "cloud/managed/BrowserLauncher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace murlane {

namespace {

// A descriptor that becomes readable when the process ends; -1 where the
// kernel has none to give (before Linux 5.3).
int processDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    errno = ENOSYS;
    return -1;
#endif
}

// Starts xdg-open in a session of its own (a terminal's Ctrl+C for the
// program does not reach the browser) with nothing to read or write: the
// browser it may start writes its chatter to no pipe of ours. 0 when it
// could not be started.
pid_t spawnXdgOpen(const QString& program, const QUrl& url) {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&files) != 0)
        return 0;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return 0;
    }
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&files, descriptor, "/dev/null",
                                         descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const QByteArray path = QFile::encodeName(program);
    const QByteArray address = url.toEncoded();
    char* arguments[] = {const_cast<char*>("xdg-open"), const_cast<char*>(address.constData()), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path.constData(), &files, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return error == 0 ? pid : 0;
}

} // namespace

QString BrowserLauncher::failureReason(int exitStatus) {
    // xdg-open's documented exit codes.
    switch (exitStatus) {
    case 3:
        return QStringLiteral("no web browser is set up to open it");
    case 4:
        return QStringLiteral("the web browser could not open it");
    default:
        return QStringLiteral("xdg-open could not open it (status %1)").arg(exitStatus);
    }
}

bool BrowserLauncher::open(const QUrl& url, QObject* context, Failed failed) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        return QDesktopServices::openUrl(url);
    const pid_t pid = spawnXdgOpen(program, url);
    if (pid <= 0)
        return false;
    const int descriptor = processDescriptor(pid);
    if (descriptor < 0) {
        // Without a way to hear of its end, it is not waited for here; the
        // caller's own patience covers a browser that never answers.
        return true;
    }
    // xdg-open may run the browser in the foreground and so last as long as
    // it does. Its end is heard of whenever it comes; a program that quits
    // first leaves it to the system. The application holds the watch, so a
    // caller that goes meanwhile only misses the answer.
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QObject::destroyed, [descriptor] { ::close(descriptor); });
    const QPointer<QObject> owner(context);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pid, owner, failed] {
        notifier->setEnabled(false);
        notifier->deleteLater();
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid || !owner || !failed)
            return;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return;
        failed(failureReason(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    });
    return true;
}

} // namespace murlane
