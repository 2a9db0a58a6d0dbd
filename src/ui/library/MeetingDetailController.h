#pragma once

#include "core/CancellationToken.h"
#include "model/MeetingMediaKind.h"
#include "model/MeetingRecord.h"
#include "ui/library/LibraryConfiguration.h"
#include "ui/library/MeetingDetailModel.h"
#include "ui/library/MeetingPlayer.h"
#include "ui/library/PlaybackCache.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <QtQmlIntegration>

#include <atomic>
#include <memory>
#include <optional>

namespace murlane {

class CloudStorageManager;
class HttpClient;
class RecorderManager;

// The library's detail pane: the meeting the list selected, its fuller copy
// from the cloud, its actions, and the playback of its recordings. The list
// tells it which meeting to show; the library's controller tells it when the
// window comes and goes.
//
// The cloud copy and each recording's fetch carry a generation number:
// showing another meeting, or hiding the window, moves it on, and an answer
// for an older number is dropped without touching what the newer work owns.
class MeetingDetailController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library's controller creates its detail pane")

public:
    // The pane's two tabs.
    enum class DetailTab { Summary = 0, Transcript = 1 };
    Q_ENUM(DetailTab)

private:
    Q_PROPERTY(murlane::MeetingDetailModel* meeting READ meeting CONSTANT)
    Q_PROPERTY(murlane::MeetingPlayer* player READ player CONSTANT)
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
    // A recording starts, runs or is saved: retries wait.
    Q_PROPERTY(bool recorderBusy READ recorderBusy NOTIFY stateChanged)

public:
    // The meeting's copies come from `cloud`, its recordings through `http`;
    // the recorder retries its save and its delivery. `configuration` has its
    // defaults filled in; `pendingWork` counts the whole window's waiting work.
    MeetingDetailController(RecorderManager& recorder, CloudStorageManager& cloud, HttpClient& http,
                            LibraryConfiguration configuration, std::shared_ptr<int> pendingWork,
                            QObject* parent = nullptr);
    ~MeetingDetailController() override;

    MeetingDetailModel* meeting() const { return m_detail; }
    MeetingPlayer* player() const { return m_player; }
    DetailTab selectedTab() const { return m_selectedTab; }
    Q_INVOKABLE void selectDetailTab(murlane::MeetingDetailController::DetailTab tab);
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
    bool recorderBusy() const;

    // The list selected a meeting, or clicked the selected one again: the
    // pane shows it from the start, summary first, and fetches its cloud copy.
    void show(const MeetingRecord& record);
    // Nothing is selected, or the selected meeting is not in the library.
    void showNone();
    // The library changed while `listed` stays selected: the pane takes in
    // what a save changed, keeping what only the cloud copy holds.
    void follow(const MeetingRecord& listed);
    // The meeting was deleted: the pane drops it if shown, and the copies
    // fetched to play it go too.
    void meetingDeleted(const QUuid& id);
    // The window came back: a cloud copy whose load was dropped loads again.
    void appear();
    // The window left the screen: waiting work is dropped and the player
    // keeps no decoder, picture or sound stream.
    void stop();

    // The pane's actions.
    Q_INVOKABLE void retryProcessing();
    Q_INVOKABLE void retryWebhook();
    // True when the clipboard holds the meeting's text.
    Q_INVOKABLE bool copyAll();
    Q_INVOKABLE void playMedia(const QString& kind);
    void playMedia(MeetingMediaKind kind);
    Q_INVOKABLE void revealLocalCopy();

Q_SIGNALS:
    void stateChanged();
    // The user switched the tab (not a new meeting's reset to the first
    // one): the view animates the change.
    void detailTabSwitched();
    void mediaProgressChanged();

private:
    void setDetailRecord(const std::optional<MeetingRecord>& record);
    void dropWork();
    void publishErrors();
    void setMediaProgress(double progress);
    bool isShowing(const QUuid& id) const { return m_shownID == id; }

    QCoro::Task<> fetchDetail(MeetingRecord record, quint64 generation);
    QCoro::Task<> readShownMeeting(QUuid id, quint64 generation);
    QCoro::Task<> loadMedia(MeetingRecord record, MeetingMediaKind kind, quint64 generation,
                            CancellationToken cancellation);

    RecorderManager& m_recorder;
    CloudStorageManager& m_cloud;
    LibraryConfiguration m_configuration;
    std::shared_ptr<int> m_pendingWork;

    MeetingDetailModel* m_detail;
    MeetingPlayer* m_player;
    std::unique_ptr<PlaybackCache> m_playbackCache;

    // The meeting the list asked for; the record shown may still be missing.
    std::optional<QUuid> m_shownID;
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

    quint64 m_detailGeneration = 0;
    // Moves on with every record the pane is given; a worker reading a
    // meeting file for an older one skips or drops its read.
    std::shared_ptr<std::atomic<quint64>> m_detailRecordGeneration =
        std::make_shared<std::atomic<quint64>>(0);
    quint64 m_mediaGeneration = 0;
    CancellationToken m_mediaCancellation;
    // The shown meeting's file, read one at a time beside the search.
    QThreadPool m_detailPool;
};

} // namespace murlane
