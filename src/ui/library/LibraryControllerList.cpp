#include "ui/library/LibraryController.h"

#include "cloud/CloudStorageManager.h"
#include "recorder/RecorderManager.h"
#include "ui/library/LibraryLogging.h"
#include "ui/library/MeetingSearch.h"
#include "ui/library/PendingWork.h"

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

// The library controller's Past list: its search, the selection and deleting.

namespace murlane {

// The list and its search

bool LibraryController::rebuildSearchIndex() {
    // Folding ten thousand transcripts is far too slow for a keystroke, so an
    // unchanged library (a refresh that found nothing new, or a save already
    // taken in by libraryMeetingSaved()) keeps its index.
    const QList<MeetingRecord>& library = m_cloud.libraryMeetings();
    if (m_librarySearch->meetings().isSharedWith(library) && !library.isEmpty())
        return false;
    m_librarySearch = std::make_shared<const LibrarySearch>(library, *m_librarySearch);
    return true;
}

void LibraryController::libraryMeetingSaved(const QUuid& id) {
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

QList<MeetingRecord> LibraryController::filteredMeetings() const {
    return MeetingSearch::filteredMeetings(*m_librarySearch, m_searchText, m_cloud.mode(),
                                           m_remoteSearchResults);
}

void LibraryController::updateList(const std::optional<QUuid>& onlyChanged) {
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

void LibraryController::showMatches(const std::optional<QUuid>& onlyChanged) {
    m_meetings->setRows(MeetingSearch::rowsFor(*m_librarySearch, m_searchText, m_localMatches->indices,
                                               m_cloud.mode(), m_remoteSearchResults),
                        onlyChanged);
    m_meetings->setSelectedID(m_selectedID);
}

QCoro::Task<> LibraryController::filterOnWorker() {
    // A pass under way takes up the newest text when it answers, so typing
    // never queues one scan per key.
    if (m_filterRunning)
        co_return;
    m_filterRunning = true;
    const QPointer<LibraryController> self(this);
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

void LibraryController::setSearchText(const QString& text) {
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    // Typing again: a hand-back still to come waits for the next pause.
    if (m_returnMemoryTimer.isActive())
        m_returnMemoryTimer.start();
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
    const bool asksCloud = MeetingSearch::searchesCloud(m_searchText, m_cloud.mode(), hasManagedSession());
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
        failure = RecorderManager::describe(std::current_exception());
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

std::optional<MeetingRecord> LibraryController::findMeeting(const QUuid& id) const {
    if (std::optional<MeetingRecord> listed = m_meetings->meeting(id))
        return listed;
    for (const MeetingRecord& meeting : m_cloud.libraryMeetings()) {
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

void LibraryController::reconcileSelection() {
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
        setDetailRecord(std::nullopt);
}

bool LibraryController::handlePendingNavigationRequest() {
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
    std::optional<QUuid> saved = std::exchange(m_savedMeetingID, std::nullopt);
    if (rebuildSearchIndex())
        saved.reset();
    updateList(saved);
    reconcileSelection();
    if (!m_selectedID)
        return;
    for (const MeetingRecord& listed : m_cloud.libraryMeetings()) {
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
        // A refresh that changed nothing of it leaves the pane alone.
        if (merged != *shown)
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
        co_await m_cloud.deleteLibraryMeeting(meeting);
    } catch (...) {
        failure = RecorderManager::describe(std::current_exception());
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
    if (m_selectedID == meeting.id) {
        ++m_detailGeneration;
        ++m_mediaGeneration;
        m_mediaCancellation.cancel();
        m_player->release();
        m_playerKind.reset();
        m_loadingMedia.reset();
        m_isLoadingDetail = false;
        m_selectedID.reset();
        m_meetings->setSelectedID(std::nullopt);
        setDetailRecord(std::nullopt);
        reconcileSelection();
    }
    // The copies fetched for playing it are the meeting's too: a delete that
    // says "permanently" leaves none of them behind.
    m_playbackCache->removeCopies(meeting.id);
    m_deletingMeetingID.reset();
    Q_EMIT stateChanged();
}

void LibraryController::dismissDeleteFailure() {
    m_deleteFailure.clear();
    m_deletingMeetingID.reset();
    Q_EMIT stateChanged();
}

} // namespace murlane
