#include "../upload/SmallDisk.h"
#include "FileSizeLimit.h"
#include "RecorderFixture.h"

#include "SuiteMain.h"
#include "WaitForTask.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/ownr2/OwnR2MeetingManifest.h"
#include "cloud/ownr2/R2ObjectKeys.h"
#include "recorder/MeetingSaveRecovery.h"
#include "recorder/RecordingStarter.h"
#include "recorder/SalvagedMeetings.h"
#include "recorder/SavePipeline.h"
#include "services/TranscriptionManager.h"
#include "upload/MediaStreamingError.h"
#include "upload/MediaStreamingTailReader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

namespace {

constexpr qint64 mebibyte = 1048576;

QByteArray bytes(qint64 size, char fill) {
    return QByteArray(qsizetype(size), fill);
}

} // namespace

// One recording from start to stop with a scripted capture engine whose
// segments go into the real upload session, against the S3 test server as
// the user's bucket and the managed double as Murlane Cloud.
class tst_RecordingSession : public RecorderFixture {
    Q_OBJECT

    bool ownR2 = true;

    void configure(const QString& mode) {
        ownR2 = mode == QLatin1String("ownR2");
        storeVerifiedKeys();
        ownR2 ? configureOwnR2() : configureManaged();
    }

    // The stored bytes of one recording; empty when there is none.
    QByteArray stored(MeetingMediaKind kind) {
        const QString suffix = kind == MeetingMediaKind::screen ? QStringLiteral("/recording.mp4")
                                                                : QStringLiteral("/audio.m4a");
        if (ownR2) {
            const QJsonObject objects = m_s3->objects();
            for (auto it = objects.begin(); it != objects.end(); ++it) {
                if (it.key().endsWith(suffix))
                    return m_s3->readWithRclone(it.key());
            }
            return {};
        }
        const QString part =
            kind == MeetingMediaKind::screen ? QStringLiteral("/screen.") : QStringLiteral("/audio.");
        for (auto it = m_managed->objects.cbegin(); it != m_managed->objects.cend(); ++it) {
            if (it.key().contains(part))
                return it.value();
        }
        return {};
    }
    // Nothing of the meeting's uploads is left open: Murlane Cloud drops a
    // discarded meeting's uploads with the meeting itself.
    bool nothingLeftOpen() {
        if (ownR2)
            return m_s3->openUploads().isEmpty();
        return m_managed->meetings.isEmpty() || m_managed->openUploads().isEmpty();
    }
    int openUploads() {
        return ownR2 ? int(m_s3->openUploads().size()) : int(m_managed->openUploads().size());
    }
    int storedObjects() { return ownR2 ? int(m_s3->objects().size()) : int(m_managed->objects.size()); }
    void failNextPart() {
        if (ownR2)
            m_s3->addFault(
                QStringLiteral("part"),
                QJsonObject{{"status", 403}, {"code", "AccessDenied"}, {"message", "Access Denied"}});
        else
            m_managed->addFaults(QStringLiteral("part"),
                                 {TestReply::json(403, QJsonObject{{"error", "Upload refused"}})});
    }

    // The running recording's screen stream gets 6 MiB and more, the cloud
    // acknowledges a part of it, and the recorder goes without a stop, as in
    // a crash: the journal keeps the rows, the disk the copy.
    void crashAfterAPart(RecorderManager& recorder) {
        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, bytes(100, 's')));
        for (int sequence = 1; sequence <= 6; ++sequence)
            capture().deliver(
                segment(MediaStream::screen, SegmentKind::media, sequence, bytes(mebibyte, 'm')));
        QTRY_VERIFY_WITH_TIMEOUT(
            recorder.cloudUploadProgress() && recorder.cloudUploadProgress()->uploadedParts >= 1, 30000);
        closeRecorder();
        m_captures.clear();
    }

    void addModes() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("own R2") << QStringLiteral("ownR2");
        QTest::newRow("Murlane Cloud") << QStringLiteral("managed");
    }

    // A recording to one's own bucket, which answers neither at the start
    // nor at the stop: the panel has said where the call goes. Nothing when
    // the recording did not start.
    RecorderManager* startWithoutTheCloud() {
        configure(QStringLiteral("ownR2"));
        m_s3->addFaults(QStringLiteral("create"),
                        {QJsonObject{{"status", 503}}, QJsonObject{{"status", 503}}});
        RecorderManager& recorder = makeRecorder();
        if (!startRecording())
            return nullptr;
        const bool told = QTest::qWaitFor(
            [&] { return recorder.cloudUploadProgress() && recorder.cloudUploadProgress()->noticeHeadline; },
            30000);
        return told ? &recorder : nullptr;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() { setUpFolder(); }
    void cleanup() { tearDown(); }

    void recordsStreamsAndStops_data() { addModes(); }
    void recordsStreamsAndStops() {
        QFETCH(QString, mode);
        configure(mode);
        RecorderManager& recorder = makeRecorder();
        recorder.choices().setClientNameInput(QStringLiteral("Design review"));
        QSignalSpy state(&recorder, &RecorderManager::recordingStateChange);
        QVERIFY(startRecording());
        QVERIFY(!recorder.isStarting());
        QCOMPARE(state.size(), 1);
        QCOMPARE(state.first().first().toBool(), true);
        QVERIFY(m_border->isShown());
        QCOMPARE(m_border->displayID(), std::optional<std::uint32_t>(7));
        QCOMPARE(capture().request.microphone->id, QStringLiteral("alsa_input.usb-headset"));
        QCOMPARE(capture().request.segmentDuration, 8.0);
        QCOMPARE(capture().request.chunkDuration, 1.0);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("LastClientName")), QStringLiteral("Design review"));
        const QUuid id = *recorder.pending().id;
        const std::optional<MeetingRecord> first = m_services->cloudStorage().meeting(id);
        QVERIFY(first.has_value());
        QCOMPARE(first->saveStatus, MeetingSaveStatus::processing);
        QCOMPARE(first->callTitle, std::optional<QString>(QStringLiteral("Design review")));

        // Out of order within the window; one screen segment large enough
        // for a part to go out while the call runs.
        const QByteArray screenInit = bytes(900, 's');
        const QByteArray screenOne = bytes(6 * mebibyte, '1');
        const QByteArray screenTwo = bytes(300 * 1024, '2');
        const QByteArray audioInit = bytes(700, 'a');
        const QByteArray audioOne = bytes(40 * 1024, 'b');
        capture().deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, audioInit));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 2, screenTwo));
        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, screenInit));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, screenOne));
        capture().deliverLevels(0.5f, 0.25f);
        QTRY_COMPARE(recorder.micLevel(), 0.5f);
        QCOMPARE(recorder.systemLevel(), 0.25f);
        QTRY_VERIFY_WITH_TIMEOUT(
            recorder.cloudUploadProgress() && recorder.cloudUploadProgress()->uploadedParts >= 1, 30000);
        QVERIFY(recorder.isRecording());

        // The last segment arrives while the engine finishes, after the stop.
        capture().stopResult = RecordingCapture::Result(ScreenRecorder::Completion{2, 1, {}});
        recorder.stop();
        QVERIFY(!recorder.isRecording());
        QVERIFY(recorder.isProcessing());
        QCOMPARE(recorder.savePhase(), SavePhase::finalizing());
        QCOMPARE(recorder.micLevel(), 0.0f);
        QVERIFY(!m_border->isShown());
        QCOMPARE(state.last().first().toBool(), false);
        capture().deliver(segment(MediaStream::audio, SegmentKind::media, 1, audioOne));
        // A level the engine still reports does not light the stopped meter.
        capture().deliverLevels(0.5f, 0.25f);

        QVERIFY(waitUntilIdle());
        QTest::qWait(200);
        QCOMPARE(recorder.micLevel(), 0.0f);
        QCOMPARE(recorder.mediaAppendGroup()->count(), 0);
        QCOMPARE(stored(MeetingMediaKind::screen), screenInit + screenOne + screenTwo);
        QCOMPARE(stored(MeetingMediaKind::audio), audioInit + audioOne);
        QCOMPARE(openUploads(), 0);
        QVERIFY(m_journal->load().isEmpty());
        // The save after the stop stores the meeting with its transcript
        // and notes, keeping both recordings as the default choices say.
        QCOMPARE(recorder.savePhase(), SavePhase::complete());
        QCOMPARE(recorder.lastSavedMeetingID(), std::optional<QUuid>(id));
        const std::optional<MeetingRecord> saved = m_services->cloudStorage().meeting(id);
        QVERIFY(saved.has_value());
        QVERIFY(saved->hasScreenRecording);
        QVERIFY(saved->hasAudioRecording);
        QCOMPARE(saved->saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(saved->transcript, std::optional<QString>(QStringLiteral(
                                        "[Speaker A] Hello there.\n[Speaker B] Ship it on Friday.")));
        QCOMPARE(saved->callTitle, std::optional<QString>(QStringLiteral("Design review")));
    }

    void appendFailureStopsTheRecording_data() { addModes(); }
    void appendFailureStopsTheRecording() {
        QFETCH(QString, mode);
        configure(mode);
        RecorderManager& recorder = makeRecorder();
        QVERIFY(startRecording());
        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, bytes(100, 's')));
        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, bytes(100, 's')));
        const QString duplicate =
            MediaStreamingError::duplicateSequence(MeetingMediaKind::screen, 0).message();
        QTRY_COMPARE(recorder.lastErrorMessage(), std::optional<QString>(duplicate));
        QVERIFY(!recorder.isRecording());
        QCOMPARE(capture().stopCalls, 1);
        QVERIFY(recorder.mediaAppendError());

        QVERIFY(waitUntilIdle());
        QCOMPARE(recorder.savePhase().kind(), SavePhase::Kind::failed);
        QCOMPARE(capture().stopCalls, 1);
        QCOMPARE(openUploads(), 0);
    }

    // A part the cloud refuses does not end the call while the disk keeps a
    // copy: the panel says so, the call goes on on disk, and the stop sends
    // what the disk holds once the cloud takes it again.
    void aRefusedPartKeepsTheCallGoingOnDisk_data() { addModes(); }
    void aRefusedPartKeepsTheCallGoingOnDisk() {
        QFETCH(QString, mode);
        configure(mode);
        RecorderManager& recorder = makeRecorder();
        QVERIFY(startRecording());
        const QUuid id = *recorder.pending().id;
        failNextPart();
        const QByteArray screenInit = bytes(100, 's');
        const QByteArray screenOne = bytes(6 * mebibyte, 'm');
        const QByteArray screenTwo = bytes(2 * mebibyte, 'n');
        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, screenInit));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, screenOne));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.cloudUploadProgress() && recorder.cloudUploadProgress()->notice,
                                 30000);
        QVERIFY(recorder.isRecording());
        QVERIFY(recorder.cloudUploadProgress()->notice->contains(QStringLiteral("kept on this computer")));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 2, screenTwo));
        capture().deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, bytes(50, 'a')));
        capture().deliver(segment(MediaStream::audio, SegmentKind::media, 1, bytes(500, 'b')));
        capture().stopResult = RecordingCapture::Result(ScreenRecorder::Completion{2, 1, {}});
        recorder.stop();
        QVERIFY(waitUntilIdle());
        QCOMPARE(recorder.savePhase(), SavePhase::complete());
        QCOMPARE(stored(MeetingMediaKind::screen), screenInit + screenOne + screenTwo);
        QCOMPARE(m_services->cloudStorage().meeting(id)->saveStatus, MeetingSaveStatus::saved);
        QVERIFY(m_journal->load().isEmpty());
        QVERIFY(!QDir(path(QStringLiteral("active-media-tails"))).exists());
    }

    // A call recorded while the bucket cannot be reached is recorded all the
    // same, kept whole on this computer with a meeting that says so; the
    // library's retry sends the copy, then finishes the meeting from the cloud.
    void aCallWithoutTheCloudIsKeptAndSentByTheRetry() {
        RecorderManager* started = startWithoutTheCloud();
        QVERIFY(started);
        RecorderManager& recorder = *started;
        const QUuid id = *recorder.pending().id;
        const QByteArray screen = bytes(300, 's') + bytes(3 * mebibyte, 'm');
        const QByteArray audio = bytes(80, 'a') + bytes(9000, 'b');
        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, screen.left(300)));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, screen.mid(300)));
        capture().deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, audio.left(80)));
        capture().deliver(segment(MediaStream::audio, SegmentKind::media, 1, audio.mid(80)));
        capture().stopResult = RecordingCapture::Result(ScreenRecorder::Completion{1, 1, {}});
        recorder.stop();
        QVERIFY(waitUntilIdle());
        const QString kept = SalvagedMeetings::keptLocallyMessage();
        QCOMPARE(recorder.savePhase(), SavePhase::failed(kept));
        MeetingRecord record = *m_services->cloudStorage().meeting(id);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::failed);
        QCOMPARE(record.errorMessage, std::optional<QString>(kept));
        QVERIFY(!record.hasScreenRecording && !record.hasAudioRecording);
        QCOMPARE(storedObjects(), 0);
        const MeetingSaveRecovery recovery =
            MeetingSaveRecovery::forRecord(record, {}, m_journal->tailFolder());
        QVERIFY(recovery.localCopyAvailable);

        recorder.retryMeeting(record);
        QVERIFY(recorder.isProcessing());
        QVERIFY(waitUntilIdle());
        record = *m_services->cloudStorage().meeting(id);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(stored(MeetingMediaKind::screen), screen);
        QCOMPARE(stored(MeetingMediaKind::audio), audio);
        QVERIFY(m_journal->load().isEmpty());
        QVERIFY(!QDir(m_journal->tailFolder()).exists());
    }

    // With the bucket out of reach and then a full disk, nothing can keep the
    // rest of the call: the recording stops, and the meeting keeps what
    // reached the disk, for the next launch or the library's retry to send.
    void aFullDiskWithoutTheCloudStopsTheCallKeepingTheCopy() {
        RecorderManager* started = startWithoutTheCloud();
        QVERIFY(started);
        RecorderManager& recorder = *started;
        const QUuid id = *recorder.pending().id;
        capture().stopResult = RecordingCapture::Result(ScreenRecorder::Completion{1, 1, {}});
        const QByteArray screen = bytes(300, 's') + bytes(mebibyte, 'm');
        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, screen.left(300)));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, screen.mid(300)));
        capture().deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, bytes(80, 'a')));
        capture().deliver(segment(MediaStream::audio, SegmentKind::media, 1, bytes(9000, 'b')));
        auto copyEnd = [&](MeetingMediaKind kind) {
            const auto copy = MediaStreamingTailReader::stored(m_journal->tailFolder(), id, kind);
            return copy ? copy->end : qint64(-1);
        };
        QTRY_COMPARE_WITH_TIMEOUT(copyEnd(MeetingMediaKind::screen), screen.size(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(copyEnd(MeetingMediaKind::audio), qint64(9080), 30000);
        // What the panel shows as the recording stops: both reasons.
        std::optional<QString> shownAtStop;
        connect(&recorder, &RecorderManager::isRecordingChanged, this, [&] {
            if (!recorder.isRecording())
                shownAtStop = recorder.lastErrorMessage();
        });
        {
            // The disk takes no more of the picture's copy.
            FileSizeLimit limit(2 * mebibyte);
            capture().deliver(segment(MediaStream::screen, SegmentKind::media, 2, bytes(3 * mebibyte, 'n')));
            QTRY_VERIFY_WITH_TIMEOUT(!recorder.isRecording(), 30000);
        }
        QCOMPARE(capture().stopCalls, 1);
        QVERIFY2(shownAtStop && shownAtStop->contains(QStringLiteral("copy of this call")) &&
                     shownAtStop->contains(QStringLiteral("cannot be reached either")),
                 qPrintable(shownAtStop.value_or(QString())));
        QVERIFY(waitUntilIdle());
        const QString kept = SalvagedMeetings::keptLocallyMessage();
        QCOMPARE(recorder.savePhase(), SavePhase::failed(kept));
        const MeetingRecord record = *m_services->cloudStorage().meeting(id);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::failed);
        QCOMPARE(record.errorMessage, std::optional<QString>(kept));
        QVERIFY(MeetingSaveRecovery::forRecord(record, {}, m_journal->tailFolder()).localCopyAvailable);
        QCOMPARE(copyEnd(MeetingMediaKind::screen), screen.size());
        QCOMPARE(storedObjects(), 0);
    }

    // A disk that is already full does not keep a call from being recorded:
    // the journal keeps the rows of its uploads in memory, the panel says
    // from the start what a crash would cost, and once the disk has room the
    // rows and receipts reach it and the call is saved as any other.
    void aRecordingStartsOnAFullDisk() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeRecorder();
        const QString journalPath = m_journal->filePath();
        auto onDisk = [&] {
            return MediaStreamingUploadJournal(journalPath, QUuid::createUuid()).load();
        };
        const QByteArray screen = bytes(100, 's') + bytes(6 * mebibyte, 'm');
        std::optional<SmallDisk> disk(std::in_place, m_dir->path(), SmallDisk::used(m_dir->path()));
        QVERIFY(startRecording());
        const QUuid id = *recorder.pending().id;
        QVERIFY(onDisk().isEmpty());
        QVERIFY(m_journal->holdsUnwrittenRows(id));
        QCOMPARE(m_journal->load().size(), 2);
        auto notice = [&] {
            const std::optional<MediaStreamingProgress>& progress = recorder.cloudUploadProgress();
            return progress && progress->notice ? *progress->notice : QString();
        };
        QTRY_VERIFY(!notice().isEmpty());
        QCOMPARE(recorder.cloudUploadProgress()->noticeHeadline,
                 std::optional<QString>(QStringLiteral("Disk full: the call goes on in memory")));
        QVERIFY2(
            notice().contains(QStringLiteral("a crash before the disk has room again would lose all of it")),
            qPrintable(notice()));
        QVERIFY(!notice().contains(m_dir->path()));

        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, screen.left(100)));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, screen.mid(100)));
        QTRY_VERIFY_WITH_TIMEOUT(
            recorder.cloudUploadProgress() && recorder.cloudUploadProgress()->uploadedParts >= 1, 30000);
        QVERIFY(onDisk().isEmpty());
        QVERIFY(recorder.isRecording());

        // Room again: rows and receipts reach the disk without waiting for
        // another part, and the panel no longer says nothing names the call.
        disk.reset();
        QTRY_VERIFY_WITH_TIMEOUT(onDisk().size() == 2 && !onDisk().first().uploadedParts.isEmpty(), 30000);
        QVERIFY(!m_journal->holdsUnwrittenRows(id));
        QTRY_VERIFY(!notice().contains(QStringLiteral("cannot note")));
        capture().deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, bytes(50, 'a')));
        capture().deliver(segment(MediaStream::audio, SegmentKind::media, 1, bytes(500, 'b')));
        capture().stopResult = RecordingCapture::Result(ScreenRecorder::Completion{1, 1, {}});
        recorder.stop();
        QVERIFY(waitUntilIdle());
        QCOMPARE(recorder.savePhase(), SavePhase::complete());
        QCOMPARE(stored(MeetingMediaKind::screen), screen);
        QCOMPARE(m_services->cloudStorage().meeting(id)->saveStatus, MeetingSaveStatus::saved);
        QVERIFY(onDisk().isEmpty());
    }

    // A salvage of an earlier recording that hangs (here a listing the bucket
    // holds without an answer) keeps a start waiting no longer than its
    // patience: the recording starts beside it, the salvage finishes once the
    // bucket answers, and neither touches the other's rows.
    void theStartDoesNotWaitForASalvageThatHangs() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& crashed = makeRecorder();
        QVERIFY(startRecording());
        const QUuid earlier = *crashed.pending().id;
        crashAfterAPart(crashed);
        QVERIFY(!QTest::currentTestFailed());
        // Without its copy on disk, the crashed call is salvaged by the run
        // that a start waits for, from the parts the bucket holds.
        QVERIFY(QDir(m_journal->tailFolder()).removeRecursively());
        const QList<ActiveMediaUploadJournalEntry> earlierRows = m_journal->load();
        QCOMPARE(earlierRows.size(), 2);

        m_s3->addFault(QStringLiteral("listuploads"), QJsonObject{{QStringLiteral("stall"), true}});
        m_journal = std::make_unique<MediaStreamingUploadJournal>(m_journal->filePath(), QUuid::createUuid());
        RecorderManager& recorder = makeRecorder();
        auto held = [this] {
            const QJsonArray requests = m_s3->requests(QStringLiteral("listuploads"));
            return std::any_of(requests.begin(), requests.end(), [](const QJsonValue& request) {
                return request.toObject().value(QLatin1StringView("stalled")).toBool();
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(held(), 30000);

        auto start = [](RecorderManager& manager) -> QCoro::Task<> {
            co_await manager.startRecording();
        };
        QCoro::Task<> starting = start(recorder);
        const std::chrono::nanoseconds patience = RecordingStarter::salvagePatience;
        QTRY_VERIFY(m_clock->requestedSleeps().contains(patience));
        QVERIFY(recorder.isStarting());
        m_clock->advance(patience);
        waitForTask(std::move(starting));
        QVERIFY(recorder.isRecording());
        const QUuid current = *recorder.pending().id;
        // The salvage still waits on the bucket: the earlier rows are as
        // they were, beside this recording's own.
        QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.mid(0, 2), earlierRows);
        for (const ActiveMediaUploadJournalEntry& row : rows.mid(2)) {
            QCOMPARE(row.meetingID, current);
            QCOMPARE(row.launchID, m_journal->launchID());
        }

        m_s3->releaseStalls();
        QTRY_VERIFY_WITH_TIMEOUT(m_services->cloudStorage().meeting(earlier) &&
                                     m_services->cloudStorage().meeting(earlier)->hasScreenRecording,
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_journal->load().size() == 2, 30000);
        for (const ActiveMediaUploadJournalEntry& row : m_journal->load())
            QCOMPARE(row.meetingID, current);
        QVERIFY(recorder.isRecording());
        capture().deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, bytes(50, 'a')));
        capture().deliver(segment(MediaStream::audio, SegmentKind::media, 1, bytes(500, 'b')));
        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, bytes(100, 't')));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, bytes(900, 'u')));
        capture().stopResult = RecordingCapture::Result(ScreenRecorder::Completion{1, 1, {}});
        recorder.stop();
        QVERIFY(waitUntilIdle());
        QCOMPARE(recorder.savePhase(), SavePhase::complete());
        QVERIFY(m_journal->load().isEmpty());
    }

    // Without a copy on disk a failed upload still stops the recording.
    void failedSessionStopsTheRecording_data() { addModes(); }
    void failedSessionStopsTheRecording() {
        QFETCH(QString, mode);
        configure(mode);
        // Where the copies on disk would go, a file stands.
        QFile blocker(path(QStringLiteral("active-media-tails")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        RecorderManager& recorder = makeRecorder();
        QVERIFY(startRecording());
        // What the panel shows at the moment the recording stops.
        // The save that follows the stop may settle the upload before the test's poll looks, so
        // the upload's state is read at the moment of the stop too.
        std::optional<QString> shownAtStop;
        std::optional<MediaStreamingState> uploadAtStop;
        connect(&recorder, &RecorderManager::isRecordingChanged, this, [&] {
            if (recorder.isRecording())
                return;
            shownAtStop = recorder.lastErrorMessage();
            if (recorder.cloudUploadProgress())
                uploadAtStop = recorder.cloudUploadProgress()->state;
        });
        failNextPart();
        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, bytes(100, 's')));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, bytes(6 * mebibyte, 'm')));
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.isRecording(), 30000);
        QVERIFY(uploadAtStop.has_value());
        QCOMPARE(uploadAtStop->phase(), MediaStreamingState::Phase::failed);
        const QString message = uploadAtStop->message();
        QVERIFY(!message.isEmpty());
        QCOMPARE(shownAtStop, std::optional<QString>(message));
        QCOMPARE(capture().stopCalls, 1);
        QVERIFY(waitUntilIdle());
        QCOMPARE(recorder.savePhase(), SavePhase::failed(message));
        QCOMPARE(recorder.lastErrorMessage(), std::optional<QString>(message));
    }

    void discardRemovesWhatWasUploaded_data() { addModes(); }
    void discardRemovesWhatWasUploaded() {
        QFETCH(QString, mode);
        configure(mode);
        RecorderManager& recorder = makeRecorder();
        QVERIFY(startRecording());
        const QUuid id = *recorder.pending().id;
        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, bytes(100, 's')));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, bytes(6 * mebibyte, 'm')));
        QTRY_VERIFY_WITH_TIMEOUT(
            recorder.cloudUploadProgress() && recorder.cloudUploadProgress()->uploadedParts >= 1, 30000);
        QSignalSpy complete(&recorder, &RecorderManager::processingComplete);
        QSignalSpy stopped(&recorder, &RecorderManager::recordingStopped);
        recorder.discardRecording();
        // The windows shut the side panel: the stop is the user's discard.
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(stopped.first().first().toBool(), true);
        QVERIFY(waitUntilIdle());
        QCOMPARE(complete.size(), 1);
        QCOMPARE(recorder.savePhase(), SavePhase::idle());
        QVERIFY(!m_services->cloudStorage().meeting(id).has_value());
        QVERIFY(nothingLeftOpen());
        QCOMPARE(storedObjects(), 0);
        QVERIFY(m_journal->load().isEmpty());
        if (!ownR2)
            QVERIFY(m_managed->meetings.isEmpty());
    }

    // A capture engine that fails late in a call must not cost the user the
    // minutes already uploaded.
    void captureFailureKeepsUploadedMedia_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("mediaDelivered");
        QTest::newRow("own R2, after media") << QStringLiteral("ownR2") << true;
        QTest::newRow("Murlane Cloud, after media") << QStringLiteral("managed") << true;
        QTest::newRow("own R2, before any media") << QStringLiteral("ownR2") << false;
    }
    void captureFailureKeepsUploadedMedia() {
        QFETCH(QString, mode);
        QFETCH(bool, mediaDelivered);
        configure(mode);
        RecorderManager& recorder = makeRecorder();
        QVERIFY(startRecording());
        const QUuid id = *recorder.pending().id;
        const QByteArray screen = bytes(2000, 's') + bytes(3000, 'm');
        const QByteArray audio = bytes(500, 'a') + bytes(800, 'b');
        if (mediaDelivered) {
            capture().deliver(
                segment(MediaStream::screen, SegmentKind::initialization, 0, screen.left(2000)));
            capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, screen.mid(2000)));
            capture().deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, audio.left(500)));
            capture().deliver(segment(MediaStream::audio, SegmentKind::media, 1, audio.mid(500)));
        }
        capture().complete(
            RecorderError::encodingFailed(QString::fromUtf8(RecorderError::videoInputNotReady)));
        QVERIFY(waitUntilIdle());
        const QString message = QStringLiteral("Recording finalization failed: ") +
                                QString::fromUtf8(RecorderError::videoInputNotReady);
        QCOMPARE(recorder.savePhase(), SavePhase::failed(message));
        QCOMPARE(recorder.lastErrorMessage(), std::optional<QString>(message));
        QVERIFY(!m_border->isShown());

        const std::optional<MeetingRecord> record = m_services->cloudStorage().meeting(id);
        QVERIFY(record.has_value());
        QCOMPARE(record->saveStatus, MeetingSaveStatus::failed);
        QCOMPARE(record->errorMessage, std::optional<QString>(message));
        QCOMPARE(record->hasScreenRecording, mediaDelivered);
        QCOMPARE(record->hasAudioRecording, mediaDelivered);
        QCOMPARE(openUploads(), 0);
        if (mediaDelivered) {
            QCOMPARE(stored(MeetingMediaKind::screen), screen);
            QCOMPARE(stored(MeetingMediaKind::audio), audio);
            QVERIFY(MeetingSaveRecovery::forRecord(*record).cloudMediaAvailable);
        } else {
            QVERIFY(MeetingSaveRecovery::forRecord(*record).unavailableReason.has_value());
        }
    }

    // The desktop's screen sharing breaks off mid-call: the call is saved as
    // a stop would save it, and the user reads why its recording ends early.
    void captureEndedByTheDesktopIsSavedWithWhy() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeRecorder();
        QVERIFY(startRecording());
        const QUuid id = *recorder.pending().id;
        const QByteArray screen = bytes(2000, 's') + bytes(3000, 'm');
        const QByteArray audio = bytes(500, 'a') + bytes(800, 'b');
        capture().deliver(segment(MediaStream::screen, SegmentKind::initialization, 0, screen.left(2000)));
        capture().deliver(segment(MediaStream::screen, SegmentKind::media, 1, screen.mid(2000)));
        capture().deliver(segment(MediaStream::audio, SegmentKind::initialization, 0, audio.left(500)));
        capture().deliver(segment(MediaStream::audio, SegmentKind::media, 1, audio.mid(500)));
        const QString why = QStringLiteral("The recording ended early: your desktop's screen sharing "
                                           "(xdg-desktop-portal-gnome) stopped sending the screen.");
        capture().complete(ScreenRecorder::Completion{1, 1, why});
        QVERIFY(waitUntilIdle());
        QCOMPARE(recorder.savePhase(), SavePhase::completeWithWarning(why));
        const std::optional<MeetingRecord> record = m_services->cloudStorage().meeting(id);
        QVERIFY(record.has_value());
        QCOMPARE(record->saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(stored(MeetingMediaKind::screen), screen);
        QCOMPARE(stored(MeetingMediaKind::audio), audio);
    }

    void captureStartFailureLeavesNothingBehind_data() { addModes(); }
    void captureStartFailureLeavesNothingBehind() {
        QFETCH(QString, mode);
        configure(mode);
        m_prepareCapture = [](ScriptedCapture& capture) {
            capture.startFailure = RecorderError::noDisplay();
        };
        RecorderManager& recorder = makeRecorder();
        QSignalSpy state(&recorder, &RecorderManager::recordingStateChange);
        QVERIFY(!startRecording());
        QCOMPARE(recorder.lastErrorMessage(), std::optional<QString>(QStringLiteral(
                                                  "Could not start recording: No display found to record.")));
        QVERIFY(recorder.isIdle());
        QCOMPARE(state.size(), 0);
        QVERIFY(m_services->cloudStorage().libraryMeetings().isEmpty());
        QVERIFY(nothingLeftOpen());
        QVERIFY(m_journal->load().isEmpty());
        QVERIFY(!recorder.mediaStreamingSession());
        QVERIFY(!recorder.activeCallPreferences().has_value());
        if (!ownR2)
            QVERIFY(m_managed->meetings.isEmpty());
    }

    // An engine that cannot record (FFmpeg cannot be opened) refuses before
    // the meeting's first record is stored: while it decides, nothing of the
    // meeting exists, so not even a refusal that ended the program would
    // leave an empty meeting in the library or an upload to settle.
    void engineRefusalComesBeforeTheMeeting_data() { addModes(); }
    void engineRefusalComesBeforeTheMeeting() {
        QFETCH(QString, mode);
        configure(mode);
        const QString refusal =
            QString::fromUtf8(RecorderError::ffmpegUnavailable) + QStringLiteral("libavcodec.so.0-missing.");
        std::optional<bool> meetingExisted;
        m_prepareCapture = [&](ScriptedCapture& capture) {
            capture.onPrepare = [&] {
                meetingExisted = !m_services->cloudStorage().libraryMeetings().isEmpty() ||
                                 !m_journal->load().isEmpty() || openUploads() > 0;
            };
            capture.prepareFailure = RecorderError::setupFailed(refusal);
        };
        RecorderManager& recorder = makeRecorder();
        QSignalSpy changes(&m_services->cloudStorage(), &CloudStorageManager::libraryMeetingsChanged);
        QVERIFY(!startRecording());
        QCOMPARE(meetingExisted, std::optional<bool>(false));
        QCOMPARE(recorder.lastErrorMessage(),
                 std::optional<QString>(QStringLiteral("Could not start recording: ") + refusal));
        QVERIFY(recorder.isIdle());
        QCOMPARE(changes.size(), 0);
        QVERIFY(m_services->cloudStorage().libraryMeetings().isEmpty());
        QVERIFY(m_journal->load().isEmpty());
        QCOMPARE(openUploads(), 0);
        QCOMPARE(capture().startCalls, 0);
    }

    void aSecondStartWhileStartingIsRefused() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeRecorder();
        QCoro::Task<> first = recorder.startRecording();
        QVERIFY(recorder.isStarting());
        QCoro::waitFor(recorder.startRecording());
        QVERIFY(recorder.lastErrorMessage() == std::nullopt);
        QCoro::waitFor(std::move(first));
        QVERIFY(recorder.isRecording());
        QCOMPARE(m_captures.size(), 1);
        QCoro::waitFor(recorder.startRecording());
        QCOMPARE(m_captures.size(), 1);
    }

    void aQuitWhileCaptureStartsDiscards() {
        configure(QStringLiteral("ownR2"));
        m_prepareCapture = [this](ScriptedCapture& capture) {
            capture.onStart = [this] {
                m_recorder->requestStartupCancellation();
            };
        };
        RecorderManager& recorder = makeRecorder();
        QSignalSpy state(&recorder, &RecorderManager::recordingStateChange);
        startRecording();
        QVERIFY(waitUntilIdle());
        QCOMPARE(capture().stopCalls, 1);
        QVERIFY(m_services->cloudStorage().libraryMeetings().isEmpty());
        QCOMPARE(openUploads(), 0);
        for (const QList<QVariant>& change : std::as_const(state))
            QCOMPARE(change.first().toBool(), false);
    }

    void aQuitWhileTheUploadStartsAbandons() {
        configure(QStringLiteral("managed"));
        Services::Configuration services = servicesConfiguration();
        // The recovery that every start runs first is where the quit lands.
        services.cloud.interruptedUploadRecovery = [this]() -> QCoro::Task<> {
            if (m_recorder && m_recorder->isStarting())
                m_recorder->requestStartupCancellation();
            co_return;
        };
        launch(std::move(services), configuration());
        QTest::qWait(50);
        startRecording();
        QVERIFY(waitUntilIdle());
        // The engine was made, to say whether it can record before the
        // meeting exists, but never started.
        for (const std::shared_ptr<ScriptedCapture>& capture : std::as_const(m_captures))
            QCOMPARE(capture->startCalls, 0);
        QVERIFY(m_services->cloudStorage().libraryMeetings().isEmpty());
        QVERIFY(m_managed->meetings.isEmpty());
        QVERIFY(nothingLeftOpen());
        QCOMPARE(m_recorder->lastErrorMessage(), std::nullopt);
    }

    void anUnpluggedMicrophoneFallsBack() {
        configure(QStringLiteral("ownR2"));
        m_defaults->setString(QString::fromLatin1(RecordingChoices::selectedMicrophoneKey),
                              QStringLiteral("alsa_input.usb-headset"));
        RecorderManager::Configuration config = configuration();
        auto microphones = std::make_shared<std::vector<MicrophoneDevice>>(m_microphones);
        config.listMicrophones = [microphones] {
            return *microphones;
        };
        launch(servicesConfiguration(), std::move(config));
        QTRY_COMPARE(m_recorder->choices().selectedMicrophoneIDText(),
                     QStringLiteral("alsa_input.usb-headset"));
        // The headset is unplugged between the last look and the start.
        microphones->erase(microphones->begin());
        QVERIFY(startRecording());
        QCOMPARE(capture().request.microphone->id, QStringLiteral("alsa_input.pci-builtin"));
        microphones->clear();
        m_recorder->stop();
        QVERIFY(waitUntilIdle());
    }

    // The program dies while a call uploads; the next launch keeps what was
    // acknowledged up to its last whole segment and the library offers to
    // finish the meeting.
    void aCrashedRecordingIsSalvagedAtTheNextLaunch() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeRecorder();
        // Capture begins a few seconds after the upload was opened: the
        // meeting starts then, for the record and for the salvage.
        m_prepareCapture = [this](ScriptedCapture& engine) {
            engine.onStart = [this] {
                m_clock->advance(std::chrono::milliseconds(2700));
            };
        };
        QVERIFY(startRecording());
        const QDateTime captureStart = m_clock->now();
        const QUuid id = *recorder.pending().id;
        QCOMPARE(m_services->cloudStorage().meeting(id)->startedAt, captureStart);
        // Gone without a stop, as in a crash: the journal keeps its rows.
        crashAfterAPart(recorder);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!m_journal->load().isEmpty());

        // The next run has its own launch id over the same journal file.
        m_journal = std::make_unique<MediaStreamingUploadJournal>(m_journal->filePath(), QUuid::createUuid());
        makeRecorder();
        // The recovery the launch runs completes the acknowledged part.
        QTRY_VERIFY_WITH_TIMEOUT(m_services->cloudStorage().meeting(id) &&
                                     m_services->cloudStorage().meeting(id)->hasScreenRecording,
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_journal->load().isEmpty(), 30000);
        const MeetingRecord salvaged = *m_services->cloudStorage().meeting(id);
        QCOMPARE(salvaged.saveStatus, MeetingSaveStatus::failed);
        QVERIFY(MeetingSaveRecovery::forRecord(salvaged).cloudMediaAvailable);
        // The copy on disk went on after the acknowledged part: every segment is kept.
        QCOMPARE(stored(MeetingMediaKind::screen).size(), qsizetype(100 + 6 * mebibyte));
        // The salvaged meeting, on this computer and in the bucket, starts
        // when capture began and ends its length after that.
        const QDateTime start = QDateTime::fromSecsSinceEpoch(captureStart.toSecsSinceEpoch(), Qt::UTC);
        QCOMPARE(salvaged.startedAt, start);
        QCOMPARE(salvaged.startedAt.secsTo(salvaged.endedAt), salvaged.durationSeconds);
        const OwnR2MeetingManifest manifest = OwnR2MeetingManifest::fromJson(
            QJsonDocument::fromJson(m_s3->readWithRclone(R2ObjectKeys::manifest(id))).object());
        QCOMPARE(manifest.payload.startedAt, start);
        QCOMPARE(manifest.payload.startedAt.secsTo(manifest.payload.endedAt),
                 manifest.payload.durationSeconds);
    }

    // The recorder may be closed while its launch's recovery waits on R2: the
    // run ends with it, leaves the journal as it was and the next launch
    // still salvages the recording.
    void closingTheRecorderMidRecoveryLeavesItsRowsForTheNextLaunch() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeRecorder();
        QVERIFY(startRecording());
        const QUuid id = *recorder.pending().id;
        crashAfterAPart(recorder);
        QVERIFY(!QTest::currentTestFailed());

        // The recovery's first request is held; the program goes meanwhile,
        // and its journal with it.
        m_s3->addFault(QStringLiteral("listuploads"), QJsonObject{{QStringLiteral("stall"), true}});
        m_journal = std::make_unique<MediaStreamingUploadJournal>(m_journal->filePath(), QUuid::createUuid());
        makeRecorder();
        auto held = [this] {
            const QJsonArray requests = m_s3->requests(QStringLiteral("listuploads"));
            return std::any_of(requests.begin(), requests.end(), [](const QJsonValue& request) {
                return request.toObject().value(QLatin1StringView("stalled")).toBool();
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(held(), 30000);
        const QString journalPath = m_journal->filePath();
        const QList<ActiveMediaUploadJournalEntry> rows = m_journal->load();
        const qsizetype requests = m_s3->requests().size();
        closeRecorder();
        m_journal.reset();
        QTest::qWait(50);
        QCOMPARE(m_s3->requests().size(), requests);

        m_journal = std::make_unique<MediaStreamingUploadJournal>(journalPath, QUuid::createUuid());
        QCOMPARE(m_journal->load(), rows);
        makeRecorder();
        QTRY_VERIFY_WITH_TIMEOUT(m_services->cloudStorage().meeting(id) &&
                                     m_services->cloudStorage().meeting(id)->hasScreenRecording,
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_journal->load().isEmpty(), 30000);
        // The copy on disk went on after the acknowledged part: every segment is kept.
        QCOMPARE(stored(MeetingMediaKind::screen).size(), qsizetype(100 + 6 * mebibyte));
    }

    void withoutAMicrophoneTheCallIsRecordedWithoutOne() {
        configure(QStringLiteral("ownR2"));
        m_microphones.clear();
        RecorderManager& recorder = makeRecorder();
        QCOMPARE(recorder.choices().selectedMicrophoneID(), std::nullopt);
        QVERIFY(startRecording());
        QCOMPARE(capture().request.microphone, std::nullopt);
        recorder.discardRecording();
        QVERIFY(waitUntilIdle());
    }

    void aDetectedCallNamesOnlyItsOwnRecording() {
        configure(QStringLiteral("ownR2"));
        RecorderManager& recorder = makeRecorder();
        recorder.run().setDetectedCall(
            DetectedCall{QStringLiteral("Zoom"), QStringLiteral("Weekly sync"), {"Ana"}});
        QVERIFY(startRecording());
        const QUuid first = *recorder.pending().id;
        const std::optional<MeetingRecord> record = m_services->cloudStorage().meeting(first);
        QCOMPARE(record->callApp, std::optional<QString>(QStringLiteral("Zoom")));
        QCOMPARE(record->insights.title, QStringLiteral("Weekly sync"));
        recorder.stop();
        QVERIFY(waitUntilIdle());
        QCOMPARE(recorder.detectedCall(), std::nullopt);

        QVERIFY(startRecording());
        const std::optional<MeetingRecord> next = m_services->cloudStorage().meeting(*recorder.pending().id);
        QCOMPARE(next->callApp, std::nullopt);
        QCOMPARE(next->insights.title, QStringLiteral("Untitled call"));
        recorder.discardRecording();
        QVERIFY(waitUntilIdle());
    }
};

MURLANE_TEST_MAIN(tst_RecordingSession)
#include "tst_RecordingSession.moc"
