#pragma once

#include "cloud/library/LibrarySearch.h"
#include "model/MeetingRecord.h"
#include "ui/library/LibraryConfiguration.h"
#include "ui/library/MeetingListModel.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>
#include <QtQmlIntegration>

#include <atomic>
#include <memory>
#include <optional>

namespace murlane {

class CloudStorageManager;
class MeetingDetailController;
class RecordingLibraryNavigation;

// The library's Past list: the meetings, their search (in memory, in the
// transcript files and, with Murlane Cloud, in the cloud), the selection,
// which it hands to the detail pane, and deleting.
//
// The cloud search and the search on a worker carry generation numbers: a
// newer text or library, or hiding the window, moves them on, and an answer
// for an older number is dropped.
class MeetingListController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library's controller creates its meeting list")

    Q_PROPERTY(murlane::MeetingListModel* meetings READ meetings CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // The selected meeting's id in the form QML compares ("" when none).
    Q_PROPERTY(QString selectedMeetingID READ selectedMeetingIDText NOTIFY stateChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY stateChanged)
    Q_PROPERTY(bool isReadingTranscripts READ isReadingTranscripts NOTIFY stateChanged)
    Q_PROPERTY(QString searchError READ searchErrorText NOTIFY stateChanged)
    Q_PROPERTY(QString deletingMeetingID READ deletingMeetingIDText NOTIFY stateChanged)
    // {title, message} of a delete that failed, until the alert is closed; empty otherwise.
    Q_PROPERTY(QVariantMap deleteFailure READ deleteFailure NOTIFY stateChanged)

public:
    // The meetings come from `cloud`; a selection is shown by `detail`;
    // `navigation` brings requests to show a meeting from elsewhere in the
    // program. `configuration` has its defaults filled in; `pendingWork`
    // counts the whole window's waiting work.
    MeetingListController(CloudStorageManager& cloud, MeetingDetailController& detail,
                          RecordingLibraryNavigation& navigation, LibraryConfiguration configuration,
                          std::shared_ptr<int> pendingWork, QObject* parent = nullptr);
    ~MeetingListController() override;

    MeetingListModel* meetings() const { return m_meetings; }
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    const std::optional<QUuid>& selectedID() const { return m_selectedID; }
    QString selectedMeetingIDText() const;
    bool isSearching() const { return m_isSearching; }
    const std::optional<QString>& searchError() const { return m_searchError; }
    QString searchErrorText() const { return m_searchError.value_or(QString()); }
    const QList<MeetingRecord>& remoteSearchResults() const { return m_remoteSearchResults; }
    const std::optional<QUuid>& deletingMeetingID() const { return m_deletingMeetingID; }
    QString deletingMeetingIDText() const;
    QVariantMap deleteFailure() const { return m_deleteFailure; }

    // The list waits for a search of the library on a worker: it does not
    // hold the whole answer for the text yet.
    bool isFiltering() const { return m_filtering; }
    // The list holds the matches that memory answers for the text, and the
    // transcripts that only their files can match are being read; their
    // matches come in as rows.
    bool isReadingTranscripts() const { return m_readingTranscripts; }

    // A row was clicked: selects it, or loads the selected meeting again.
    Q_INVOKABLE void select(const QString& meetingID);
    // The texts of the delete confirmation: {title, message}.
    Q_INVOKABLE QVariantMap deleteConfirmation(const QString& meetingID) const;
    // After the user confirmed: deletes the meeting everywhere.
    Q_INVOKABLE void deleteMeeting(const QString& meetingID);
    // The failure alert was closed.
    Q_INVOKABLE void dismissDeleteFailure();

    // The message of a delete confirmation for the meeting.
    static QString deleteConfirmationText(const MeetingRecord& meeting);

    // The window came on screen: the search runs again for the text shown.
    void appear();
    // The window left it: a search that was waiting will not answer into it.
    void disappear();
    // The library was read again: a pending request to show a meeting is
    // taken up, or the selection settles on the rows.
    void reconcileSelection();

Q_SIGNALS:
    void stateChanged();
    void searchTextChanged();
    // A request to show a meeting was taken up: the Past list comes forward.
    void meetingRequested();

private:
    void connectNeighbours();
    bool handlePendingNavigationRequest();
    void navigationRequestChanged();
    void libraryMeetingsChanged();
    void libraryMeetingSaved(const QUuid& id);
    void setSelectedID(const std::optional<QUuid>& id);
    void showSelection();
    // False when the index was current already.
    bool rebuildSearchIndex();
    // `onlyChanged`: the one meeting a save changed, when that is all.
    void updateList(const std::optional<QUuid>& onlyChanged = std::nullopt);
    void showMatches(const std::optional<QUuid>& onlyChanged = std::nullopt);
    QCoro::Task<> filterOnWorker();
    void setSearching(bool searching);
    std::optional<MeetingRecord> findMeeting(const QUuid& id) const;

    QCoro::Task<> runSearch();
    QCoro::Task<> deleteConfirmed(MeetingRecord meeting);

    CloudStorageManager& m_cloud;
    MeetingDetailController& m_detail;
    RecordingLibraryNavigation& m_navigation;
    LibraryConfiguration m_configuration;
    std::shared_ptr<int> m_pendingWork;

    MeetingListModel* m_meetings;
    // Shared with the search running on a worker; replaced, never changed.
    std::shared_ptr<const LibrarySearch> m_librarySearch = std::make_shared<const LibrarySearch>();
    // The local matches of the last search: the list's rows for its text,
    // and where a longer text of the same start looks for its own.
    struct LocalMatches {
        std::shared_ptr<const LibrarySearch> index;
        QString foldedQuery;
        QList<qsizetype> indices;
        // Meetings whose transcripts are still to be read: while there are
        // any, the matches are those memory answered, the first of two steps.
        QList<qsizetype> unread;
    };
    std::optional<LocalMatches> m_localMatches;

    QString m_searchText;
    std::optional<QUuid> m_selectedID;
    QList<MeetingRecord> m_remoteSearchResults;
    bool m_isSearching = false;
    std::optional<QString> m_searchError;
    std::optional<QUuid> m_handledSelectionToken;
    std::optional<QUuid> m_deletingMeetingID;
    QVariantMap m_deleteFailure;
    // Meetings deleted in this run; a cloud search that answers later must
    // not bring them back.
    QSet<QUuid> m_deletedIDs;

    quint64 m_searchGeneration = 0;
    // Moves on with every new text or index; a worker's answer for an older
    // one is dropped, and the running pass takes up the newest.
    quint64 m_filterGeneration = 0;
    bool m_filtering = false;
    bool m_readingTranscripts = false;
    // The newest filter generation, for a worker reading transcripts to stop
    // at once when the text it reads for is no longer the newest.
    std::shared_ptr<std::atomic<quint64>> m_newestFilter = std::make_shared<std::atomic<quint64>>(0);
    bool m_filterRunning = false;
    bool m_reconcileAfterFilter = false;
    // The meeting a save announced, for the list change that follows it.
    std::optional<QUuid> m_savedMeetingID;
    // Hands back what a search's file reads freed once typing has paused: a
    // hand-back between two keys would hold up the next one.
    QTimer m_returnMemoryTimer;
    // One search at a time, off the GUI thread; the reads of meeting files
    // fan out over the global pool.
    QThreadPool m_searchPool;
};

} // namespace murlane
