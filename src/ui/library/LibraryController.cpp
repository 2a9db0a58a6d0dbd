/*
 * Builds the three areas of the library window, passes their neighbours' changes on to the view,
 * and starts and stops work as the window comes and goes. Changes in the cloud or the recorder,
 * and a tab switch, go out through the one stateChanged signal, after which the view reads the
 * getters again. appear() starts the timer and a full refresh, and disappear() stops the timer and
 * the detail's work. The refreshes are coroutines that nobody here waits for, so their callers
 * carry on before the cloud has answered.
 */
#include "ui/library/LibraryController.h"

#include "cloud/CloudStorageManager.h"
#include "recorder/RecorderManager.h"
#include "ui/library/LibraryLogging.h"
#include "ui/library/PendingWork.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <chrono>

namespace murlane {

LibraryController::LibraryController(RecorderManager& recorder, CloudStorageManager& cloud,
                                     CalendarMeetingSuggester& calendars, HttpClient& http,
                                     RecordingLibraryNavigation& navigation, QObject* parent)
    : LibraryController(recorder, cloud, calendars, http, navigation, Configuration{}, parent) {}

LibraryController::LibraryController(RecorderManager& recorder, CloudStorageManager& cloud,
                                     CalendarMeetingSuggester& calendars, HttpClient& http,
                                     RecordingLibraryNavigation& navigation, Configuration configuration,
                                     QObject* parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_cloud(cloud)
    , m_navigation(navigation) {
    // The defaults are filled in once, so the areas work from the same settings. The detail has to
    // exist before the list, which takes a reference to it. All three share the m_pendingWork
    // counter that hasPendingWork() reads.
    const LibraryConfiguration filled = configuration.withDefaults();
    m_detail = new MeetingDetailController(recorder, cloud, http, filled, m_pendingWork, this);
    m_list = new MeetingListController(cloud, *m_detail, navigation, filled, m_pendingWork, this);
    m_upcoming = new UpcomingEventsController(recorder, cloud, calendars, filled.timeZone, filled.clock,
                                              m_pendingWork, this);
    // Only the interval is set here; the timer runs between appear() and disappear().
    m_calendarRefreshTimer.setInterval(std::chrono::seconds(60));
    connect(&m_calendarRefreshTimer, &QTimer::timeout, this, &LibraryController::refreshUpcomingIfComingUp);
    connectNeighbours();
}

LibraryController::~LibraryController() {
    // Children go in the order they were made; the list holds the detail,
    // so it goes first.
    delete m_list;
}

void LibraryController::connectNeighbours() {
    CloudStorageManager* cloud = &m_cloud;
    connect(cloud, &CloudStorageManager::libraryErrorChanged, this, [this] {
        if (const QString error = libraryError(); !error.isEmpty())
            qCInfo(lcLibrary).noquote() << "The library shows that it could not be read:" << error;
    });
    for (auto signal :
         {&CloudStorageManager::isLoadingLibraryChanged, &CloudStorageManager::libraryErrorChanged,
          &CloudStorageManager::modeChanged, &CloudStorageManager::libraryMeetingsChanged})
        connect(cloud, signal, this, &LibraryController::stateChanged);
    for (auto signal : {&RecorderManager::isRecordingChanged, &RecorderManager::isProcessingChanged,
                        &RecorderManager::upcomingEventsChanged})
        connect(&m_recorder, signal, this, &LibraryController::stateChanged);
    connect(m_list, &MeetingListController::meetingRequested, this, [this] { selectTab(LibraryTab::Past); });
    connect(m_upcoming, &UpcomingEventsController::openSettingsRequested, this,
            &LibraryController::openSettingsRequested);
    // The cast gives null for a plain QCoreApplication, which has no activation state to follow.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        refreshUpcomingIfComingUp();
                });
    }
}

// State

bool LibraryController::isLoadingLibrary() const {
    return m_cloud.isLoadingLibrary();
}

QString LibraryController::libraryError() const {
    return m_cloud.libraryErrorText();
}

bool LibraryController::managedStorage() const {
    return m_cloud.mode() == StorageMode::managed;
}

QString LibraryController::footerCount() const {
    // The count belongs to the open tab, so a tab switch changes it too: 12 stored meetings show
    // as "12" on Past, 3 events as "3 upcoming" on Coming up.
    if (m_tab == LibraryTab::Past)
        return QString::number(m_cloud.libraryMeetings().size());
    return QStringLiteral("%1 upcoming").arg(m_recorder.upcomingEvents().size());
}

QString LibraryController::versionLabel() const {
    return appVersionLabel(QCoreApplication::applicationVersion(), QString());
}

bool LibraryController::settingsLocked() const {
    return m_recorder.isRecording() || m_recorder.isProcessing();
}

QString LibraryController::appVersionLabel(const QString& shortVersion, const QString& build) {
    // Trimming comes first so that a part made only of spaces counts as missing: "1.2" with a
    // blank build gives "v1.2", not "v1.2 ()".
    const QString version = shortVersion.trimmed();
    const QString number = build.trimmed();
    if (!version.isEmpty() && !number.isEmpty())
        return QStringLiteral("v%1 (%2)").arg(version, number);
    if (!version.isEmpty())
        return QStringLiteral("v") + version;
    if (!number.isEmpty())
        return QStringLiteral("build ") + number;
    return QStringLiteral("dev build");
}

// Showing and hiding

void LibraryController::appear() {
    // A repeated call while the window is shown does nothing, so the timer keeps its rhythm and no
    // second full refresh starts.
    if (m_shown)
        return;
    m_shown = true;
    m_calendarRefreshTimer.start();
    m_upcoming->readCalendarAccess();
    refreshAll();
    m_list->appear();
    m_detail->appear();
}

void LibraryController::disappear() {
    if (!m_shown)
        return;
    m_shown = false;
    m_calendarRefreshTimer.stop();
    m_detail->stop();
    m_list->disappear();
}

QCoro::Task<> LibraryController::refreshAll() {
    // The controller may be destroyed while the cloud is answering. The guarded pointer is then
    // null, and the coroutine must end without touching m_list. The selection is reconciled only
    // after the wait, when the library refresh has finished.
    const QPointer<LibraryController> self(this);
    PendingWork pending(m_pendingWork);
    m_upcoming->refresh();
    co_await m_cloud.refreshLibrary();
    if (!self)
        co_return;
    m_list->reconcileSelection();
}

QCoro::Task<> LibraryController::refreshLibrary() {
    co_await m_cloud.refreshLibrary();
}

void LibraryController::reopen() {
    // The returned task is dropped on purpose of not waiting: the refresh carries on by itself,
    // and its outcome reaches the view through the cloud's signals.
    refreshLibrary();
}

void LibraryController::refreshButtonTapped() {
    refreshLibrary();
    m_upcoming->refresh();
}

void LibraryController::openSettings() {
    Q_EMIT openSettingsRequested();
}

void LibraryController::refreshUpcomingIfComingUp() {
    // Both the timer and the application's activation come through here. On Past nothing is
    // fetched, because selectTab() refreshes the events on the way back to Coming up.
    if (m_tab == LibraryTab::ComingUp)
        m_upcoming->refresh();
}

// Tabs

void LibraryController::selectTab(LibraryTab tab) {
    if (tab == m_tab)
        return;
    // The direction has to be worked out before m_tab is overwritten: Coming up (0) to Past (1)
    // moves forward, the way back does not.
    m_tabMovesForward = static_cast<int>(tab) > static_cast<int>(m_tab);
    m_tab = tab;
    Q_EMIT stateChanged();
    if (tab == LibraryTab::ComingUp)
        m_upcoming->refresh();
}

} // namespace murlane
