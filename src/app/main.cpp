// The program entry: one copy per user session, a tray application whose
// windows come and go while the process stays.

#include "app/AppDelegate.h"
#include "app/QuitSignals.h"
#include "core/AppPaths.h"
#include "core/CoreLogging.h"
#include "core/FreedMemory.h"
#include "core/HttpClient.h"
#include "core/InstanceHandover.h"
#include "core/KeychainStore.h"
#include "core/LibraryMessages.h"
#include "core/ProcessExit.h"
#include "core/SecretStore.h"
#include "core/SingleInstanceLock.h"
#include "core/UserDefaults.h"
#include "services/Services.h"
#include "ui/components/SceneGraphChoice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSessionManager>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

using namespace murlane;

namespace {

Q_LOGGING_CATEGORY(lcStartup, "murlane.app.startup")

#if MURLANE_TEST_HOOKS
// Builds made for the test suites can be pointed at the local stand-ins of
// the outside services through the environment. Release builds leave this
// out entirely: there, nothing outside the settings decides where the API
// keys and recordings go.
void applyTestEndpoints(AppDelegate::Configuration& configuration, HttpClient& http) {
    const auto env = [](const char* name) {
        return qEnvironmentVariable(name);
    };
    if (const QString caFile = env("MURLANE_TEST_CA_FILE"); !caFile.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(caFile));
        http.setSslConfiguration(ssl);
    }
    if (const QUrl r2(env("MURLANE_TEST_R2_ENDPOINT")); r2.isValid() && !r2.host().isEmpty())
        configuration.services.r2Endpoint = R2Endpoint{r2.scheme(), r2.host(), r2.port()};
    if (const QString url = env("MURLANE_TEST_ASSEMBLYAI_URL"); !url.isEmpty())
        configuration.services.assemblyAIBaseURL = QUrl(url);
    if (const QString url = env("MURLANE_TEST_OPENAI_URL"); !url.isEmpty())
        configuration.services.openAIBaseURL = QUrl(url);
    // A library name that does not exist stands for a machine without FFmpeg,
    // for recording and for playing; a path, for the file found there.
    for (const QString& library : env("MURLANE_TEST_FFMPEG_LIBRARIES").split(u':', Qt::SkipEmptyParts))
        configuration.recorder.ffmpegLibraries.push_back(library.toStdString());
    if (configuration.updates) {
        if (const QString url = env("MURLANE_TEST_UPDATE_FEED_URL"); !url.isEmpty())
            configuration.updates->feedURL = QUrl(url);
        if (const QString url = env("MURLANE_TEST_RELEASE_API_URL"); !url.isEmpty())
            configuration.updates->releaseURL = QUrl(url);
        if (const QString folder = env("MURLANE_TEST_UPDATES_FOLDER"); !folder.isEmpty())
            configuration.updates->updatesFolder = folder;
    }
}

// Writes "usage: <voluntary> <involuntary>\n" to standard error: the
// process's own count of the times its threads gave up the processor, and
// were made to, ended threads included (the kernel keeps a thread's counts
// in /proc only while it lives). Only what a signal handler may call.
void tellUsage(int) {
    const int savedErrno = errno;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    char line[64] = "usage:";
    std::size_t length = std::strlen(line);
    for (const long value : {usage.ru_nvcsw, usage.ru_nivcsw}) {
        char digits[24];
        std::size_t count = 0;
        unsigned long rest = static_cast<unsigned long>(value);
        do {
            digits[count++] = char('0' + rest % 10);
            rest /= 10;
        } while (rest > 0);
        line[length++] = ' ';
        while (count > 0)
            line[length++] = digits[--count];
    }
    line[length++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
    errno = savedErrno;
}

// A benchmark counts the program's wake-ups over a window of time by asking
// for its own totals at both ends with SIGUSR2 (MURLANE_TEST_USAGE_SIGNAL=1).
void answerUsageSignal() {
    if (qEnvironmentVariableIntValue("MURLANE_TEST_USAGE_SIGNAL") != 1)
        return;
    struct sigaction action = {};
    action.sa_handler = tellUsage;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR2, &action, nullptr);
}
#endif

// Choices that must be made before the application object exists; a
// user's own choice in the environment stands.
void chooseBackends() {
    // Our recordings are fragmented MP4 with an empty moov: Debian's
    // GStreamer backend reports a wrong duration for them and ignores seeks,
    // so the library plays them with FFmpeg's. It must be chosen before the
    // first multimedia object exists.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");

    // Under Wayland our windows still need X11's ways: the floating panel's
    // place and level, the call prompt, the border that lets clicks through.
    // They run through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

void describeApplication() {
    QApplication::setApplicationName(QStringLiteral("murlane"));
    QApplication::setApplicationVersion(UpdateManager::builtVersion());
    QApplication::setDesktopFileName(AppPaths::urlScheme());
    // A tray program: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

// The program's configuration on this session's settings, keyring and lock.
AppDelegate::Configuration programConfiguration(SecretStore& secrets, HttpClient& http,
                                                SingleInstanceLock& lock) {
    AppDelegate::Configuration configuration;
    configuration.services.defaults = &UserDefaults::standard();
    configuration.services.secrets = &secrets;
    configuration.services.http = &http;
    configuration.services.instanceLock = &lock;
    // A large library must not hold up the tray icon and the first window.
    configuration.services.cloud.loadsLibraryInBackground = true;
#if MURLANE_TEST_HOOKS
    applyTestEndpoints(configuration, http);
#endif
    return configuration;
}

// "ready after" in the log once the first window has been drawn, not merely
// asked to show. Logged once: the threaded render loop can queue a second
// frameSwapped before the first one's handler disconnects.
void logWhenReady(AppDelegate& delegate, const QElapsedTimer& sinceStart) {
    auto readyLogged = std::make_shared<bool>(false);
    QObject::connect(&delegate, &AppDelegate::initialWindowShown, &delegate, [&sinceStart, readyLogged] {
        const auto logReady = [&sinceStart, readyLogged] {
            if (std::exchange(*readyLogged, true))
                return;
            qCInfo(lcStartup).noquote() << "ready after" << sinceStart.elapsed() << "ms";
        };
        const QList<QWindow*> windows = QGuiApplication::topLevelWindows();
        const auto shown = std::find_if(windows.begin(), windows.end(), [](QWindow* window) {
            return window->isVisible() && qobject_cast<QQuickWindow*>(window);
        });
        if (shown == windows.end()) {
            logReady();
            return;
        }
        auto* window = static_cast<QQuickWindow*>(*shown);
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(window, &QQuickWindow::frameSwapped, window, [once, logReady] {
            QObject::disconnect(*once);
            logReady();
        });
    });
}

// Every way the desktop and a second launch reach the running program.
void connectShell(AppDelegate& delegate, QuitSignals& quitSignals, InstanceHandover& handover) {
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &delegate,
                     [&delegate] { delegate.requestQuit(); });
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager& manager) { delegate.commitData(manager); });
    QObject::connect(&handover, &InstanceHandover::reopenRequested, &delegate, &AppDelegate::reopen);
    QObject::connect(&handover, &InstanceHandover::urlReceived, &delegate, [&delegate](const QUrl& callback) {
        // Only a sign-in that waits for this very callback takes it.
        delegate.services().cloudStorage().webAuthenticator().handleCallback(callback);
    });
}

int run(int& argc, char* argv[]) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Before any thread: the memory a played recording used goes back
    // when the player goes.
    limitAllocatorArenas();
    quietTracesByDefault();
    routeLibraryMessages();
    chooseBackends();
    QApplication app(argc, argv);
    describeApplication();
#if MURLANE_TEST_HOOKS
    answerUsageSignal();
#endif

    // One copy per user: a second launch hands its callback URL, or a plain
    // reopen, to the running one and leaves.
    const std::optional<QUrl> url =
        InstanceHandover::urlArgument(QApplication::arguments(), AppPaths::urlScheme());
    SingleInstanceLock lock;
    if (!lock.tryLock()) {
        if (InstanceHandover::handOver(InstanceHandover::defaultServerName(), url))
            return 0;
        std::fprintf(stderr, "Murlane is already running, but could not be reached: %s\n",
                     qPrintable(lock.errorString()));
        return 1;
    }
    // Before the first window: where OpenGL rasterises on the CPU, the
    // windows draw with Qt's software scene graph instead.
    SceneGraphChoice::chooseForThisMachine();

    InstanceHandover handover;
    if (!handover.listen())
        qCWarning(lcStartup).noquote() << "A second launch cannot reach this one:" << handover.errorString();

    QuitSignals quitSignals;
    KeychainStore secrets;
    HttpClient http;
    AppDelegate delegate(programConfiguration(secrets, http, lock));
    connectShell(delegate, quitSignals, handover);
    logWhenReady(delegate, sinceStart);
    delegate.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    // The polls and waits cancelled on the way out end on a posted event;
    // let them end before the objects they belong to go.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    exitSkippingLibraryTeardown(run(argc, argv));
}
