#include "ui/library/MeetingDetailController.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/library/MeetingLibrary.h"
#include "core/UserReadableError.h"
#include "recorder/RecorderManager.h"
#include "ui/components/Clipboard.h"
#include "ui/library/LibraryLogging.h"
#include "ui/library/MeetingTextExport.h"
#include "ui/library/PendingWork.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtMath>

namespace murlane {

namespace {

QString kindText(const std::optional<MeetingMediaKind>& kind) {
    return kind ? rawValue(*kind) : QString();
}

std::optional<MeetingMediaKind> mediaKind(const QString& text) {
    if (text == QLatin1String("screen"))
        return MeetingMediaKind::screen;
    if (text == QLatin1String("audio"))
        return MeetingMediaKind::audio;
    return std::nullopt;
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

MeetingDetailController::MeetingDetailController(RecorderManager& recorder, CloudStorageManager& cloud,
                                                 HttpClient& http, LibraryConfiguration configuration,
                                                 std::shared_ptr<int> pendingWork, QObject* parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_cloud(cloud)
    , m_configuration(std::move(configuration))
    , m_pendingWork(std::move(pendingWork))
    , m_detail(new MeetingDetailModel(this))
    , m_player(new MeetingPlayer(m_configuration.ffmpegLibraries, this))
    , m_playbackCache(std::make_unique<PlaybackCache>(http, m_configuration.playbackFolder)) {
    m_detail->setTimeZone(m_configuration.timeZone);
    m_detailPool.setMaxThreadCount(1);
    for (auto signal : {&RecorderManager::isRecordingChanged, &RecorderManager::isProcessingChanged,
                        &RecorderManager::isStartingChanged})
        connect(&m_recorder, signal, this, &MeetingDetailController::stateChanged);
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The recordings may have been moved or deleted meanwhile.
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        m_detail->recheckFiles();
                });
    }
}

MeetingDetailController::~MeetingDetailController() = default;

// State

QString MeetingDetailController::loadingMediaText() const {
    return kindText(m_loadingMedia);
}

QString MeetingDetailController::loadingMediaLabel() const {
    const double progress = mediaProgress();
    if (progress < 0)
        return tr("Loading\u2026");
    return tr("Loading\u2026 %1%").arg(qFloor(progress * 100));
}

QString MeetingDetailController::playerKindText() const {
    return kindText(m_playerKind);
}

bool MeetingDetailController::recorderBusy() const {
    return !m_recorder.isIdle();
}

void MeetingDetailController::selectDetailTab(DetailTab tab) {
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    Q_EMIT stateChanged();
    Q_EMIT detailTabSwitched();
}

void MeetingDetailController::publishErrors() {
    m_detail->setErrors(m_detailError, m_mediaError);
}

void MeetingDetailController::setMediaProgress(double progress) {
    // Whole percents only: the button's text changes a hundred times at most.
    const auto percent = [](double value) {
        return value < 0 ? -1 : qFloor(value * 100);
    };
    const bool changed = percent(progress) != percent(m_mediaProgress);
    m_mediaProgress = progress;
    if (changed)
        Q_EMIT mediaProgressChanged();
}

// What is shown

void MeetingDetailController::show(const MeetingRecord& record) {
    m_shownID = record.id;
    const quint64 generation = ++m_detailGeneration;
    ++m_mediaGeneration;
    m_mediaCancellation.cancel();
    m_mediaCancellation = CancellationToken();
    m_player->release();
    m_playerKind.reset();
    m_loadingMedia.reset();
    m_selectedTab = DetailTab::Summary;
    m_reloadDetailOnAppear = false;
    setDetailRecord(record);
    m_detailError.reset();
    m_mediaError.reset();
    publishErrors();
    m_isLoadingDetail = record.storageMode == StorageMode::managed &&
                        record.saveStatus == MeetingSaveStatus::saved && m_cloud.hasManagedSession();
    Q_EMIT stateChanged();
    if (m_isLoadingDetail)
        fetchDetail(record, generation);
}

void MeetingDetailController::showNone() {
    m_shownID.reset();
    setDetailRecord(std::nullopt);
}

void MeetingDetailController::follow(const MeetingRecord& listed) {
    const std::optional<MeetingRecord>& shown = m_detail->record();
    if (!shown || shown->id != listed.id) {
        m_shownID = listed.id;
        setDetailRecord(listed);
        return;
    }
    // A save of this meeting since it was shown (a retry, a webhook
    // delivery, a clean-up) stored a newer record: that is what the pane
    // shows, title, notes and length included, without a re-selection.
    if (listed.updatedAt > shown->updatedAt) {
        MeetingRecord newer = listed;
        if (!newer.transcript)
            newer.transcript = shown->transcript;
        setDetailRecord(newer);
        return;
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
    merged.recordingLoss = listed.recordingLoss;
    // A refresh that changed nothing of it leaves the pane alone.
    if (merged != *shown)
        setDetailRecord(merged);
}

void MeetingDetailController::meetingDeleted(const QUuid& id) {
    if (isShowing(id)) {
        dropWork();
        m_isLoadingDetail = false;
        showNone();
    }
    // A delete that says "permanently" leaves none of the copies behind.
    m_playbackCache->removeCopies(id);
    Q_EMIT stateChanged();
}

void MeetingDetailController::appear() {
    if (!m_reloadDetailOnAppear)
        return;
    m_reloadDetailOnAppear = false;
    if (m_detail->record())
        show(*m_detail->record());
}

void MeetingDetailController::stop() {
    dropWork();
    // A detail that was loading is loaded again when the window returns.
    if (m_isLoadingDetail) {
        m_isLoadingDetail = false;
        m_reloadDetailOnAppear = true;
    }
    Q_EMIT stateChanged();
}

void MeetingDetailController::dropWork() {
    ++m_detailGeneration;
    ++m_mediaGeneration;
    m_mediaCancellation.cancel();
    // Nothing dropped leaves its flags behind: the play buttons are usable
    // again, and the recording starts again from its play button.
    m_player->release();
    m_playerKind.reset();
    m_loadingMedia.reset();
}

void MeetingDetailController::setDetailRecord(const std::optional<MeetingRecord>& record) {
    const quint64 generation = ++*m_detailRecordGeneration;
    if (!record || (!record->transcriptInFile && !record->notesInFile)) {
        m_detail->setRecord(record);
        return;
    }
    // The list leaves the notes and the transcript in the meeting file. The
    // pane shows the rest at once and them once a worker has read the file,
    // so walking through a long list never waits on the disk; until then
    // what was shown of the same meeting before stays.
    MeetingRecord shown = *record;
    const std::optional<MeetingRecord>& before = m_detail->record();
    const bool carried = before && before->id == shown.id && !m_detail->loadingFromFile();
    if (carried) {
        if (!shown.transcript)
            shown.transcript = before->transcript;
        if (shown.notesInFile) {
            shown.insights.summary = before->insights.summary;
            shown.insights.aiNotes = before->insights.aiNotes;
            shown.insights.actionItems = before->insights.actionItems;
            shown.insights.decisions = before->insights.decisions;
        }
    }
    m_detail->setRecord(shown, !carried);
    readShownMeeting(shown.id, generation);
}

QCoro::Task<> MeetingDetailController::readShownMeeting(QUuid id, quint64 generation) {
    const QPointer<MeetingDetailController> self(this);
    PendingWork pending(m_pendingWork);
    const CloudStorageManager::StoredMeetingReader read = m_cloud.storedMeetingReader();
    const std::shared_ptr<const std::atomic<quint64>> current = m_detailRecordGeneration;
    // A read still queued when another meeting is shown is skipped: holding
    // an arrow key down through the list reads only the meetings it stops on.
    QFuture<std::optional<MeetingRecord>> reading =
        QtConcurrent::run(&m_detailPool, [read, id, current, generation]() -> std::optional<MeetingRecord> {
            if (current->load() != generation)
                return std::nullopt;
            return read(id);
        });
    // The answer comes through the event loop even when the worker has read
    // the file before this line is reached: a read the pane waits on always
    // shows it loading first, and a selection returns with the state it set
    // rather than one a fast disk happened to leave.
    QFutureWatcher<std::optional<MeetingRecord>> watcher;
    watcher.setFuture(reading);
    co_await qCoro(&watcher, &QFutureWatcherBase::finished);
    const std::optional<MeetingRecord> stored = reading.result();
    if (!self || generation != *m_detailRecordGeneration)
        co_return;
    const std::optional<MeetingRecord>& shown = m_detail->record();
    if (!shown || shown->id != id)
        co_return;
    if (!stored || stored->id != id) {
        // Shown without them, as the pane shows a meeting that has none; the
        // record keeps its marks, so nothing writes it back without them.
        qCInfo(lcLibrary).noquote() << "The notes and transcript of meeting"
                                    << id.toString(QUuid::WithoutBraces)
                                    << "could not be read from its file.";
        m_detail->setRecord(shown, false);
        co_return;
    }
    m_detail->setRecord(MeetingLibrary::restored(*shown, *stored));
}

QCoro::Task<> MeetingDetailController::fetchDetail(MeetingRecord record, quint64 generation) {
    const QPointer<MeetingDetailController> self(this);
    PendingWork pending(m_pendingWork);
    std::optional<MeetingRecord> fetched;
    std::optional<QString> failure;
    try {
        fetched = co_await m_cloud.refreshManagedMeetingDetail(record);
    } catch (...) {
        failure = userReadableText(std::current_exception());
    }
    if (!self || generation != m_detailGeneration || !isShowing(record.id))
        co_return;
    if (fetched)
        setDetailRecord(fetched);
    else
        m_detailError = failure;
    if (failure)
        qCInfo(lcLibrary).noquote() << "The details of meeting" << record.id.toString(QUuid::WithoutBraces)
                                    << "could not be fetched:" << *failure;
    publishErrors();
    m_isLoadingDetail = false;
    Q_EMIT stateChanged();
}

// Actions

void MeetingDetailController::retryProcessing() {
    const std::optional<MeetingRecord>& record = m_detail->record();
    if (!record || recorderBusy())
        return;
    m_recorder.retryMeeting(*record);
}

void MeetingDetailController::retryWebhook() {
    const std::optional<MeetingRecord>& record = m_detail->record();
    if (!record || recorderBusy())
        return;
    m_recorder.retryWebhookDelivery(*record);
}

bool MeetingDetailController::copyAll() {
    const std::optional<MeetingRecord>& record = m_detail->record();
    if (!record)
        return false;
    // A copy asked for before the worker has read the file reads it now:
    // one file, once, at a click.
    const MeetingRecord whole =
        record->transcriptInFile || record->notesInFile ? m_cloud.wholeRecord(*record) : *record;
    if (!Clipboard::copy(MeetingTextExport::copyAllText(whole)))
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

void MeetingDetailController::revealLocalCopy() {
    const QString path = m_detail->localCopyPath();
    if (!path.isEmpty())
        m_configuration.revealFile(path);
}

// Playback

void MeetingDetailController::playMedia(const QString& kind) {
    if (const std::optional<MeetingMediaKind> parsed = mediaKind(kind))
        playMedia(*parsed);
}

void MeetingDetailController::playMedia(MeetingMediaKind kind) {
    const std::optional<MeetingRecord>& record = m_detail->record();
    if (!record)
        return;
    const quint64 generation = ++m_mediaGeneration;
    m_mediaCancellation.cancel();
    m_mediaCancellation = CancellationToken();
    m_player->pause();
    m_loadingMedia = kind;
    m_mediaProgress = -1;
    m_mediaError.reset();
    publishErrors();
    Q_EMIT stateChanged();
    Q_EMIT mediaProgressChanged();
    loadMedia(*record, kind, generation, m_mediaCancellation);
}

QCoro::Task<> MeetingDetailController::loadMedia(MeetingRecord record, MeetingMediaKind kind,
                                                 quint64 generation, CancellationToken cancellation) {
    const QPointer<MeetingDetailController> self(this);
    PendingWork pending(m_pendingWork);
    std::optional<QString> path;
    // Without FFmpeg nothing plays: that is said at once, before a fetch.
    std::optional<QString> failure = co_await m_player->openFFmpeg();
    if (!self || generation != m_mediaGeneration)
        co_return;
    try {
        if (!failure) {
            const QUrl url = co_await m_cloud.mediaURL(record, kind);
            if (!self || generation != m_mediaGeneration)
                co_return;
            const auto progress = [self, generation](const QString&, qint64 received, qint64 total) {
                if (self && generation == self->m_mediaGeneration)
                    self->setMediaProgress(total > 0 ? qBound(0.0, double(received) / double(total), 1.0)
                                                     : -1);
            };
            path = co_await m_playbackCache->localFile(url, copyName(record, kind), cancellation,
                                                       m_configuration.downloadIdleTimeoutMs, progress);
        }
    } catch (...) {
        failure = userReadableText(std::current_exception());
    }
    if (!self || generation != m_mediaGeneration || !isShowing(record.id))
        co_return;
    if (path && m_player->playFile(*path)) {
        m_playerKind = kind;
    } else {
        m_mediaError = failure.value_or(QStringLiteral("The recording could not be opened."));
        qCInfo(lcLibrary).noquote() << "The recording of meeting" << record.id.toString(QUuid::WithoutBraces)
                                    << "could not be opened:" << *m_mediaError;
        publishErrors();
    }
    m_loadingMedia.reset();
    Q_EMIT stateChanged();
}

} // namespace murlane
