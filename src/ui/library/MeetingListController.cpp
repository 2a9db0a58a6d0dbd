#include "ui/library/MeetingListController.h"

#include "cloud/CloudStorageManager.h"
#include "core/FreedMemory.h"
#include "core/UserReadableError.h"
#include "ui/library/LibraryLogging.h"
#include "ui/library/MeetingDetailController.h"
#include "ui/library/MeetingSearch.h"
#include "ui/library/PendingWork.h"
#include "ui/library/RecordingLibraryNavigation.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QFutureWatcher>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

namespace murlane {

MeetingListController::MeetingListController(CloudStorageManager& cloud, MeetingDetailController& detail,
                                             RecordingLibraryNavigation& navigation,
                                             LibraryConfiguration configuration,
                                             std::shared_ptr<int> pendingWork, QObject* parent)
    : QObject(parent)
    , m_cloud(cloud)
    , m_detail(detail)
    , m_navigation(navigation)
    , m_configuration(std::move(configuration))
    , m_pendingWork(std::move(pendingWork))
    , m_meetings(new MeetingListModel(this)) {
    m_meetings->setTimeZone(m_configuration.timeZone);
    m_searchPool.setMaxThreadCount(1);
    // The search reads the transcripts the list leaves in the meeting files.
    m_librarySearch =
        std::make_shared<const LibrarySearch>(QList<MeetingRecord>(), m_cloud.transcriptReader());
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

MeetingListController::~MeetingListController() = default;

void MeetingListController::connectNeighbours() {
    CloudStorageManager* cloud = &m_cloud;
    connect(&m_navigation, &RecordingLibraryNavigation::requestChanged, this,
            &MeetingListController::navigationRequestChanged);
    connect(cloud, &CloudStorageManager::libraryMeetingsChanged, this,
            &MeetingListController::libraryMeetingsChanged);
    connect(cloud, &CloudStorageManager::libraryMeetingSaved, this,
            &MeetingListController::libraryMeetingSaved);
    // The list's merge rule depends on the mode.
    connect(cloud, &CloudStorageManager::modeChanged, this, [this] { updateList(); });
}

QString MeetingListController::selectedMeetingIDText() const {
    return m_selectedID ? m_selectedID->toString(QUuid::WithoutBraces) : QString();
}

QString MeetingListController::deletingMeetingIDText() const {
    return m_deletingMeetingID ? m_deletingMeetingID->toString(QUuid::WithoutBraces) : QString();
}

void MeetingListController::appear() {
    runSearch();
}

void MeetingListController::disappear() {
    ++m_searchGeneration;
    setSearching(false);
}

// The list and its search

bool MeetingListController::rebuildSearchIndex() {
    // Folding ten thousand transcripts is far too slow for a keystroke, so an
    // unchanged library (a refresh that found nothing new, or a save already
    // taken in by libraryMeetingSaved()) keeps its index.
    const QList<MeetingRecord>& library = m_cloud.libraryMeetings();
    if (m_librarySearch->meetings().isSharedWith(library) && !library.isEmpty())
        return false;
    m_librarySearch = std::make_shared<const LibrarySearch>(library, *m_librarySearch);
    return true;
}

void MeetingListController::libraryMeetingSaved(const QUuid& id) {
    const QList<MeetingRecord>& library = m_cloud.libraryMeetings();
    const std::shared_ptr<const LibrarySearch> before = m_librarySearch;
    m_librarySearch = std::make_shared<const LibrarySearch>(before->withSaved(library, id));
    m_savedMeetingID = id;
    // The matches of the text shown carry over: the other meetings kept
    // their texts, only the saved one is looked at again. Matches still
    // waiting for transcripts are searched again whole.
    if (m_localMatches && !m_localMatches->unread.isEmpty())
        m_localMatches.reset();
    if (!m_localMatches || m_localMatches->index != before)
        return;
    const QList<MeetingRecord>& previous = before->meetings();
    QSet<QUuid> matched;
    matched.reserve(m_localMatches->indices.size());
    for (const qsizetype index : std::as_const(m_localMatches->indices))
        matched.insert(previous.at(index).id);
    QList<qsizetype> indices;
    for (qsizetype index = 0; index < library.size(); ++index) {
        const QUuid& meeting = library.at(index).id;
        if (meeting == id ? m_librarySearch->matchesAt(index, m_searchText) : matched.contains(meeting))
            indices.append(index);
    }
    m_localMatches->index = m_librarySearch;
    m_localMatches->indices = std::move(indices);
}

void MeetingListController::updateList(const std::optional<QUuid>& onlyChanged) {
    *m_newestFilter = ++m_filterGeneration;
    m_readingTranscripts = false;
    const QString folded = LibrarySearch::foldedQuery(m_searchText);
    const bool known = m_localMatches && m_localMatches->index == m_librarySearch &&
                       m_localMatches->foldedQuery == folded && m_localMatches->unread.isEmpty();
    if (!known && !folded.isEmpty() &&
        m_librarySearch->meetings().size() >= m_configuration.workerSearchFrom) {
        // The rows shown stay until the worker answers; a keystroke never
        // scans the library on this thread.
        m_filtering = true;
        filterOnWorker();
        return;
    }
    if (!known)
        m_localMatches = LocalMatches{m_librarySearch,
                                      folded,
                                      folded.isEmpty() ? QList<qsizetype>()
                                                       : m_librarySearch->matchingIndices(m_searchText),
                                      {}};
    m_filtering = false;
    showMatches(onlyChanged);
}

void MeetingListController::showMatches(const std::optional<QUuid>& onlyChanged) {
    m_meetings->setRows(MeetingSearch::rowsFor(*m_librarySearch, m_searchText, m_localMatches->indices,
                                               m_cloud.mode(), m_remoteSearchResults),
                        onlyChanged);
    m_meetings->setSelectedID(m_selectedID);
}

QCoro::Task<> MeetingListController::filterOnWorker() {
    // A pass under way takes up the newest text when it answers, so typing
    // never queues one scan per key.
    if (m_filterRunning)
        co_return;
    m_filterRunning = true;
    const QPointer<MeetingListController> self(this);
    PendingWork pending(m_pendingWork);
    bool readFiles = false;
    while (m_filtering) {
        const quint64 generation = m_filterGeneration;
        const std::shared_ptr<const LibrarySearch> index = m_librarySearch;
        const QString text = m_searchText;
        const QString folded = LibrarySearch::foldedQuery(text);
        // A text that holds the previous one can only match where that one
        // did, or might: the scan narrows from those meetings.
        std::optional<QList<qsizetype>> within;
        if (m_localMatches && m_localMatches->index == index && !m_localMatches->foldedQuery.isEmpty() &&
            folded.contains(m_localMatches->foldedQuery)) {
            within = m_localMatches->indices;
            if (!m_localMatches->unread.isEmpty()) {
                within->append(m_localMatches->unread);
                std::sort(within->begin(), within->end());
            }
        }
        // First what memory answers, shown at once: reading the transcripts
        // that only their files can match takes far longer than a frame.
        QFuture<LibrarySearch::InMemory> scanning = QtConcurrent::run(&m_searchPool, [index, text, within] {
            return index->matchingInMemory(text, within ? &*within : nullptr);
        });
        // Each answer comes through the event loop even when the worker is
        // done before this line is reached. Taken up at once, it would change
        // the rows inside the setSearchText() that asked for it, or not, as
        // the worker's pace fell: the keys typed after it would then find the
        // rows of an older text instead of the ones they kept. Through the
        // event loop, the keys typed meanwhile have moved the generation on
        // and the answer is dropped below.
        {
            QFutureWatcher<LibrarySearch::InMemory> watcher;
            watcher.setFuture(scanning);
            co_await qCoro(&watcher, &QFutureWatcherBase::finished);
        }
        LibrarySearch::InMemory first = scanning.takeResult();
        if (!self)
            co_return;
        if (generation != m_filterGeneration)
            continue;
        QList<qsizetype> matches = std::move(first.matches);
        if (!first.unread.isEmpty()) {
            m_localMatches = LocalMatches{index, folded, matches, first.unread};
            m_readingTranscripts = true;
            showMatches();
            Q_EMIT stateChanged();
            readFiles = true;
            const std::shared_ptr<std::atomic<quint64>> newest = m_newestFilter;
            QFuture<std::optional<QList<qsizetype>>> reading = QtConcurrent::run(
                &m_searchPool, [index, text, unread = std::move(first.unread), newest, generation] {
                    return index->matchingInFiles(
                        text, unread, [&newest, generation] { return newest->load() != generation; });
                });
            {
                QFutureWatcher<std::optional<QList<qsizetype>>> watcher;
                watcher.setFuture(reading);
                co_await qCoro(&watcher, &QFutureWatcherBase::finished);
            }
            std::optional<QList<qsizetype>> fromFiles = reading.takeResult();
            if (!self)
                co_return;
            if (generation != m_filterGeneration || !fromFiles)
                continue;
            // Both ascending: their union in library order.
            QList<qsizetype> joined;
            joined.reserve(matches.size() + fromFiles->size());
            std::merge(matches.cbegin(), matches.cend(), fromFiles->cbegin(), fromFiles->cend(),
                       std::back_inserter(joined));
            matches = std::move(joined);
        }
        m_localMatches = LocalMatches{index, folded, std::move(matches), {}};
        m_filtering = false;
        m_readingTranscripts = false;
        showMatches();
        if (std::exchange(m_reconcileAfterFilter, false))
            reconcileSelection();
        Q_EMIT stateChanged();
    }
    m_filterRunning = false;
    // What the file reads freed goes back once typing has paused.
    if (readFiles)
        m_returnMemoryTimer.start();
}

void MeetingListController::setSearchText(const QString& text) {
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    // Typing again: a hand-back still to come waits for the next pause.
    if (m_returnMemoryTimer.isActive())
        m_returnMemoryTimer.start();
    runSearch();
}

void MeetingListController::setSearching(bool searching) {
    if (searching == m_isSearching)
        return;
    m_isSearching = searching;
    Q_EMIT stateChanged();
}

QCoro::Task<> MeetingListController::runSearch() {
    const QPointer<MeetingListController> self(this);
    const quint64 generation = ++m_searchGeneration;
    const QString query = MeetingSearch::query(m_searchText);
    m_remoteSearchResults.clear();
    m_searchError.reset();
    updateList();
    // Only the newest search owns the flag: a search that was superseded
    // leaves it to its successor, which clears it here when it asks nothing.
    const bool asksCloud =
        MeetingSearch::searchesCloud(m_searchText, m_cloud.mode(), m_cloud.hasManagedSession());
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
        hits = co_await m_cloud.searchManagedMeetings(query);
    } catch (...) {
        failure = userReadableText(std::current_exception());
    }
    if (!self || generation != m_searchGeneration)
        co_return;
    if (failure) {
        qCInfo(lcLibrary).noquote() << "The cloud search failed:" << *failure;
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

std::optional<MeetingRecord> MeetingListController::findMeeting(const QUuid& id) const {
    if (std::optional<MeetingRecord> listed = m_meetings->meeting(id))
        return listed;
    for (const MeetingRecord& meeting : m_cloud.libraryMeetings()) {
        if (meeting.id == id)
            return meeting;
    }
    return std::nullopt;
}

void MeetingListController::setSelectedID(const std::optional<QUuid>& id) {
    if (id == m_selectedID)
        return;
    m_selectedID = id;
    m_meetings->setSelectedID(id);
    Q_EMIT stateChanged();
    showSelection();
}

void MeetingListController::showSelection() {
    if (!m_selectedID)
        return;
    if (const std::optional<MeetingRecord> record = findMeeting(*m_selectedID))
        m_detail.show(*record);
    else
        m_detail.showNone();
}

void MeetingListController::reconcileSelection() {
    if (handlePendingNavigationRequest())
        return;
    // The rows are about to change: the selection is settled on the new ones.
    if (m_filtering) {
        m_reconcileAfterFilter = true;
        return;
    }
    if (m_selectedID && m_meetings->rowOf(*m_selectedID) >= 0)
        return;
    setSelectedID(m_meetings->count() == 0 ? std::nullopt : std::optional<QUuid>(m_meetings->at(0).id));
    if (!m_selectedID)
        m_detail.showNone();
}

bool MeetingListController::handlePendingNavigationRequest() {
    const std::optional<RecordingLibrarySelectionRequest>& request = m_navigation.request();
    if (!request || m_handledSelectionToken == request->token)
        return false;
    std::optional<MeetingRecord> target;
    for (const MeetingRecord& meeting : m_cloud.libraryMeetings()) {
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
    Q_EMIT meetingRequested();
    select(target->id.toString(QUuid::WithoutBraces));
    return true;
}

void MeetingListController::navigationRequestChanged() {
    if (handlePendingNavigationRequest())
        return;
    m_cloud.refreshLibrary();
}

void MeetingListController::libraryMeetingsChanged() {
    std::optional<QUuid> saved = std::exchange(m_savedMeetingID, std::nullopt);
    if (rebuildSearchIndex())
        saved.reset();
    updateList(saved);
    reconcileSelection();
    if (!m_selectedID)
        return;
    for (const MeetingRecord& listed : m_cloud.libraryMeetings()) {
        if (listed.id == *m_selectedID) {
            m_detail.follow(listed);
            break;
        }
    }
    Q_EMIT stateChanged();
}

void MeetingListController::select(const QString& meetingID) {
    const QUuid id = QUuid::fromString(meetingID);
    if (id.isNull())
        return;
    if (m_selectedID == id) {
        if (const std::optional<MeetingRecord> record = findMeeting(id))
            m_detail.show(*record);
        return;
    }
    setSelectedID(id);
}

// Deleting

QString MeetingListController::deleteConfirmationText(const MeetingRecord& meeting) {
    QStringList parts{QStringLiteral("its transcript and AI notes")};
    if (meeting.hasScreenRecording || meeting.hasAudioRecording)
        parts.append(QStringLiteral("the cloud recording"));
    if (meeting.localScreenPath || meeting.localAudioPath)
        parts.append(QStringLiteral("the local recording file"));
    return QStringLiteral("This permanently deletes the meeting, including ") +
           parts.join(QStringLiteral(", ")) + QStringLiteral(". It cannot be undone.");
}

QVariantMap MeetingListController::deleteConfirmation(const QString& meetingID) const {
    const std::optional<MeetingRecord> meeting = findMeeting(QUuid::fromString(meetingID));
    if (!meeting)
        return {};
    return {{QStringLiteral("title"), QStringLiteral("Delete \u201c%1\u201d?").arg(meeting->displayTitle())},
            {QStringLiteral("message"), deleteConfirmationText(*meeting)}};
}

void MeetingListController::deleteMeeting(const QString& meetingID) {
    if (m_deletingMeetingID)
        return;
    const std::optional<MeetingRecord> meeting = findMeeting(QUuid::fromString(meetingID));
    if (!meeting || meeting->saveStatus == MeetingSaveStatus::processing)
        return;
    m_deletingMeetingID = meeting->id;
    Q_EMIT stateChanged();
    deleteConfirmed(*meeting);
}

QCoro::Task<> MeetingListController::deleteConfirmed(MeetingRecord meeting) {
    const QPointer<MeetingListController> self(this);
    PendingWork pending(m_pendingWork);
    std::optional<QString> failure;
    try {
        co_await m_cloud.deleteLibraryMeeting(meeting);
    } catch (...) {
        failure = userReadableText(std::current_exception());
    }
    if (!self)
        co_return;
    if (failure) {
        qCInfo(lcLibrary).noquote() << "Meeting" << meeting.id.toString(QUuid::WithoutBraces)
                                    << "could not be deleted:" << *failure;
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
    const bool wasSelected = m_selectedID == meeting.id;
    if (wasSelected) {
        m_selectedID.reset();
        m_meetings->setSelectedID(std::nullopt);
    }
    m_detail.meetingDeleted(meeting.id);
    if (wasSelected)
        reconcileSelection();
    m_deletingMeetingID.reset();
    Q_EMIT stateChanged();
}

void MeetingListController::dismissDeleteFailure() {
    m_deleteFailure.clear();
    m_deletingMeetingID.reset();
    Q_EMIT stateChanged();
}

} // namespace murlane
