#include "app/CallDetectionManager.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <array>

namespace murlane {

namespace {

// Each check's outcome, at debug level: whether a call that was on screen
// went unprompted because no check ran, no list came or the judgement missed it.
Q_LOGGING_CATEGORY(lcDetection, "murlane.app.detection")

// Text that names a running call wherever it appears in the program's name,
// the window title or the program's identity (all in lower case).
const std::array<QLatin1StringView, 11> keywords{
    QLatin1StringView("meet.google.com"),
    QLatin1StringView("google meet"),
    QLatin1StringView("zoom meeting"),
    QLatin1StringView("zoom webinar"),
    QLatin1StringView("microsoft teams meeting"),
    QLatin1StringView("teams call"),
    QLatin1StringView("slack huddle"),
    QLatin1StringView("webex meeting"),
    QLatin1StringView("around call"),
    QLatin1StringView("whereby"),
    QLatin1StringView("riverside studio"),
};

// Programs whose every titled window is a call unless its title is a generic
// one, by the identities they carry on Linux (their WM_CLASS or process name).
const std::array<QLatin1StringView, 9> meetingApplications{
    QLatin1StringView("zoom"),
    QLatin1StringView("zoom.real"),
    QLatin1StringView("teams"),
    QLatin1StringView("teams-for-linux"),
    QLatin1StringView("microsoft teams - preview"),
    QLatin1StringView("ms-teams"),
    QLatin1StringView("webex"),
    QLatin1StringView("ciscocollabhost"),
    QLatin1StringView("webexmeetingsapp"),
};

// Titles that meeting programs give their windows when no call runs.
const std::array<QLatin1StringView, 8> genericTitles{
    QLatin1StringView("zoom"),
    QLatin1StringView("zoom workplace"),
    QLatin1StringView("zoom.us"),
    QLatin1StringView("zoom cloud meetings"),
    QLatin1StringView("microsoft teams"),
    QLatin1StringView("teams"),
    QLatin1StringView("webex"),
    QLatin1StringView("webex meetings"),
};

// What browsers and meeting programs append to a page's or a call's title, in
// the order they are removed: the browser's own first, then the meeting
// program's. Linux browsers write theirs the same way; Edge puts a zero-width
// space inside its name.
const std::array<QStringView, 8> titleSuffixes{
    u" - Google Chrome",        u" \u2014 Mozilla Firefox", u" - Chromium", u" - Brave",
    u" - Microsoft\u200b Edge", u" - Microsoft Edge",       u" - Zoom",     u" | Microsoft Teams",
};

// The programs people hold calls in, under the names users know them by, with
// the identities their windows carry on Linux (lower-case WM_CLASS instance or
// class, or process name).
struct KnownApplication {
    QLatin1StringView name;
    std::initializer_list<QLatin1StringView> identities;
};

const std::array<KnownApplication, 11>& knownApplications() {
    static const std::array<KnownApplication, 11> table{{
        {QLatin1StringView("Google Chrome"),
         {QLatin1StringView("google-chrome"), QLatin1StringView("google-chrome-stable"),
          QLatin1StringView("google-chrome-beta"), QLatin1StringView("google-chrome-unstable"),
          QLatin1StringView("chrome")}},
        {QLatin1StringView("Chromium"),
         {QLatin1StringView("chromium"), QLatin1StringView("chromium-browser")}},
        {QLatin1StringView("Firefox"),
         {QLatin1StringView("firefox"), QLatin1StringView("firefox-esr"), QLatin1StringView("firefox-bin")}},
        {QLatin1StringView("Brave"), {QLatin1StringView("brave-browser"), QLatin1StringView("brave")}},
        {QLatin1StringView("Microsoft Edge"),
         {QLatin1StringView("microsoft-edge"), QLatin1StringView("microsoft-edge-stable"),
          QLatin1StringView("microsoft-edge-beta"), QLatin1StringView("msedge")}},
        {QLatin1StringView("Zoom"), {QLatin1StringView("zoom"), QLatin1StringView("zoom.real")}},
        {QLatin1StringView("Microsoft Teams"),
         {QLatin1StringView("teams"), QLatin1StringView("teams-for-linux"),
          QLatin1StringView("microsoft teams - preview"), QLatin1StringView("ms-teams")}},
        {QLatin1StringView("Webex"),
         {QLatin1StringView("webex"), QLatin1StringView("ciscocollabhost"),
          QLatin1StringView("webexmeetingsapp")}},
        {QLatin1StringView("Slack"), {QLatin1StringView("slack")}},
        {QLatin1StringView("Discord"), {QLatin1StringView("discord")}},
        {QLatin1StringView("Skype"), {QLatin1StringView("skype"), QLatin1StringView("skypeforlinux")}},
    }};
    return table;
}

template <typename Table> bool contains(const Table& table, const QString& text) {
    for (const auto& entry : table) {
        if (text == entry)
            return true;
    }
    return false;
}

} // namespace

CallDetectionManager::CallDetectionManager(WindowLister lister, WallClock clock, Sleeper sleeper,
                                           QObject* parent)
    : QObject(parent)
    , ownProcessId(QCoreApplication::applicationPid())
    , m_lister(std::move(lister))
    , m_clock(std::move(clock))
    , m_sleeper(std::move(sleeper)) {}

CallDetectionManager::~CallDetectionManager() {
    if (m_pollCancellation)
        m_pollCancellation->cancel();
}

void CallDetectionManager::start() {
    if (m_pollCancellation)
        m_pollCancellation->cancel();
    CancellationToken cancellation;
    m_pollCancellation = cancellation;
    if (!m_polling) {
        m_polling = true;
        Q_EMIT pollingChanged();
    }
    checkNow();
    // The poll owns its frame and ends by itself once cancelled; only its token is kept.
    poll(QPointer<CallDetectionManager>(this), m_sleeper, std::move(cancellation));
}

void CallDetectionManager::stop() {
    ++m_stops;
    if (auto cancellation = std::exchange(m_pollCancellation, std::nullopt))
        cancellation->cancel();
    if (m_polling) {
        m_polling = false;
        Q_EMIT pollingChanged();
    }
}

void CallDetectionManager::snooze() {
    dismissedUntil = m_clock().addSecs(snoozeDuration.count());
    lastDetected.reset();
}

void CallDetectionManager::checkNow() {
    check(QPointer<CallDetectionManager>(this));
}

QCoro::Task<void> CallDetectionManager::checkForCalls() {
    return check(QPointer<CallDetectionManager>(this));
}

bool CallDetectionManager::checksAreSkipped() const {
    if (isRecording && isRecording())
        return true;
    return m_clock() < dismissedUntil;
}

QCoro::Task<void> CallDetectionManager::check(QPointer<CallDetectionManager> self) {
    if (!self || self->checksAreSkipped())
        co_return;
    const quint64 stops = self->m_stops;
    const WindowLister lister = self->m_lister;
    std::optional<QList<ScreenWindow>> windows;
    try {
        windows = co_await lister();
    } catch (...) {
        // Like a list that cannot be read: the next tick tries again.
    }
    // The list takes a moment to arrive; a recording may have started, the user
    // may have snoozed the prompt or switched detection off meanwhile, and a
    // prompt for a call that is being recorded or was just dismissed is wrong.
    if (!self)
        co_return;
    if (!windows) {
        qCDebug(lcDetection) << "The window list could not be read";
        co_return;
    }
    if (self->m_stops != stops || self->checksAreSkipped()) {
        qCDebug(lcDetection)
            << "A window list came after detection was stopped, snoozed or a recording began";
        co_return;
    }
    self->handleWindows(*windows);
}

QCoro::Task<void> CallDetectionManager::poll(QPointer<CallDetectionManager> self, Sleeper sleeper,
                                             CancellationToken cancellation) {
    for (;;) {
        try {
            co_await sleeper(pollInterval, cancellation);
        } catch (const SleepCancelled&) {
            co_return;
        }
        if (!self || cancellation.isCancelled())
            co_return;
        self->checkNow();
    }
}

void CallDetectionManager::handleWindows(const QList<ScreenWindow>& windows) {
    std::optional<DetectedCall> found;
    for (const ScreenWindow& window : windows) {
        if (window.pid != 0 && window.pid == ownProcessId)
            continue;
        if ((found = detectedCall(window)))
            break;
    }
    if (!found) {
        qCDebug(lcDetection) << "No call among" << windows.size() << "windows";
        lastDetected.reset();
        return;
    }
    if (found == lastDetected)
        return;
    qCDebug(lcDetection).noquote() << "A new call in" << found->appName << "among" << windows.size()
                                   << "windows";
    lastDetected = found;
    if (onCallDetected)
        onCallDetected(*found);
}

std::optional<CallDetectionManager::Application>
CallDetectionManager::application(const ScreenWindow& window) {
    const QString candidates[] = {window.className.toLower(), window.instanceName.toLower(),
                                  window.processName.toLower()};
    for (const KnownApplication& known : knownApplications()) {
        for (const QString& candidate : candidates) {
            if (candidate.isEmpty())
                continue;
            for (const QLatin1StringView identity : known.identities) {
                if (candidate == identity)
                    return Application{known.name, candidate};
            }
        }
    }
    for (const QString& name : {window.className, window.instanceName, window.processName}) {
        if (!name.isEmpty())
            return Application{name, name.toLower()};
    }
    return std::nullopt;
}

std::optional<DetectedCall> CallDetectionManager::detectedCall(const ScreenWindow& window) {
    const std::optional<Application> app = application(window);
    if (!app)
        return std::nullopt;
    std::optional<QString> title;
    if (window.title)
        title = window.title->trimmed();

    const QString searchText =
        (app->name + QLatin1Char(' ') + title.value_or(QString()) + QLatin1Char(' ') + app->identity)
            .toLower();
    bool keywordHit = false;
    for (const QLatin1StringView keyword : keywords) {
        if (searchText.contains(keyword)) {
            keywordHit = true;
            break;
        }
    }
    const bool meetingApplication = contains(meetingApplications, app->identity);
    const std::optional<QString> callTitle = cleanTitle(title, app->name);
    const bool namedCallWindow =
        meetingApplication && window.onScreen && callTitle && !contains(genericTitles, callTitle->toLower());
    if (!keywordHit && !namedCallWindow)
        return std::nullopt;
    return DetectedCall{app->name, callTitle, {}};
}

std::optional<QString> CallDetectionManager::cleanTitle(const std::optional<QString>& title,
                                                        const QString& appName) {
    if (!title || title->isEmpty())
        return std::nullopt;
    QString cleaned = *title;
    for (const QStringView suffix : titleSuffixes) {
        if (cleaned.endsWith(suffix))
            cleaned.chop(suffix.size());
    }
    if (cleaned.toLower() == appName.toLower())
        return std::nullopt;
    return cleaned;
}

} // namespace murlane
