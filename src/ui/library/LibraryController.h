#pragma once

#include "cloud/library/LibrarySearch.h"
#include "core/CancellationToken.h"
#include "core/Clock.h"
#include "model/MeetingMediaKind.h"
#include "model/MeetingRecord.h"
#include "ui/library/MeetingDetailModel.h"
#include "ui/library/MeetingListModel.h"
#include "ui/library/MeetingPlayer.h"
#include "ui/library/PlaybackCache.h"
#include "ui/library/RecordingLibraryNavigation.h"
#include "ui/library/UpcomingEventsController.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>
#include <QtQmlIntegration>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace murlane {

class CalendarMeetingSuggester;
class CloudStorageManager;
class HttpClient;
class RecorderManager;

// The object behind the meetings library window. The program creates it once
// with the one recorder and the one navigation, and keeps it (with its
// window) for the whole run, so what the user chose survives closing and
// reopening the window. The QML view reads its state and calls its actions;
// all work that waits runs here, in coroutines on the GUI thread.
//
// Each kind of waiting work (the cloud search, the cloud copy of the shown
// meeting, the link and local copy of a recording) carries a generation
// number: starting a newer one, selecting another meeting or hiding the window
// moves the number on, and an answer that comes back for an older number is
// dropped without touching anything the newer work owns.
class LibraryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program creates the library's controller")

public:
    // The sidebar's two lists; the order is the order of the tabs.
    enum class LibraryTab { ComingUp = 0, Past = 1 };
    Q_ENUM(LibraryTab)
    // The detail pane's two tabs.
    enum class DetailTab { Summary = 0, Transcript = 1 };
    Q_ENUM(DetailTab)

private:
    Q_PROPERTY(murlane::MeetingListModel* meetings READ meetings CONSTANT)
    Q_PROPERTY(murlane::MeetingDetailModel* detail READ detail CONSTANT)
    // The Coming up list and its calendar sources.
    Q_PROPERTY(murlane::UpcomingEventsController* upcoming READ upcoming CONSTANT)
    Q_PROPERTY(murlane::MeetingPlayer* player READ player CONSTANT)

    Q_PROPERTY(LibraryTab tab READ tab NOTIFY stateChanged)
    // Whether the last tab switch went to a tab further right.
    Q_PROPERTY(bool tabMovesForward READ tabMovesForward NOTIFY stateChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // The selected meeting's id in the form QML compares ("" when none).
    Q_PROPERTY(QString selectedMeetingID READ selectedMeetingIDText NOTIFY stateChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY stateChanged)
    Q_PROPERTY(bool isReadingTranscripts READ isReadingTranscripts NOTIFY stateChanged)
    Q_PROPERTY(QString searchError READ searchErrorText NOTIFY stateChanged)
    Q_PROPERTY(DetailTab selectedTab READ selectedTab WRITE selectDetailTab NOTIFY stateChanged)
    Q_PROPERTY(bool isLoadingDetail READ isLoadingDetail NOTIFY stateChanged)
    // "screen", "audio" or "".
    Q_PROPERTY(QString loadingMedia READ loadingMediaText NOTIFY stateChanged)
    Q_PROPERTY(QString playerKind READ playerKindText NOTIFY stateChanged)
    // How much of the recording being fetched has arrived, 0 to 1; -1 while
    // nothing loads or the size is not known.
    Q_PROPERTY(double mediaProgress READ mediaProgress NOTIFY mediaProgressChanged)
    // The loading button's text: "Loading…", with the share arrived once known.
    Q_PROPERTY(QString loadingMediaLabel READ loadingMediaLabel NOTIFY mediaProgressChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY stateChanged)
    Q_PROPERTY(QString deletingMeetingID READ deletingMeetingIDText NOTIFY stateChanged)
    // {title, message} of a delete that failed, until the alert is closed; empty otherwise.
    Q_PROPERTY(QVariantMap deleteFailure READ deleteFailure NOTIFY stateChanged)

    // The neighbours' published state, as the window reads it.
    Q_PROPERTY(bool isLoadingLibrary READ isLoadingLibrary NOTIFY stateChanged)
    Q_PROPERTY(QString libraryError READ libraryError NOTIFY stateChanged)
    Q_PROPERTY(bool managedStorage READ managedStorage NOTIFY stateChanged)
    Q_PROPERTY(QString footerCount READ footerCount NOTIFY stateChanged)
    Q_PROPERTY(QString versionLabel READ versionLabel CONSTANT)
    // A recording starts, runs or is saved: retries wait.
    Q_PROPERTY(bool recorderBusy READ recorderBusy NOTIFY stateChanged)
    // A recording runs or is saved: the settings button waits.
    Q_PROPERTY(bool settingsLocked READ settingsLocked NOTIFY stateChanged)

public:
    struct Configuration {
        // The zone dates and days are shown in; invalid: the system's.
        QTimeZone timeZone;
        // The present, for "today" and running events; empty: the system clock.
        WallClock clock;
        // Where local copies of stored recordings are kept; empty: the
        // program's caches folder.
        QString playbackFolder;
        // Shows a file in the file manager; empty: FileRevealer.
        std::function<void(const QString& path)> revealFile;
        // The pause in typing before the cloud is searched.
        int searchDebounceMs = 250;
        // How long a fetch of a recording may stall.
        int downloadIdleTimeoutMs = 60000;
        // From this many meetings on, the list's search runs on a worker and
        // the list follows when it answers; a smaller library is searched at
        // once, faster than a hand-over to another thread.
        int workerSearchFrom = 2000;
    };

    // The meetings come from `cloud`, the desktop's calendars from
    // `calendars`, recordings to play through `http`; the recorder retries
    // saves and keeps the coming events.
    LibraryController(RecorderManager& recorder, CloudStorageManager& cloud,
                      CalendarMeetingSuggester& calendars, HttpClient& http,
                      RecordingLibraryNavigation& navigation, QObject* parent = nullptr);
    LibraryController(RecorderManager& recorder, CloudStorageManager& cloud,
                      CalendarMeetingSuggester& calendars, HttpClient& http,
                      RecordingLibraryNavigation& navigation, Configuration configuration,
                      QObject* parent = nullptr);
    ~LibraryController() override;

    RecorderManager& recorder() const { return m_recorder; }
    RecordingLibraryNavigation& navigation() const { return m_navigation; }
    MeetingListModel* meetings() const { return m_meetings; }
    MeetingDetailModel* detail() const { return m_detail; }
    UpcomingEventsController* upcoming() const { return m_upcoming; }
    MeetingPlayer* player() const { return m_player; }

    // The meetings the Past list shows: the library, or its matches (with
    // the cloud's hits in the managed mode) while a search runs.
    QList<MeetingRecord> filteredMeetings() const;

    LibraryTab tab() const { return m_tab; }
    bool tabMovesForward() const { return m_tabMovesForward; }
    // Shows the tab; switching to Coming up refreshes the upcoming events.
    Q_INVOKABLE void selectTab(murlane::LibraryController::LibraryTab tab);
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    const std::optional<QUuid>& selectedID() const { return m_selectedID; }
    QString selectedMeetingIDText() const;
    bool isSearching() const { return m_isSearching; }
    const std::optional<QString>& searchError() const { return m_searchError; }
    QString searchErrorText() const { return m_searchError.value_or(QString()); }
    const QList<MeetingRecord>& remoteSearchResults() const { return m_remoteSearchResults; }
    DetailTab selectedTab() const { return m_selectedTab; }
    Q_INVOKABLE void selectDetailTab(murlane::LibraryController::DetailTab tab);
    bool isLoadingDetail() const { return m_isLoadingDetail; }
    const std::optional<QString>& detailError() const { return m_detailError; }
    const std::optional<QString>& mediaError() const { return m_mediaError; }
    const std::optional<MeetingMediaKind>& loadingMedia() const { return m_loadingMedia; }
    QString loadingMediaText() const;
    const std::optional<MeetingMediaKind>& playerKind() const { return m_playerKind; }
    QString playerKindText() const;
    double mediaProgress() const { return m_loadingMedia ? m_mediaProgress : -1; }
    QString loadingMediaLabel() const;
    bool copied() const { return m_copied; }
    const std::optional<QUuid>& deletingMeetingID() const { return m_deletingMeetingID; }
    QString deletingMeetingIDText() const;
    QVariantMap deleteFailure() const { return m_deleteFailure; }

    bool isLoadingLibrary() const;
    QString libraryError() const;
    bool managedStorage() const;
    QString footerCount() const;
    QString versionLabel() const;
    bool recorderBusy() const;
    bool settingsLocked() const;

    // The window came on screen, or left it. The view reports both: the
    // first refreshes everything, the second stops the detail's work.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    bool isShown() const { return m_shown; }

    // What the window runs when it comes on screen: the upcoming events, the
    // library from this computer and the cloud, then the selection.
    QCoro::Task<> refreshAll();
    // The program brings the open window to the front again: the cloud may
    // hold meetings another computer saved meanwhile.
    QCoro::Task<> refreshLibrary();
    Q_INVOKABLE void reopen();
    // The sidebar's refresh button: the library and the upcoming events.
    Q_INVOKABLE void refreshButtonTapped();
    Q_INVOKABLE void openSettings();

    // A row was clicked: selects it, or loads the selected meeting again.
    Q_INVOKABLE void select(const QString& meetingID);
    // The texts of the delete confirmation: {title, message}.
    Q_INVOKABLE QVariantMap deleteConfirmation(const QString& meetingID) const;
    // After the user confirmed: deletes the meeting everywhere.
    Q_INVOKABLE void deleteMeeting(const QString& meetingID);
    QCoro::Task<> deleteConfirmed(MeetingRecord meeting);
    // The failure alert was closed.
    Q_INVOKABLE void dismissDeleteFailure();

    // The detail's actions.
    Q_INVOKABLE void retryProcessing();
    Q_INVOKABLE void retryWebhook();
    // True when the clipboard holds the meeting's text.
    Q_INVOKABLE bool copyAll();
    Q_INVOKABLE void playMedia(const QString& kind);
    void playMedia(MeetingMediaKind kind);
    Q_INVOKABLE void revealLocalCopy();

    // "v1.2 (34)", "v1.2", "build 34" or "dev build".
    static QString appVersionLabel(const QString& shortVersion, const QString& build);
    // The message of a delete confirmation for the meeting.
    static QString deleteConfirmationText(const MeetingRecord& meeting);

    // The list waits for a search of the library on a worker: it does not
    // hold the whole answer for the text yet.
    bool isFiltering() const { return m_filtering; }
    // The list holds the matches that memory answers for the text, and the
    // transcripts that only their files can match are being read; their
    // matches come in as rows.
    bool isReadingTranscripts() const { return m_readingTranscripts; }

    // Waiting work that has not answered yet (tests wait for it).
    bool hasPendingWork() const { return *m_pendingWork > 0; }

Q_SIGNALS:
    void stateChanged();
    void searchTextChanged();
    void openSettingsRequested();
    // The user switched the detail's tab (not a new meeting's reset to the
    // first one): the view animates the change.
    void detailTabSwitched();
    void mediaProgressChanged();

private:
    void connectNeighbours();
    void reconcileSelection();
    bool handlePendingNavigationRequest();
    void navigationRequestChanged();
    void libraryMeetingsChanged();
    void libraryMeetingSaved(const QUuid& id);
    void selectionChanged();
    void setSelectedID(const std::optional<QUuid>& id);
    void setDetailRecord(const std::optional<MeetingRecord>& record);
    void loadDetail(const MeetingRecord& record);
    void stopActivity();
    // False when the index was current already.
    bool rebuildSearchIndex();
    // `onlyChanged`: the one meeting a save changed, when that is all.
    void updateList(const std::optional<QUuid>& onlyChanged = std::nullopt);
    void showMatches(const std::optional<QUuid>& onlyChanged = std::nullopt);
    QCoro::Task<> filterOnWorker();
    void refreshUpcomingIfComingUp();
    void setSearching(bool searching);
    void publishErrors();
    void setMediaProgress(double progress);
    std::optional<MeetingRecord> findMeeting(const QUuid& id) const;
    QDateTime now() const;
    bool hasManagedSession() const;

    QCoro::Task<> runSearch();
    QCoro::Task<> fetchDetail(MeetingRecord record, quint64 generation);
    QCoro::Task<> readShownMeeting(QUuid id, quint64 generation);
    QCoro::Task<> loadMedia(MeetingRecord record, MeetingMediaKind kind, quint64 generation,
                            CancellationToken cancellation);

    RecorderManager& m_recorder;
    CloudStorageManager& m_cloud;
    HttpClient& m_http;
    RecordingLibraryNavigation& m_navigation;
    Configuration m_configuration;

    MeetingListModel* m_meetings;
    MeetingDetailModel* m_detail;
    UpcomingEventsController* m_upcoming = nullptr;
    MeetingPlayer* m_player;
    std::unique_ptr<PlaybackCache> m_playbackCache;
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

    LibraryTab m_tab = LibraryTab::ComingUp;
    bool m_tabMovesForward = true;
    bool m_shown = false;
    QString m_searchText;
    std::optional<QUuid> m_selectedID;
    DetailTab m_selectedTab = DetailTab::Summary;
    bool m_isLoadingDetail = false;
    // The window closed while the cloud copy loaded: load it again on return.
    bool m_reloadDetailOnAppear = false;
    std::optional<QString> m_detailError;
    std::optional<QString> m_mediaError;
    std::optional<MeetingMediaKind> m_loadingMedia;
    std::optional<MeetingMediaKind> m_playerKind;
    double m_mediaProgress = -1;
    bool m_copied = false;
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
    quint64 m_detailGeneration = 0;
    // Moves on with every record the pane is given; a worker reading a
    // meeting file for an older one skips or drops its read.
    std::shared_ptr<std::atomic<quint64>> m_detailRecordGeneration =
        std::make_shared<std::atomic<quint64>>(0);
    quint64 m_mediaGeneration = 0;
    CancellationToken m_mediaCancellation;
    std::shared_ptr<int> m_pendingWork = std::make_shared<int>(0);
    QTimer m_calendarRefreshTimer;
    // Hands back what a search's file reads freed once typing has paused: a
    // hand-back between two keys would hold up the next one.
    QTimer m_returnMemoryTimer;
    // One search at a time, off the GUI thread; the reads of meeting files
    // fan out over the global pool.
    QThreadPool m_searchPool;
    // The shown meeting's file, read one at a time beside the search.
    QThreadPool m_detailPool;
};

} // namespace murlane
