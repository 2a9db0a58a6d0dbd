#include "ui/library/LibraryController.h"

#include "cloud/CalendarMeetingSuggester.h"
#include "cloud/CloudStorageManager.h"
#include "core/AppPaths.h"
#include "core/HttpClient.h"
#include "recorder/RecorderManager.h"
#include "ui/components/Clipboard.h"
#include "ui/library/FileRevealer.h"
#include "ui/library/MeetingSearch.h"
#include "ui/library/MeetingTextExport.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>

#include <chrono>

namespace murlane {

namespace {

// Counts a piece of waiting work for as long as it runs. The counter is
// shared, so work that outlives the controller counts down safely.
class PendingWork {
public:
    explicit PendingWork(std::shared_ptr<int> counter)
        : m_counter(std::move(counter)) {
        ++*m_counter;
    }
    ~PendingWork() { --*m_counter; }
    PendingWork(const PendingWork&) = delete;
    PendingWork& operator=(const PendingWork&) = delete;

private:
    std::shared_ptr<int> m_counter;
};

std::optional<MeetingMediaKind> mediaKind(const QString& text) {
    if (text == QLatin1String("screen"))
        return MeetingMediaKind::screen;
    if (text == QLatin1String("audio"))
        return MeetingMediaKind::audio;
    return std::nullopt;
}

QString kindText(const std::optional<MeetingMediaKind>& kind) {
    return kind ? rawValue(*kind) : QString();
}

// The name of a recording's local copy: the meeting's id, the kind and the
// stored extension when it is a plain one.
QString copyName(const MeetingRecord& record, MeetingMediaKind kind) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
    const std::optional<QString>& stored =
        kind == MeetingMediaKind::screen ? record.screenFileExtension : record.audioFileExtension;
    QString extension = kind == MeetingMediaKind::screen ? QStringLiteral("mp4") : QStringLiteral("m4a");
    if (stored && plain.match(*stored).hasMatch())
        extension = stored->toLower();
    return record.id.toString(QUuid::WithoutBraces).toLower() + QLatin1Char('-') + rawValue(kind) +
           QLatin1Char('.') + extension;
}

} // namespace

LibraryController::LibraryController(RecorderManager& recorder, RecordingLibraryNavigation& navigation,
                                     QObject* parent)
    : LibraryController(recorder, navigation, Configuration{}, parent) {}

LibraryController::LibraryController(RecorderManager& recorder, RecordingLibraryNavigation& navigation,
                                     Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_navigation(navigation)
    , m_configuration(std::move(configuration))
    , m_meetings(new MeetingListModel(this))
    , m_detail(new MeetingDetailModel(this))
    , m_upcomingDays(new UpcomingDaysModel(this))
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
    m_playbackCache = std::make_unique<PlaybackCache>(*m_recorder.http()->networkAccessManager(),
                                                      m_configuration.playbackFolder);
    m_meetings->setTimeZone(m_configuration.timeZone);
    m_detail->setTimeZone(m_configuration.timeZone);
    m_hadManagedSession = hasManagedSession();

    m_calendarRefreshTimer.setInterval(std::chrono::seconds(60));
    connect(&m_calendarRefreshTimer, &QTimer::timeout, this, &LibraryController::refreshUpcomingIfComingUp);

    connectNeighbours();
    rebuildSearchIndex();
    updateList();
    updateUpcomingDays();
}

LibraryController::~LibraryController() = default;

void LibraryController::connectNeighbours() {
    CloudStorageManager* cloud = m_recorder.cloudStorage();
    connect(&m_navigation, &RecordingLibraryNavigation::requestChanged, this,
            &LibraryController::navigationRequestChanged);
    connect(cloud, &CloudStorageManager::libraryMeetingsChanged, this,
            &LibraryController::libraryMeetingsChanged);
    for (auto signal :
         {&CloudStorageManager::isLoadingLibraryChanged, &CloudStorageManager::libraryErrorChanged,
          &CloudStorageManager::calendarEmailsChanged, &CloudStorageManager::isConnectingCalendarChanged})
        connect(cloud, signal, this, &LibraryController::stateChanged);
    connect(cloud, &CloudStorageManager::modeChanged, this, [this] {
        // The list's merge rule depends on the mode.
        updateList();
        Q_EMIT stateChanged();
    });
    // Signing in or out of Murlane Cloud changes which calendars answer.
    connect(cloud, &CloudStorageManager::storageConfigurationChanged, this, [this] {
        const bool present = hasManagedSession();
        if (present == m_hadManagedSession)
            return;
        m_hadManagedSession = present;
        m_recorder.refreshUpcomingEvents(7);
    });
    for (auto signal : {&RecorderManager::isRecordingChanged, &RecorderManager::isProcessingChanged,
                        &RecorderManager::isStartingChanged, &RecorderManager::isLoadingUpcomingEventsChanged,
                        &RecorderManager::googleCalendarActiveChanged})
        connect(&m_recorder, signal, this, &LibraryController::stateChanged);
    connect(&m_recorder, &RecorderManager::upcomingEventsChanged, this, [this] {
        updateUpcomingDays();
        Q_EMIT stateChanged();
    });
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

QString LibraryController::playerKindText() const {
    return kindText(m_playerKind);
}

QString LibraryController::deletingMeetingIDText() const {
    return m_deletingMeetingID ? m_deletingMeetingID->toString(QUuid::WithoutBraces) : QString();
}

bool LibraryController::isLoadingLibrary() const {
    return m_recorder.cloudStorage()->isLoadingLibrary();
}

QString LibraryController::libraryError() const {
    return m_recorder.cloudStorage()->libraryErrorText();
}

bool LibraryController::managedStorage() const {
    return m_recorder.cloudStorage()->mode() == StorageMode::managed;
}

QString LibraryController::footerCount() const {
    if (m_tab == LibraryTab::Past)
        return QString::number(m_recorder.cloudStorage()->libraryMeetings().size());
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

QStringList LibraryController::calendarEmails() const {
    return m_recorder.cloudStorage()->calendarEmails();
}

bool LibraryController::isConnectingCalendar() const {
    return m_recorder.cloudStorage()->isConnectingCalendar();
}

bool LibraryController::hasUpcomingEvents() const {
    return !m_recorder.upcomingEvents().isEmpty();
}

bool LibraryController::isLoadingUpcomingEvents() const {
    return m_recorder.isLoadingUpcomingEvents();
}

bool LibraryController::googleCalendarActive() const {
    return m_recorder.googleCalendarActive();
}

QDateTime LibraryController::now() const {
    return m_configuration.clock();
}

bool LibraryController::hasManagedSession() const {
    return m_recorder.cloudStorage()->hasManagedSession();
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
    readCalendarAccess();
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
    m_player->pause();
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
    m_recorder.refreshUpcomingEvents(7);
    co_await m_recorder.cloudStorage()->refreshLibrary();
    if (!self)
        co_return;
    reconcileSelection();
}

QCoro::Task<> LibraryController::refreshLibrary() {
    co_await m_recorder.cloudStorage()->refreshLibrary();
}

void LibraryController::reopen() {
    refreshLibrary();
}

void LibraryController::refreshButtonTapped() {
    refreshLibrary();
    m_recorder.refreshUpcomingEvents(7);
}

void LibraryController::openSettings() {
    Q_EMIT openSettingsRequested();
}

void LibraryController::refreshUpcomingIfComingUp() {
    if (m_tab == LibraryTab::ComingUp)
        m_recorder.refreshUpcomingEvents(7);
}

// Tabs

void LibraryController::selectTab(LibraryTab tab) {
    if (tab == m_tab)
        return;
    m_tabMovesForward = static_cast<int>(tab) > static_cast<int>(m_tab);
    m_tab = tab;
    Q_EMIT stateChanged();
    if (tab == LibraryTab::ComingUp)
        m_recorder.refreshUpcomingEvents(7);
}

void LibraryController::selectDetailTab(DetailTab tab) {
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    Q_EMIT stateChanged();
}

// The list and its search

void LibraryController::rebuildSearchIndex() {
    // Folding ten thousand transcripts is far too slow for a keystroke, so an
    // unchanged library (a refresh that found nothing new) keeps its index.
    const QList<MeetingRecord>& library = m_recorder.cloudStorage()->libraryMeetings();
    if (m_librarySearch.meetings().isSharedWith(library) && !library.isEmpty())
        return;
    m_librarySearch = LibrarySearch(library, m_librarySearch);
}

QList<MeetingRecord> LibraryController::filteredMeetings() const {
    return MeetingSearch::filteredMeetings(m_librarySearch, m_searchText, m_recorder.cloudStorage()->mode(),
                                           m_remoteSearchResults);
}

void LibraryController::updateList() {
    m_meetings->setRows(MeetingSearch::filteredRows(
        m_librarySearch, m_searchText, m_recorder.cloudStorage()->mode(), m_remoteSearchResults));
    m_meetings->setSelectedID(m_selectedID);
}

void LibraryController::setSearchText(const QString& text) {
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    runSearch();
}

void LibraryController::setSearching(bool searching) {
    if (searching == m_isSearching)
        return;
    m_isSearching = searching;
    Q_EMIT stateChanged();
}

QCoro::Task<> LibraryController::runSearch() {
    const QPointer<LibraryController> self(this);
    const quint64 generation = ++m_searchGeneration;
    const QString query = MeetingSearch::query(m_searchText);
    m_remoteSearchResults.clear();
    m_searchError.reset();
    updateList();
    // Only the newest search owns the flag: a search that was superseded
    // leaves it to its successor, which clears it here when it asks nothing.
    const bool asksCloud =
        MeetingSearch::searchesCloud(m_searchText, m_recorder.cloudStorage()->mode(), hasManagedSession());
    setSearching(asksCloud);
    Q_EMIT stateChanged();
    if (!asksCloud)
        co_return;

    PendingWork pending(m_pendingWork);
    co_await QCoro::sleepFor(std::chrono::milliseconds(m_configuration.searchDebounceMs));
    if (!self || generation != m_searchGeneration)
        co_return;
    QList<MeetingRecord> hits;
    std::optional<QString> failure;
    try {
        hits = co_await m_recorder.cloudStorage()->searchManagedMeetings(query);
    } catch (...) {
        failure = RecorderManager::describe(std::current_exception());
    }
    if (!self || generation != m_searchGeneration)
        co_return;
    if (failure) {
        m_searchError = failure;
    } else {
        hits.removeIf([this](const MeetingRecord& hit) { return m_deletedIDs.contains(hit.id); });
        m_remoteSearchResults = std::move(hits);
        updateList();
    }
    m_isSearching = false;
    Q_EMIT stateChanged();
}

// Selection

std::optional<MeetingRecord> LibraryController::findMeeting(const QUuid& id) const {
    if (std::optional<MeetingRecord> listed = m_meetings->meeting(id))
        return listed;
    for (const MeetingRecord& meeting : m_recorder.cloudStorage()->libraryMeetings()) {
        if (meeting.id == id)
            return meeting;
    }
    return std::nullopt;
}

void LibraryController::setSelectedID(const std::optional<QUuid>& id) {
    if (id == m_selectedID)
        return;
    m_selectedID = id;
    m_meetings->setSelectedID(id);
    Q_EMIT stateChanged();
    selectionChanged();
}

void LibraryController::selectionChanged() {
    if (!m_selectedID)
        return;
    if (const std::optional<MeetingRecord> record = findMeeting(*m_selectedID))
        loadDetail(*record);
    else
        setDetailRecord(std::nullopt);
}

void LibraryController::setDetailRecord(const std::optional<MeetingRecord>& record) {
    m_detail->setRecord(record);
}

void LibraryController::reconcileSelection() {
    if (handlePendingNavigationRequest())
        return;
    if (m_selectedID && m_meetings->rowOf(*m_selectedID) >= 0)
        return;
    setSelectedID(m_meetings->count() == 0 ? std::nullopt : std::optional<QUuid>(m_meetings->at(0).id));
    if (!m_selectedID)
        setDetailRecord(std::nullopt);
}

bool LibraryController::handlePendingNavigationRequest() {
    const std::optional<RecordingLibrarySelectionRequest>& request = m_navigation.request();
    if (!request || m_handledSelectionToken == request->token)
        return false;
    std::optional<MeetingRecord> target;
    for (const MeetingRecord& meeting : m_recorder.cloudStorage()->libraryMeetings()) {
        if (meeting.id == request->meetingID) {
            target = meeting;
            break;
        }
    }
    if (!target)
        return false;
    m_handledSelectionToken = request->token;
    m_remoteSearchResults.clear();
    m_searchError.reset();
    if (!m_searchText.isEmpty()) {
        m_searchText.clear();
        Q_EMIT searchTextChanged();
        ++m_searchGeneration;
        setSearching(false);
    }
    updateList();
    selectTab(LibraryTab::Past);
    select(target->id.toString(QUuid::WithoutBraces));
    return true;
}

void LibraryController::navigationRequestChanged() {
    if (handlePendingNavigationRequest())
        return;
    refreshLibrary();
}

void LibraryController::libraryMeetingsChanged() {
    rebuildSearchIndex();
    updateList();
    reconcileSelection();
    if (!m_selectedID)
        return;
    for (const MeetingRecord& listed : m_recorder.cloudStorage()->libraryMeetings()) {
        if (listed.id != *m_selectedID)
            continue;
        const std::optional<MeetingRecord>& shown = m_detail->record();
        if (!shown || shown->id != listed.id) {
            setDetailRecord(listed);
            break;
        }
        // A save of this meeting since it was shown (a retry, a webhook
        // delivery, a clean-up) stored a newer record: that is what the pane
        // shows, title, notes and length included, without a re-selection.
        if (listed.updatedAt > shown->updatedAt) {
            MeetingRecord newer = listed;
            if (!newer.transcript)
                newer.transcript = shown->transcript;
            setDetailRecord(newer);
            break;
        }
        // Otherwise the shown record may be the fuller cloud copy: only what
        // the save pipeline changes is taken from the list.
        MeetingRecord merged = *shown;
        merged.hasScreenRecording = listed.hasScreenRecording;
        merged.hasAudioRecording = listed.hasAudioRecording;
        merged.localScreenPath = listed.localScreenPath;
        merged.localAudioPath = listed.localAudioPath;
        merged.saveStatus = listed.saveStatus;
        merged.saveStage = listed.saveStage;
        merged.errorMessage = listed.errorMessage;
        merged.webhookDeliveryStatus = listed.webhookDeliveryStatus;
        merged.webhookErrorMessage = listed.webhookErrorMessage;
        merged.screenDeletionScheduledAt = listed.screenDeletionScheduledAt;
        merged.audioDeletionScheduledAt = listed.audioDeletionScheduledAt;
        setDetailRecord(merged);
        break;
    }
    Q_EMIT stateChanged();
}

void LibraryController::select(const QString& meetingID) {
    const QUuid id = QUuid::fromString(meetingID);
    if (id.isNull())
        return;
    if (m_selectedID == id) {
        if (const std::optional<MeetingRecord> record = findMeeting(id))
            loadDetail(*record);
        return;
    }
    setSelectedID(id);
}

// The detail

void LibraryController::publishErrors() {
    m_detail->setErrors(m_detailError, m_mediaError);
}

void LibraryController::loadDetail(const MeetingRecord& record) {
    const quint64 generation = ++m_detailGeneration;
    ++m_mediaGeneration;
    m_mediaCancellation.cancel();
    m_mediaCancellation = CancellationToken();
    m_player->clear();
    m_playerKind.reset();
    m_loadingMedia.reset();
    m_selectedTab = DetailTab::Summary;
    m_reloadDetailOnAppear = false;
    setDetailRecord(record);
    m_detailError.reset();
    m_mediaError.reset();
    publishErrors();
    m_isLoadingDetail = record.storageMode == StorageMode::managed &&
                        record.saveStatus == MeetingSaveStatus::saved && hasManagedSession();
    Q_EMIT stateChanged();
    if (m_isLoadingDetail)
        fetchDetail(record, generation);
}

QCoro::Task<> LibraryController::fetchDetail(MeetingRecord record, quint64 generation) {
    const QPointer<LibraryController> self(this);
    PendingWork pending(m_pendingWork);
    std::optional<MeetingRecord> fetched;
    std::optional<QString> failure;
    try {
        fetched = co_await m_recorder.cloudStorage()->refreshManagedMeetingDetail(record);
    } catch (...) {
        failure = RecorderManager::describe(std::current_exception());
    }
    if (!self || generation != m_detailGeneration || m_selectedID != record.id)
        co_return;
    if (fetched)
        setDetailRecord(fetched);
    else
        m_detailError = failure;
    publishErrors();
    m_isLoadingDetail = false;
    Q_EMIT stateChanged();
}

void LibraryController::retryProcessing() {
    const std::optional<MeetingRecord>& record = m_detail->record();
    if (!record || recorderBusy())
        return;
    m_recorder.retryMeeting(*record);
}

void LibraryController::retryWebhook() {
    const std::optional<MeetingRecord>& record = m_detail->record();
    if (!record || recorderBusy())
        return;
    m_recorder.retryWebhookDelivery(*record);
}

bool LibraryController::copyAll() {
    const std::optional<MeetingRecord>& record = m_detail->record();
    if (!record)
        return false;
    if (!Clipboard::copy(MeetingTextExport::copyAllText(*record)))
        return false;
    m_copied = true;
    Q_EMIT stateChanged();
    // Every copy schedules its own reset; the first that fires ends the "Copied all".
    QTimer::singleShot(1200, this, [this] {
        if (!m_copied)
            return;
        m_copied = false;
        Q_EMIT stateChanged();
    });
    return true;
}

// Playback

void LibraryController::playMedia(const QString& kind) {
    if (const std::optional<MeetingMediaKind> parsed = mediaKind(kind))
        playMedia(*parsed);
}

void LibraryController::playMedia(MeetingMediaKind kind) {
    const std::optional<MeetingRecord>& record = m_detail->record();
    if (!record)
        return;
    const quint64 generation = ++m_mediaGeneration;
    m_mediaCancellation.cancel();
    m_mediaCancellation = CancellationToken();
    m_player->pause();
    m_loadingMedia = kind;
    m_mediaError.reset();
    publishErrors();
    Q_EMIT stateChanged();
    loadMedia(*record, kind, generation, m_mediaCancellation);
}

QCoro::Task<> LibraryController::loadMedia(MeetingRecord record, MeetingMediaKind kind, quint64 generation,
                                           CancellationToken cancellation) {
    const QPointer<LibraryController> self(this);
    PendingWork pending(m_pendingWork);
    std::optional<QString> path;
    std::optional<QString> failure;
    try {
        const QUrl url = co_await m_recorder.cloudStorage()->mediaURL(record, kind);
        if (!self || generation != m_mediaGeneration)
            co_return;
        path = co_await m_playbackCache->localFile(url, copyName(record, kind), cancellation,
                                                   m_configuration.downloadIdleTimeoutMs);
    } catch (...) {
        failure = RecorderManager::describe(std::current_exception());
    }
    if (!self || generation != m_mediaGeneration || m_selectedID != record.id)
        co_return;
    if (path && m_player->playFile(*path)) {
        m_playerKind = kind;
    } else {
        m_mediaError = failure.value_or(QStringLiteral("The recording could not be opened."));
        publishErrors();
    }
    m_loadingMedia.reset();
    Q_EMIT stateChanged();
}

void LibraryController::revealLocalCopy() {
    const QString path = m_detail->localCopyPath();
    if (!path.isEmpty())
        m_configuration.revealFile(path);
}

// Deleting

QString LibraryController::deleteConfirmationText(const MeetingRecord& meeting) {
    QStringList parts{QStringLiteral("its transcript and AI notes")};
    if (meeting.hasScreenRecording || meeting.hasAudioRecording)
        parts.append(QStringLiteral("the cloud recording"));
    if (meeting.localScreenPath || meeting.localAudioPath)
        parts.append(QStringLiteral("the local recording file"));
    return QStringLiteral("This permanently deletes the meeting, including ") +
           parts.join(QStringLiteral(", ")) + QStringLiteral(". It cannot be undone.");
}

QVariantMap LibraryController::deleteConfirmation(const QString& meetingID) const {
    const std::optional<MeetingRecord> meeting = findMeeting(QUuid::fromString(meetingID));
    if (!meeting)
        return {};
    return {{QStringLiteral("title"), QStringLiteral("Delete \u201c%1\u201d?").arg(meeting->displayTitle())},
            {QStringLiteral("message"), deleteConfirmationText(*meeting)}};
}

void LibraryController::deleteMeeting(const QString& meetingID) {
    if (m_deletingMeetingID)
        return;
    const std::optional<MeetingRecord> meeting = findMeeting(QUuid::fromString(meetingID));
    if (!meeting || meeting->saveStatus == MeetingSaveStatus::processing)
        return;
    m_deletingMeetingID = meeting->id;
    Q_EMIT stateChanged();
    deleteConfirmed(*meeting);
}

QCoro::Task<> LibraryController::deleteConfirmed(MeetingRecord meeting) {
    const QPointer<LibraryController> self(this);
    PendingWork pending(m_pendingWork);
    std::optional<QString> failure;
    try {
        co_await m_recorder.cloudStorage()->deleteLibraryMeeting(meeting);
    } catch (...) {
        failure = RecorderManager::describe(std::current_exception());
    }
    if (!self)
        co_return;
    if (failure) {
        m_deleteFailure = {{QStringLiteral("title"),
                            QStringLiteral("Could not delete \u201c%1\u201d").arg(meeting.displayTitle())},
                           {QStringLiteral("message"), *failure}};
        Q_EMIT stateChanged();
        co_return;
    }
    // A cloud search answered before the delete still lists the meeting.
    m_deletedIDs.insert(meeting.id);
    m_remoteSearchResults.removeIf([&](const MeetingRecord& hit) { return hit.id == meeting.id; });
    updateList();
    if (m_selectedID == meeting.id) {
        ++m_detailGeneration;
        ++m_mediaGeneration;
        m_mediaCancellation.cancel();
        m_player->clear();
        m_playerKind.reset();
        m_loadingMedia.reset();
        m_isLoadingDetail = false;
        m_selectedID.reset();
        m_meetings->setSelectedID(std::nullopt);
        setDetailRecord(std::nullopt);
        reconcileSelection();
    }
    m_deletingMeetingID.reset();
    Q_EMIT stateChanged();
}

void LibraryController::dismissDeleteFailure() {
    m_deleteFailure.clear();
    m_deletingMeetingID.reset();
    Q_EMIT stateChanged();
}

// Coming up

void LibraryController::updateUpcomingDays() {
    m_upcomingDays->setEvents(m_recorder.upcomingEvents(), m_configuration.timeZone, now());
}

void LibraryController::adoptEvent(const QString& eventID) {
    // While a recording starts, runs or is saved the recorder keeps the
    // running call's name, so adopting would only pretend to work.
    if (recorderBusy())
        return;
    for (const UpcomingCalendarEvent& event : m_recorder.upcomingEvents()) {
        if (event.id != eventID)
            continue;
        m_recorder.selectUpcomingEvent(event);
        m_adoptedEventID = eventID;
        Q_EMIT stateChanged();
        QTimer::singleShot(1600, this, [this, eventID] {
            if (m_adoptedEventID != eventID)
                return;
            m_adoptedEventID.clear();
            Q_EMIT stateChanged();
        });
        return;
    }
}

QCoro::Task<> LibraryController::readCalendarAccess() {
    const QPointer<LibraryController> self(this);
    PendingWork pending(m_pendingWork);
    const bool granted = co_await m_recorder.calendarSuggester().ensureAccess();
    if (!self || granted == m_localCalendarGranted)
        co_return;
    m_localCalendarGranted = granted;
    Q_EMIT stateChanged();
}

void LibraryController::comingUpAppeared() {
    readCalendarAccess();
    m_recorder.refreshUpcomingEvents(7);
    m_recorder.cloudStorage()->refreshCalendarStatus();
}

void LibraryController::connectGoogleCalendar() {
    CloudStorageManager* cloud = m_recorder.cloudStorage();
    if (cloud->mode() != StorageMode::managed || !hasManagedSession()) {
        openSettings();
        return;
    }
    [](QPointer<LibraryController> self, CloudStorageManager* cloud) -> QCoro::Task<> {
        const bool connected = co_await cloud->connectGoogleCalendar();
        if (self && connected)
            self->m_recorder.refreshUpcomingEvents(7);
    }(this, cloud);
}

void LibraryController::removeCalendarAccount(const QString& email) {
    [](QPointer<LibraryController> self, CloudStorageManager* cloud, QString address) -> QCoro::Task<> {
        co_await cloud->disconnectCalendar(address);
        if (self)
            self->m_recorder.refreshUpcomingEvents(7);
    }(this, m_recorder.cloudStorage(), email);
}

void LibraryController::allowMacCalendars() {
    [](QPointer<LibraryController> self) -> QCoro::Task<> {
        const bool granted = co_await self->m_recorder.calendarSuggester().ensureAccess();
        if (!self)
            co_return;
        if (granted)
            self->m_recorder.refreshSuggestedMeetingName();
        if (granted != self->m_localCalendarGranted) {
            self->m_localCalendarGranted = granted;
            Q_EMIT self->stateChanged();
        }
        self->m_recorder.refreshUpcomingEvents(7);
    }(this);
}

} // namespace murlane
