#include "ui/library/LibraryController.h"

#include "cloud/CloudStorageManager.h"
#include "core/AppPaths.h"
#include "core/FreedMemory.h"
#include "core/HttpClient.h"
#include "recorder/RecorderManager.h"
#include "ui/library/FileRevealer.h"
#include "ui/library/LibraryLogging.h"
#include "ui/library/PendingWork.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QtMath>

#include <chrono>

// The controller's construction, its published state, showing and hiding,
// and the tabs. The list and its search, and the detail and its playback,
// live in LibraryControllerList.cpp and LibraryControllerDetail.cpp; the
// Coming up list is UpcomingEventsController's.

namespace murlane {

namespace {

QString kindText(const std::optional<MeetingMediaKind>& kind) {
    return kind ? rawValue(*kind) : QString();
}

} // namespace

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
    , m_http(http)
    , m_navigation(navigation)
    , m_configuration(std::move(configuration))
    , m_meetings(new MeetingListModel(this))
    , m_detail(new MeetingDetailModel(this))
    , m_player(new MeetingPlayer(this)) {
    if (!m_configuration.timeZone.isValid())
        m_configuration.timeZone = QTimeZone::systemTimeZone();
    if (!m_configuration.clock)
        m_configuration.clock = systemClock();
    if (m_configuration.playbackFolder.isEmpty())
        m_configuration.playbackFolder = QDir(AppPaths::cachesFolder()).filePath(QStringLiteral("Playback"));
    if (!m_configuration.revealFile)
        m_configuration.revealFile = [](const QString& path) {
            FileRevealer::reveal(path);
        };
    m_playbackCache = std::make_unique<PlaybackCache>(m_http, m_configuration.playbackFolder);
    m_upcoming = new UpcomingEventsController(m_recorder, m_cloud, calendars, m_configuration.timeZone,
                                              m_configuration.clock, m_pendingWork, this);
    m_meetings->setTimeZone(m_configuration.timeZone);
    m_detail->setTimeZone(m_configuration.timeZone);
    m_searchPool.setMaxThreadCount(1);
    m_detailPool.setMaxThreadCount(1);
    // The search reads the transcripts the list leaves in the meeting files.
    m_librarySearch =
        std::make_shared<const LibrarySearch>(QList<MeetingRecord>(), m_cloud.transcriptReader());

    m_calendarRefreshTimer.setInterval(std::chrono::seconds(60));
    connect(&m_calendarRefreshTimer, &QTimer::timeout, this, &LibraryController::refreshUpcomingIfComingUp);
    m_returnMemoryTimer.setSingleShot(true);
    m_returnMemoryTimer.setInterval(std::chrono::seconds(2));
    // The pool's threads decoded the files, each in an arena of its own;
    // handing back takes a few milliseconds, off this thread and off the
    // search worker.
    connect(&m_returnMemoryTimer, &QTimer::timeout, this,
            [] { QThreadPool::globalInstance()->start([] { returnFreedMemory(); }); });

    connectNeighbours();
    rebuildSearchIndex();
    updateList();
}

LibraryController::~LibraryController() = default;

void LibraryController::connectNeighbours() {
    CloudStorageManager* cloud = &m_cloud;
    connect(&m_navigation, &RecordingLibraryNavigation::requestChanged, this,
            &LibraryController::navigationRequestChanged);
    connect(cloud, &CloudStorageManager::libraryMeetingsChanged, this,
            &LibraryController::libraryMeetingsChanged);
    connect(cloud, &CloudStorageManager::libraryMeetingSaved, this, &LibraryController::libraryMeetingSaved);
    connect(cloud, &CloudStorageManager::libraryErrorChanged, this, [this] {
        if (const QString error = libraryError(); !error.isEmpty())
            qCInfo(lcLibrary).noquote() << "The library shows that it could not be read:" << error;
    });
    for (auto signal :
         {&CloudStorageManager::isLoadingLibraryChanged, &CloudStorageManager::libraryErrorChanged})
        connect(cloud, signal, this, &LibraryController::stateChanged);
    connect(cloud, &CloudStorageManager::modeChanged, this, [this] {
        // The list's merge rule depends on the mode.
        updateList();
        Q_EMIT stateChanged();
    });
    for (auto signal : {&RecorderManager::isRecordingChanged, &RecorderManager::isProcessingChanged,
                        &RecorderManager::isStartingChanged, &RecorderManager::upcomingEventsChanged})
        connect(&m_recorder, signal, this, &LibraryController::stateChanged);
    connect(m_upcoming, &UpcomingEventsController::openSettingsRequested, this,
            &LibraryController::openSettingsRequested);
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state != Qt::ApplicationActive)
                        return;
                    refreshUpcomingIfComingUp();
                    // The recordings may have been moved or deleted meanwhile.
                    m_detail->recheckFiles();
                });
    }
}

// State

QString LibraryController::selectedMeetingIDText() const {
    return m_selectedID ? m_selectedID->toString(QUuid::WithoutBraces) : QString();
}

QString LibraryController::loadingMediaText() const {
    return kindText(m_loadingMedia);
}

QString LibraryController::loadingMediaLabel() const {
    const double progress = mediaProgress();
    if (progress < 0)
        return tr("Loading\u2026");
    return tr("Loading\u2026 %1%").arg(qFloor(progress * 100));
}

QString LibraryController::playerKindText() const {
    return kindText(m_playerKind);
}

QString LibraryController::deletingMeetingIDText() const {
    return m_deletingMeetingID ? m_deletingMeetingID->toString(QUuid::WithoutBraces) : QString();
}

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
    if (m_tab == LibraryTab::Past)
        return QString::number(m_cloud.libraryMeetings().size());
    return QStringLiteral("%1 upcoming").arg(m_recorder.upcomingEvents().size());
}

QString LibraryController::versionLabel() const {
    return appVersionLabel(QCoreApplication::applicationVersion(), QString());
}

bool LibraryController::recorderBusy() const {
    return !m_recorder.isIdle();
}

bool LibraryController::settingsLocked() const {
    return m_recorder.isRecording() || m_recorder.isProcessing();
}

QDateTime LibraryController::now() const {
    return m_configuration.clock();
}

bool LibraryController::hasManagedSession() const {
    return m_cloud.hasManagedSession();
}

QString LibraryController::appVersionLabel(const QString& shortVersion, const QString& build) {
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
    if (m_shown)
        return;
    m_shown = true;
    m_calendarRefreshTimer.start();
    m_upcoming->readCalendarAccess();
    refreshAll();
    runSearch();
    if (m_reloadDetailOnAppear) {
        m_reloadDetailOnAppear = false;
        if (m_detail->record())
            loadDetail(*m_detail->record());
    }
}

void LibraryController::disappear() {
    if (!m_shown)
        return;
    m_shown = false;
    m_calendarRefreshTimer.stop();
    stopActivity();
    // A search that was waiting will not answer into a hidden window.
    ++m_searchGeneration;
    setSearching(false);
}

void LibraryController::stopActivity() {
    ++m_detailGeneration;
    ++m_mediaGeneration;
    m_mediaCancellation.cancel();
    // A closed window plays nothing and keeps no decoder, picture or sound
    // stream: the recording starts again from its play button.
    m_player->release();
    m_playerKind.reset();
    // Work that was dropped must not leave its flags behind: a detail that
    // was loading is loaded again when the window returns, and the play
    // buttons are usable again.
    if (m_isLoadingDetail) {
        m_isLoadingDetail = false;
        m_reloadDetailOnAppear = true;
    }
    m_loadingMedia.reset();
    Q_EMIT stateChanged();
}

QCoro::Task<> LibraryController::refreshAll() {
    const QPointer<LibraryController> self(this);
    PendingWork pending(m_pendingWork);
    m_upcoming->refresh();
    co_await m_cloud.refreshLibrary();
    if (!self)
        co_return;
    reconcileSelection();
}

QCoro::Task<> LibraryController::refreshLibrary() {
    co_await m_cloud.refreshLibrary();
}

void LibraryController::reopen() {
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
    if (m_tab == LibraryTab::ComingUp)
        m_upcoming->refresh();
}

// Tabs

void LibraryController::selectTab(LibraryTab tab) {
    if (tab == m_tab)
        return;
    m_tabMovesForward = static_cast<int>(tab) > static_cast<int>(m_tab);
    m_tab = tab;
    Q_EMIT stateChanged();
    if (tab == LibraryTab::ComingUp)
        m_upcoming->refresh();
}

void LibraryController::selectDetailTab(DetailTab tab) {
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    Q_EMIT stateChanged();
    Q_EMIT detailTabSwitched();
}

} // namespace murlane
