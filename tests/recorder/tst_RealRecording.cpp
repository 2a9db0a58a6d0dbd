/*
 * Records ten seconds of the test display, then compares three copies of each stream: the bytes
 * the capture made, the object in the bucket and what a webhook link returns. A wrapper between
 * capture and recorder copies each segment before it passes it on, so the comparison has a source
 * that never went through the upload. The stored files are then decoded with ffprobe and ffmpeg.
 * The second test uses the same capture factory for a start that must fail, and checks the message
 * and that neither a meeting nor an open upload is left. Keys and storage settings are stored
 * before the recorder is launched.
 */
#include "RecorderFixture.h"
#include "WebhookTestReceiver.h"

#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"
#include "services/WebhookSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <map>

using namespace murlane;

namespace {

// The real screen recorder, with every segment it hands over also kept by
// the test, so what arrived in the bucket can be compared with what was made.
class TeeCapture : public RecordingCapture {
public:
    explicit TeeCapture(std::shared_ptr<RecordingCapture> inner)
        : m_inner(std::move(inner)) {}

    QCoro::Task<void> prepare() override { co_await m_inner->prepare(); }
    // The callbacks are passed on here and not in the constructor: the recorder gets hold of the
    // tee only once the factory has returned it, so they can be set no earlier than that. They are
    // copied, so one assigned to the tee after this call does not reach the inner capture.
    QCoro::Task<void> start() override {
        m_inner->onAudioLevels = onAudioLevels;
        m_inner->onComplete = onComplete;
        // The recorder's own callback is copied into the lambda, while the tee is held as a plain
        // pointer and has to outlive the deliveries.
        m_inner->onSegment = [this, forward = onSegment](const CMAFSegment& segment) {
            {
                // Segments are delivered off the GUI thread while the test reads from it. The lock
                // ends before the segment is forwarded, so the recorder's callback never runs with
                // it held.
                QMutexLocker lock(&m_mutex);
                // A second segment with the same stream and number would replace the first.
                m_segments[segment.stream][segment.sequence] = segment.data;
            }
            forward(segment);
        };
        co_await m_inner->start();
    }
    void stop() override { m_inner->stop(); }
    std::optional<std::uint32_t> recordingDisplayID() const override { return m_inner->recordingDisplayID(); }

    // The stream's segments in sequence order, joined.
    QByteArray stream(MediaStream stream) {
        QMutexLocker lock(&m_mutex);
        QByteArray joined;
        // Numbers must run from 0 without a gap. With 0, 1 and 3 the loop expects 2 when it meets
        // 3 and returns nothing, just as for a stream that had no segments, so callers check for
        // an empty result first.
        int expected = 0;
        for (const auto& [sequence, data] : m_segments[stream]) {
            if (sequence != expected++)
                return {};
            joined += data;
        }
        return joined;
    }

private:
    std::shared_ptr<RecordingCapture> m_inner;
    QMutex m_mutex;
    std::map<MediaStream, std::map<int, QByteArray>> m_segments;
};

// Blocks until the program ends, for two minutes at most. Output and errors stay on separate
// channels, so messages on stderr cannot spoil the JSON or samples read from stdout. A program
// that cannot be started gives empty output, which the callers' checks on codecs and length turn
// into a failure.
QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr,
               QByteArray* errors = nullptr) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (exitCode)
        *exitCode = process.exitCode();
    if (errors)
        *errors = process.readAllStandardError();
    return process.readAllStandardOutput();
}

} // namespace

// One call recorded with the real screen recorder on the test display and
// sound server, streamed into the S3 test server as the user's bucket, and
// saved as a meeting with the transcript and notes of the AssemblyAI and
// OpenAI doubles and a webhook whose links fetch the recordings.
class tst_RealRecording : public RecorderFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() { setUpFolder(); }
    void cleanup() { tearDown(); }

    void tenSecondsArriveWholeAndDecode() {
        storeVerifiedKeys();
        configureOwnR2();
        WebhookTestReceiver webhook;
        QVERIFY(webhook.listen());
        m_defaults->setString(QString::fromLatin1(WebhookSettings::urlKey), webhook.url().toString());
        m_secrets->write(QStringLiteral("hook-secret"), SecretAccount::webhookSecret);
        // Both recordings are kept, so each stream has an object to compare, and webhook delivery
        // is on, so there are links to fetch.
        m_defaults->setBytes(QString::fromLatin1(RecordingChoices::callPreferencesKey),
                             CallPreferences{true, true, true, true}.toStoredDefault());
        std::shared_ptr<TeeCapture> tee;
        RecorderManager::Configuration config = configuration();
        // The sound server's own microphones.
        config.listMicrophones = nullptr;
        ScreenRecorder::Platform platform;
        platform.ownWindows = std::make_shared<OwnWindowRegistry>();
        const RecordingCaptureFactory real = ScreenRecorderCapture::factory(platform);
        // The lambda refers to locals of this test, so the recorder may call it only while the
        // test runs. The tee stays null until a start asks for a capture, which is what the check
        // after startRecording() relies on.
        config.captureFactory = [&](const CaptureRequest& request) -> std::shared_ptr<RecordingCapture> {
            tee = std::make_shared<TeeCapture>(real(request));
            return tee;
        };
        launch(servicesConfiguration(), std::move(config));
        RecorderManager& recorder = *m_recorder;
        // The sound server's list arrives after launch() has returned, so the start waits for a
        // microphone to be chosen.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.choices().selectedMicrophoneID().has_value(), 10000);

        QVERIFY2(startRecording(), qPrintable(recorder.lastErrorMessageText()));
        QVERIFY(tee);
        QTest::qWait(10000);
        // Still recording after ten seconds means the capture did not end by itself, and the
        // progress value shows that the upload runs alongside the recording instead of beginning
        // at the stop.
        QVERIFY(recorder.isRecording());
        QVERIFY(recorder.cloudUploadProgress().has_value());
        recorder.stop();
        // The long limit covers all that follows the stop: the last uploads, the transcript, the
        // notes and the webhook.
        QVERIFY(waitUntilIdle(180000));
        QCOMPARE(recorder.mediaAppendGroup()->count(), 0);
        QVERIFY(m_s3->openUploads().isEmpty());

        // The meeting is saved, with the doubles' transcript and notes.
        QCOMPARE(recorder.savePhase(), SavePhase::complete());
        QVERIFY(recorder.lastSavedMeetingID().has_value());
        const std::optional<MeetingRecord> meeting =
            m_services->cloudStorage().meeting(*recorder.lastSavedMeetingID());
        QVERIFY(meeting.has_value());
        QCOMPARE(meeting->saveStatus, MeetingSaveStatus::saved);
        QVERIFY(meeting->transcript.value_or(QString()).contains(QLatin1String("Ship it on Friday.")));
        QVERIFY(!meeting->insights.summary.isEmpty());
        QCOMPARE(meeting->webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::delivered));
        QCOMPARE(webhook.deliveries().size(), 1);
        const QJsonObject links = WebhookTestReceiver::jsonBody(webhook.deliveries().first())
                                      .value(QLatin1String("media"))
                                      .toObject();

        QTemporaryDir files;
        const QJsonObject objects = m_s3->objects();
        for (const auto& [stream, name] : {std::pair{MediaStream::screen, QStringLiteral("recording.mp4")},
                                           std::pair{MediaStream::audio, QStringLiteral("audio.m4a")}}) {
            QString key;
            for (auto it = objects.begin(); it != objects.end(); ++it) {
                // The folder part of the key is not known here. The slash in front keeps a longer
                // name that merely ends in the same letters from matching.
                if (it.key().endsWith(QLatin1Char('/') + name))
                    key = it.key();
            }
            QVERIFY2(!key.isEmpty(), qPrintable(name));
            bool ok = false;
            const QByteArray stored = m_s3->readWithRclone(key, &ok);
            QVERIFY(ok);
            // Complete: every segment the recorder made, in order, nothing else.
            const QByteArray made = tee->stream(stream);
            // Checked first, because an empty array stands for a gap in the numbers and would
            // equal an empty object. The sizes come next, as QCOMPARE prints both numbers where
            // the byte comparison only says that they differ.
            QVERIFY(!made.isEmpty());
            QCOMPARE(stored.size(), made.size());
            QVERIFY(stored == made);
            // The webhook's receiver gets the same bytes through its link.
            QNetworkAccessManager network;
            QNetworkReply* reply = network.get(
                QNetworkRequest(QUrl(links
                                         .value(stream == MediaStream::screen ? QLatin1String("screen_url")
                                                                              : QLatin1String("audio_url"))
                                         .toString())));
            // The reply finishes from the event loop, which does not run between get() and this
            // line, so the signal cannot be missed.
            QSignalSpy fetched(reply, &QNetworkReply::finished);
            QVERIFY(fetched.wait(60000));
            QVERIFY(reply->readAll() == made);
            reply->deleteLater();

            const QString file = files.filePath(name);
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(stored);
            // QFile buffers its writes; without closing it, ffprobe could read a file that is cut
            // short.
            out.close();

            const QJsonArray streams =
                QJsonDocument::fromJson(
                    run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries",
                                                    "stream=codec_name,codec_type", "-of", "json", file}))
                    .object()
                    .value("streams")
                    .toArray();
            QStringList codecs;
            for (const QJsonValue& entry : streams)
                codecs.append(entry.toObject().value("codec_name").toString());
            // The order counts as well: in the screen recording the video stream comes before the
            // sound.
            QCOMPARE(codecs,
                     stream == MediaStream::screen ? (QStringList{"h264", "aac"}) : (QStringList{"aac"}));

            // Every frame of every stream decodes without an error.
            int exitCode = -1;
            QByteArray errors;
            // With -count_frames ffprobe has to decode the whole file to fill in nb_read_frames.
            // It can report a damaged frame and still exit with 0, so the exit code and an empty
            // stderr are both required. The count is a string in the JSON, and a missing one reads
            // as 0 and fails.
            const QJsonArray decoded =
                QJsonDocument::fromJson(run(QStringLiteral("ffprobe"),
                                            {"-v", "error", "-count_frames", "-show_entries",
                                             "stream=nb_read_frames", "-of", "json", file},
                                            &exitCode, &errors))
                    .object()
                    .value("streams")
                    .toArray();
            QCOMPARE(exitCode, 0);
            QVERIFY2(errors.trimmed().isEmpty(), errors.constData());
            for (const QJsonValue& entry : decoded)
                QVERIFY(entry.toObject().value("nb_read_frames").toString().toInt() > 0);

            // Several seconds of call audio in either stream.
            const QByteArray pcm =
                run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-map", "0:a", "-f", "f32le", "-ac",
                                               "1", "-ar", "48000", "-"});
            // Mono at 48000 samples a second, four bytes each: five seconds are 240000 samples or
            // 960000 bytes, half of what was recorded.
            QVERIFY2(pcm.size() / qsizetype(sizeof(float)) > 48000 * 5,
                     qPrintable(QString::number(pcm.size())));
        }
    }

    void withoutADisplayTheStartEndsWithItsReason_data() {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<QString>("reason");
        // An empty reason means that only the common prefix of the message is checked.
        QTest::newRow("a display nobody serves") << QByteArray(":87") << false << QString();
        QTest::newRow("a Wayland-only session")
            << QByteArray() << true
            << QStringLiteral("Could not start recording: This desktop offers no screen-sharing portal "
                              "(xdg-desktop-portal with a backend for your desktop), so the screen cannot be "
                              "recorded.");
    }
    void withoutADisplayTheStartEndsWithItsReason() {
        QFETCH(QByteArray, display);
        QFETCH(bool, wayland);
        QFETCH(QString, reason);
        storeVerifiedKeys();
        configureOwnR2();
        RecorderManager::Configuration config = configuration();
        ScreenRecorder::Platform platform;
        platform.ownWindows = std::make_shared<OwnWindowRegistry>();
        platform.x11Display = display;
        config.captureFactory = ScreenRecorderCapture::factory(platform);
        launch(servicesConfiguration(), std::move(config));
        // The session's own variables, as a Wayland desktop sets them.
        const QByteArray savedDisplay = qgetenv("DISPLAY");
        // The environment belongs to the whole process, so it is changed just for the start and
        // put back before the first check. A failing QVERIFY returns from the function, and later
        // tests would then run without their display.
        if (wayland) {
            qunsetenv("DISPLAY");
            qputenv("WAYLAND_DISPLAY", "wayland-0");
        }
        const bool started = startRecording();
        if (wayland) {
            qputenv("DISPLAY", savedDisplay);
            qunsetenv("WAYLAND_DISPLAY");
        }
        QVERIFY(!started);
        QVERIFY2(m_recorder->lastErrorMessageText().startsWith(QLatin1String("Could not start recording: ")),
                 qPrintable(m_recorder->lastErrorMessageText()));
        if (!reason.isEmpty())
            QCOMPARE(m_recorder->lastErrorMessageText(), reason);
        // No wait here: a failed start has to be back at idle by the time startRecording()
        // returns.
        QVERIFY(m_recorder->isIdle());
        QVERIFY(m_services->cloudStorage().libraryMeetings().isEmpty());
        QVERIFY(m_s3->openUploads().isEmpty());
    }
};

MURLANE_TEST_MAIN(tst_RealRecording)
#include "tst_RealRecording.moc"
