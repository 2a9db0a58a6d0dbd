/*
 * Runs ScreenRecorder against an X display and a sound server, with painted windows for the
 * picture and tones for the call. Outcome gathers segments, levels and results once attached,
 * which has to happen before startFailure() starts the recorder and returns its error, if there is
 * one. After stop() and waitForCompletion() the segments of a stream are joined into an MP4 file
 * or checked directly for gaps, and FFmpeg's tools, packet times and toneEnergy judge the content.
 * Smaller cases cover failed starts, stops that are ignored, and the arithmetic of segment
 * duration, capture size and audio level.
 */
#include "capture/FFmpegLibraries.h"
#include "capture/OwnWindowRegistry.h"
#include "capture/ScreenRecorder.h"

#include "CaptureTestTools.h"
#include "FragmentTimeline.h"
#include "RecorderTestTools.h"
#include "SuiteMain.h"
#include "WaitForTask.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace murlane;
using murlane::testing::continuityFault;
using murlane::testing::Painter;
using murlane::testing::toneEnergy;
using murlane::testing::TonePlayer;
using namespace murlane::testing;

namespace {

// Leaves the rest of the platform at its defaults. A registry is needed even when it is empty:
// without one, a recording with a screen stream refuses to start, as the "own windows not
// excludable" case shows.
ScreenRecorder::Platform platformWith(std::shared_ptr<OwnWindowRegistry> registry) {
    ScreenRecorder::Platform platform;
    platform.ownWindows = std::move(registry);
    return platform;
}

} // namespace

class tst_ScreenRecorder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordsDisplaySystemAudioAndMicrophoneIntoSegments() {
        // Four windows of 960 by 540 tile the 1920 by 1080 display, one colour to a quarter, so a
        // shifted, scaled or mirrored picture fails the pixel checks. The white panel is painted
        // last and lies wholly inside the yellow quarter.
        Painter painter;
        const std::uint32_t red = painter.window({0, 0, 960, 540}, 0xff0000);
        const std::uint32_t green = painter.window({960, 0, 960, 540}, 0x00ff00);
        const std::uint32_t blue = painter.window({0, 540, 960, 540}, 0x0000ff);
        const std::uint32_t yellow = painter.window({960, 540, 960, 540}, 0xffff00);
        const std::uint32_t panel = painter.window({1200, 700, 400, 200}, 0xffffff);
        // Into the lower left corner, far from the pixels sampled later, so that a pointer drawn
        // into the picture cannot disturb them.
        painter.warpPointer(10, 1070);
        auto registry = std::make_shared<OwnWindowRegistry>();
        // Registering the panel makes it one of the recorder's own windows, which must come out
        // black in the recording although it is white on the screen.
        registry->addWindow(panel);

        // Two pitches, so that either source can be found again in the mixed sound.
        TonePlayer system(QStringLiteral("murlane_system"), 440, 14, 2, 0.25f);
        TonePlayer microphone(QStringLiteral("murlane_mic_in"), 1000, 14, 1, 0.15f);
        QVERIFY(system.started() && microphone.started());

        auto recorder = ScreenRecorder::create(MicrophoneDevice{"murlane_mic", "Murlane-Test-Microphone"},
                                               true, true, 2, platformWith(registry));
        // Durations count 600 ticks to the second, so the 2 s asked for are 1200.
        QCOMPARE(recorder->segmentDuration(), 1200);
        Outcome outcome;
        outcome.attach(*recorder);
        QVERIFY(!recorder->recordingDisplayID());
        // The whole life of the recording, start to completion: no frame can
        // be stamped outside it, however busy the machine is.
        QElapsedTimer lifetime;
        lifetime.start();
        QVERIFY(!startFailure(*recorder));
        QCOMPARE(recorder->state(), ScreenRecorder::State::recording);
        QVERIFY(recorder->recordingDisplayID().has_value());

        QTest::qWait(10000);
        recorder->stop();
        // stop() returns before the recording is finished. The remaining segments and the result
        // arrive afterwards, which is why the state is checked once here and again after the wait.
        QCOMPARE(recorder->state(), ScreenRecorder::State::stopping);
        QVERIFY(outcome.waitForCompletion());
        const double lifetimeSeconds = double(lifetime.nsecsElapsed()) / 1e9;
        QCOMPARE(recorder->state(), ScreenRecorder::State::completed);

        // The sound of the whole recording reaches the owner (the sound
        // server keeps what a busy machine reads late); the observer queue
        // that shows it may still be catching up after the completion.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The lock is taken anew at each poll and let go in between, so the observer can
                // go on adding to the sums while the test waits. Eight of the roughly ten seconds
                // recorded are enough.
                std::lock_guard lock(outcome.mutex);
                return outcome.systemSeconds > 8 && outcome.micSeconds > 8;
            }(),
            60000);

        // Numbering: per stream from 0 without gaps, the initialization
        // segment first, and the completion counts the media segments.
        int screenMedia = 0, audioMedia = 0;
        {
            // The lock lasts for this block; the two counts are kept outside it for the frame
            // limit further down.
            std::lock_guard lock(outcome.mutex);
            QCOMPARE(outcome.results.size(), std::size_t(1));
            QVERIFY(std::holds_alternative<ScreenRecorder::Completion>(outcome.results[0]));
            QCOMPARE(numberingFault(outcome.segments), QString());
            screenMedia = mediaSegmentCount(outcome.segments, MediaStream::screen);
            audioMedia = mediaSegmentCount(outcome.segments, MediaStream::audio);
            const auto completion = std::get<ScreenRecorder::Completion>(outcome.results[0]);
            QCOMPARE(completion.screenSegmentCount, screenMedia);
            QCOMPARE(completion.audioSegmentCount, audioMedia);
            // Ten seconds hold about five segments of 2 s. Three leaves room for a slow start and
            // for segments that run long.
            QVERIFY2(screenMedia >= 3, qPrintable(QString::number(screenMedia)));
            QVERIFY2(audioMedia >= 3, qPrintable(QString::number(audioMedia)));

            // Levels moved for both sources.
            QVERIFY(outcome.levelReports > 0);
            QVERIFY2(outcome.loudestSystem > 0.5f, qPrintable(QString::number(outcome.loudestSystem)));
            QVERIFY2(outcome.loudestMic > 0.5f, qPrintable(QString::number(outcome.loudestMic)));
        }

        QTemporaryDir folder;
        const QString screenFile = folder.filePath(QStringLiteral("screen.mp4"));
        const QString audioFile = folder.filePath(QStringLiteral("audio.mp4"));
        {
            // The block closes the file, and so flushes it, before FFmpeg's tools open it by name.
            // The audio file below is written the same way.
            QFile file(screenFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(outcome.stream(MediaStream::screen));
        }
        {
            QFile file(audioFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(outcome.stream(MediaStream::audio));
        }

        // The screen stream decodes whole, at the display's size. How many
        // frames a busy machine lets the capture take is the capture
        // benchmark's business; never more than 30 a second is the
        // recorder's promise. On this still screen only frames with a new
        // picture are written (here the first), besides the key frame that
        // opens each segment.
        const QJsonArray streams = probedStreams(screenFile);
        // The screen stream carries the call's sound too: the picture is track 0, the sound track
        // 1. It can therefore be played without the audio stream.
        QCOMPARE(streams.size(), 2);
        const QJsonObject video = streams[0].toObject();
        QCOMPARE(video.value("codec_name").toString(), QStringLiteral("h264"));
        QCOMPARE(video.value("width").toInt(), 1920);
        QCOMPARE(video.value("height").toInt(), 1080);
        // These counts are strings in the probe's JSON, so toInt() on the value itself would give
        // 0. As many frames as packets means that no packet failed to decode.
        const int frames = video.value("nb_read_frames").toString().toInt();
        QCOMPARE(frames, video.value("nb_read_packets").toString().toInt());
        // For a lifetime of 12 s the limit is 361 frames; the one extra allows for a frame at
        // either end of the span.
        QVERIFY2(frames >= 1 && frames <= 30 * lifetimeSeconds + 1,
                 qPrintable(QStringLiteral("%1 frames in %2 s").arg(frames).arg(lifetimeSeconds)));
        // With five segments at most six frames may appear: a key frame for each and the first
        // picture. More would mean that unchanged pictures were being written.
        QVERIFY2(frames <= screenMedia + 1,
                 qPrintable(QStringLiteral("%1 frames in %2 segments").arg(frames).arg(screenMedia)));
        QCOMPARE(streams[1].toObject().value("codec_name").toString(), QStringLiteral("aac"));

        // Timestamps: one timeline from the capture origin for both tracks,
        // video strictly increasing, the sound spanning the recording and
        // the picture within it: it starts with the sound (within one
        // segment, 2 s) and ends with it, however far a busy machine's
        // encoder and sound server lagged at the stop.
        const PacketTimes videoTimes = packetTimes(screenFile, "v");
        const PacketTimes audioTimes = packetTimes(screenFile, "a");
        // Ties the packet list to the probe's count, so the timeline check below covers the whole
        // track.
        QCOMPARE(int(videoTimes.starts.size()), frames);
        QVERIFY(!audioTimes.starts.empty());
        const QString fault = timelineFault(videoTimes, audioTimes, lifetimeSeconds);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        // The picture is there, with the own window painted over.
        const QByteArray picture =
            run(QStringLiteral("ffmpeg"), {"-v", "error", "-ss", "5", "-i", screenFile, "-frames:v", "1",
                                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        QCOMPARE(picture.size(), 1920 * 1080 * 3);
        auto near = [&](int x, int y, int r, int g, int b) {
            // Rows follow each other without padding: pixel (400, 300) starts at byte (300 * 1920
            // + 400) * 3 = 1,729,200.
            const auto* p = reinterpret_cast<const unsigned char*>(picture.constData()) + (y * 1920 + x) * 3;
            // Lossy coding and the conversion to YUV and back shift colours a little; 40 of 255
            // absorbs that and still keeps the five expected colours apart.
            return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
        };
        QVERIFY(near(400, 300, 255, 0, 0));
        QVERIFY(near(1500, 300, 0, 255, 0));
        QVERIFY(near(400, 800, 0, 0, 255));
        QVERIFY(near(1800, 1000, 255, 255, 0));
        // Inside the registered panel: black, neither the panel's white nor the yellow beneath it.
        QVERIFY(near(1400, 800, 0, 0, 0));

        // Both tones are in the mixed call audio of either stream.
        for (const QString& file : {screenFile, audioFile}) {
            // Mixed down to one channel of bare 32-bit floats at 48 kHz, so that the byte count
            // divided by four is the number of samples.
            const QByteArray pcm =
                run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-map", "0:a", "-f", "f32le", "-ac",
                                               "1", "-ar", "48000", "-"});
            const std::size_t count = std::size_t(pcm.size()) / sizeof(float);
            // Also a bound for the reads below, which run from second 3 to second 7 and so stay
            // within these 8 s.
            QVERIFY2(count > 48000 * 8, qPrintable(QString::number(count)));
            const auto* samples = reinterpret_cast<const float*>(pcm.constData());
            const float* middle = samples + 48000 * 3;
            const double systemTone = toneEnergy(middle, 48000 * 4, 440, 48000);
            const double micTone = toneEnergy(middle, 48000 * 4, 1000, 48000);
            // Nothing plays at 700 Hz. What is measured there is the noise floor the two tones
            // have to exceed fifty times over.
            const double neither = toneEnergy(middle, 48000 * 4, 700, 48000);
            QVERIFY2(systemTone > 0.002, qPrintable(QString::number(systemTone)));
            QVERIFY2(micTone > 0.002, qPrintable(QString::number(micTone)));
            QVERIFY2(systemTone > 50 * neither && micTone > 50 * neither,
                     qPrintable(QString::number(neither)));
        }

        // A second stop and a second start change nothing.
        recorder->stop();
        // A second completion would arrive asynchronously; this gives it time to show up in the
        // results.
        QTest::qWait(200);
        {
            std::lock_guard lock(outcome.mutex);
            QCOMPARE(outcome.results.size(), std::size_t(1));
        }
        // A recorder serves for one recording. Starting it again yields an error and leaves the
        // completed state as it was.
        const auto again = startFailure(*recorder);
        QVERIFY(again.has_value());
        QCOMPARE(again->message(), QString::fromUtf8(RecorderError::alreadyStarted));
        QCOMPARE(recorder->state(), ScreenRecorder::State::completed);

        for (std::uint32_t id : {red, green, blue, yellow, panel})
            painter.destroy(id);
    }

    // With every core kept busy and a picture that keeps changing, pictures
    // and sound reach the writers late and unevenly; every fragment of either
    // stream still starts where the one before it ended.
    void fragmentsJoinBesideBusyThreads() {
        Painter painter;
        const std::uint32_t canvas = painter.window({0, 0, 1920, 1080}, 0x203040);
        TonePlayer system(QStringLiteral("murlane_system"), 440, 120, 2, 0.25f);
        TonePlayer microphone(QStringLiteral("murlane_mic_in"), 1000, 120, 1, 0.15f);
        QVERIFY(system.started() && microphone.started());

        std::atomic<bool> painting{true};
        // Repaints the first Painter's window through a Painter of its own until the flag is
        // cleared, about 60 times a second, so each frame the recorder can take at 30 a second has
        // something new.
        std::thread animation([&] {
            Painter brush;
            for (std::uint32_t i = 0; painting; ++i) {
                // The rectangle stays inside the canvas: at most 1699 + 220 = 1919 across and 899
                // + 180 = 1079 down. The colour factor ends at 79, where the largest byte is 3 *
                // 79 = 237, so no colour channel carries into the next.
                brush.fill(canvas, {int(i * 37 % 1700), int(i * 23 % 900), 220, 180}, 0x010203u * (i % 80));
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        });
        std::vector<std::jthread> busy;
        // hardware_concurrency() may return 0 when the number is unknown; one thread is started
        // even then.
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            busy.emplace_back([](std::stop_token stop) {
                std::uint64_t spins = 0;
                // A jthread's destructor asks for the stop and then joins, so this test is what
                // lets busy.clear() return.
                while (!stop.stop_requested())
                    spins = spins * 6364136223846793005ull + 1442695040888963407ull;
                return spins;
            });

        auto recorder =
            ScreenRecorder::create(MicrophoneDevice{"murlane_mic", "Murlane-Test-Microphone"}, true, true, 2,
                                   platformWith(std::make_shared<OwnWindowRegistry>()));
        Outcome outcome;
        outcome.attach(*recorder);
        QVERIFY(!startFailure(*recorder));
        // Four segments give three joins to examine. The limit of four minutes is generous because
        // the encoder competes with a spinning thread for every core.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.mediaSegments(MediaStream::screen) >= 4, 240000);
        recorder->stop();
        QVERIFY(outcome.waitForCompletion());
        // The load is kept up until the recording has completed, so the last fragments are written
        // under it too.
        busy.clear();
        // Has to be cleared before the join, which would otherwise wait forever for the painting
        // loop.
        painting = false;
        animation.join();

        {
            std::lock_guard lock(outcome.mutex);
            QVERIFY(std::holds_alternative<ScreenRecorder::Completion>(outcome.results[0]));
        }
        // An empty string means that no gap or overlap was found; otherwise the comparison prints
        // the description of the fault.
        QCOMPARE(continuityFault(outcome.stream(MediaStream::screen)), QString());
        QCOMPARE(continuityFault(outcome.stream(MediaStream::audio)), QString());
        painter.destroy(canvas);
    }

    // The first moments of a call are as much the call as the rest: sound
    // and picture begin together, whether the sources were sounding before
    // the recording started, stayed silent, or began with it.
    void soundStartsWithThePicture_data() {
        QTest::addColumn<bool>("soundingBefore");
        QTest::addColumn<bool>("soundingAfter");
        QTest::newRow("sources sounding before") << true << false;
        QTest::newRow("sources silent") << false << false;
        QTest::newRow("sound begins with the recording") << false << true;
    }

    void soundStartsWithThePicture() {
        QFETCH(bool, soundingBefore);
        QFETCH(bool, soundingAfter);
        Painter painter;
        const std::uint32_t canvas = painter.window({0, 0, 1920, 1080}, 0x305070);
        std::optional<TonePlayer> system;
        std::optional<TonePlayer> microphone;
        // The players sit in optionals outside this lambda, so they can be created before or after
        // the start and still go on sounding until the test ends.
        const auto speak = [&] {
            system.emplace(QStringLiteral("murlane_system"), 440, 30, 2, 0.25f);
            microphone.emplace(QStringLiteral("murlane_mic_in"), 1000, 30, 1, 0.15f);
            QVERIFY(system->started() && microphone->started());
        };
        if (soundingBefore)
            speak();

        auto recorder =
            ScreenRecorder::create(MicrophoneDevice{"murlane_mic", "Murlane-Test-Microphone"}, true, true, 2,
                                   platformWith(std::make_shared<OwnWindowRegistry>()));
        Outcome outcome;
        outcome.attach(*recorder);
        QVERIFY(!startFailure(*recorder));
        if (soundingAfter)
            speak();
        // One finished audio segment shows that the recording is under way. The last media of both
        // streams is written out by the stop.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.mediaSegments(MediaStream::audio) >= 1, 120000);
        recorder->stop();
        QVERIFY(outcome.waitForCompletion());
        {
            std::lock_guard lock(outcome.mutex);
            QVERIFY(std::holds_alternative<ScreenRecorder::Completion>(outcome.results[0]));
        }

        QTemporaryDir folder;
        const QString screenFile = folder.filePath(QStringLiteral("screen.mp4"));
        {
            QFile file(screenFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(outcome.stream(MediaStream::screen));
        }
        // Both tracks are read from the same file, so their times share one timeline and can be
        // compared directly.
        const PacketTimes videoTimes = packetTimes(screenFile, "v");
        const PacketTimes audioTimes = packetTimes(screenFile, "a");
        QVERIFY(!videoTimes.starts.empty() && !audioTimes.starts.empty());
        const double videoStart = videoTimes.starts.front();
        const double audioStart = audioTimes.starts.front();
        // Picture from 0.00 s and sound from 0.05 s would pass; sound that began a tenth of a
        // second or more away from the picture, on either side, would not. The silent case matters
        // here: silence has to be recorded from the start as well.
        QVERIFY2(
            std::abs(audioStart - videoStart) < 0.1,
            qPrintable(QStringLiteral("picture from %1 s, sound from %2 s").arg(videoStart).arg(audioStart)));

        // What sounded before the start is heard from the recording's first
        // moments: its opening tenth of a second carries both tones.
        if (soundingBefore) {
            // A tenth of a second at 48 kHz is 4800 samples. The check below accepts 4320, since
            // the cut need not fall exactly on a packet boundary.
            const QByteArray pcm =
                run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", screenFile, "-map", "0:a", "-t", "0.1",
                                               "-f", "f32le", "-ac", "1", "-ar", "48000", "-"});
            const std::size_t count = std::size_t(pcm.size()) / sizeof(float);
            QVERIFY2(count >= 4800 * 9 / 10, qPrintable(QString::number(count)));
            const auto* samples = reinterpret_cast<const float*>(pcm.constData());
            const double systemTone = toneEnergy(samples, count, 440, 48000);
            const double micTone = toneEnergy(samples, count, 1000, 48000);
            QVERIFY2(systemTone > 0.002 && micTone > 0.002,
                     qPrintable(QStringLiteral("%1 %2").arg(systemTone).arg(micTone)));
        }
        painter.destroy(canvas);
    }

    void recordsAudioAloneWithoutAMicrophone() {
        TonePlayer system(QStringLiteral("murlane_system"), 440, 8, 2, 0.25f);
        // No microphone and no screen stream: the system's sound is the one source, and the audio
        // stream the one output.
        auto recorder = ScreenRecorder::create(std::nullopt, false, true, 2,
                                               platformWith(std::make_shared<OwnWindowRegistry>()));
        Outcome outcome;
        outcome.attach(*recorder);
        QVERIFY(!startFailure(*recorder));
        QTest::qWait(5000);
        recorder->stop();
        QVERIFY(outcome.waitForCompletion());
        std::lock_guard lock(outcome.mutex);
        QVERIFY(std::holds_alternative<ScreenRecorder::Completion>(outcome.results[0]));
        const auto completion = std::get<ScreenRecorder::Completion>(outcome.results[0]);
        // The completion reports an unused stream as 0 segments, and the loop below confirms that
        // none was delivered either.
        QCOMPARE(completion.screenSegmentCount, 0);
        QVERIFY(completion.audioSegmentCount >= 1);
        for (const CMAFSegment& segment : outcome.segments)
            QVERIFY(segment.stream == MediaStream::audio);
        // No microphone: every level report carries a microphone level of 0.
        QVERIFY(outcome.levelReports > 0);
        QCOMPARE(outcome.loudestMic, 0.0f);
        // The level is reported as 0, but no microphone sound is handed out in its place, not even
        // silence.
        QCOMPARE(outcome.micSamples, 0);
    }

    // An empty display or microphone stands for not setting one, so a row spells out just what
    // makes its start fail. In each of them the recorder is expected to be idle again afterwards.
    void startFailures_data() {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QString>("microphone");
        QTest::addColumn<bool>("screen");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("registry");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("state");
        // A library of FFmpeg's to open in place of the build's; empty: none.
        QTest::addColumn<QString>("ffmpegLibrary");
        const int idle = int(ScreenRecorder::State::idle);
        const int setup = int(RecorderError::Kind::setupFailed);
        QTest::newRow("no stream chosen")
            << QByteArray() << QString() << false << false << true << setup
            << QString::fromUtf8(RecorderError::noStreamChosen) << idle << QString();
        QTest::newRow("display that does not exist")
            << QByteArray(":987") << QString() << true << true << true << setup
            << QStringLiteral("Could not connect to the X display \":987\".") << idle << QString();
        QTest::newRow("vanished microphone")
            << QByteArray() << QStringLiteral("vanished_microphone") << true << true << true << setup
            << QString::fromUtf8(RecorderError::microphoneUnavailable) << idle << QString();
        QTest::newRow("own windows not excludable")
            << QByteArray() << QString() << true << true << false << setup
            << QString::fromUtf8(RecorderError::cannotExcludeControls) << idle << QString();
        // The process goes on to the next case: nothing ended it.
        QTest::newRow("FFmpeg library missing") << QByteArray() << QString() << true << true << true << setup
                                                << QString::fromUtf8(RecorderError::ffmpegUnavailable) +
                                                       QStringLiteral("libavcodec.so.0-missing.")
                                                << idle << QStringLiteral("libavcodec.so.0-missing");
    }

    void startFailures() {
        QFETCH(QByteArray, display);
        QFETCH(QString, microphone);
        QFETCH(bool, screen);
        QFETCH(bool, audio);
        QFETCH(bool, registry);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(int, state);
        QFETCH(QString, ffmpegLibrary);

        ScreenRecorder::Platform platform;
        // Left empty, the display comes from the DISPLAY variable, as in the tests that set none.
        platform.x11Display = display;
        if (!ffmpegLibrary.isEmpty()) {
            // The usual names stay in the list and the missing one is added at the end, so the
            // failure has to come from that one, and the message has to name it.
            platform.ffmpegLibraries = FFmpegLibraries::names();
            platform.ffmpegLibraries.push_back(ffmpegLibrary.toStdString());
        }
        if (registry)
            platform.ownWindows = std::make_shared<OwnWindowRegistry>();
        std::optional<MicrophoneDevice> mic;
        if (!microphone.isEmpty())
            mic = MicrophoneDevice{microphone, microphone};
        auto recorder = ScreenRecorder::create(mic, screen, audio, 8, platform);
        Outcome outcome;
        outcome.attach(*recorder);
        const auto failure = startFailure(*recorder);
        QVERIFY(failure.has_value());
        QCOMPARE(int(failure->kind()), kind);
        QCOMPARE(failure->message(), message);
        QCOMPARE(int(recorder->state()), state);
        // Nothing was left running: a stop is ignored and nothing completes.
        recorder->stop();
        // Long enough for a stray completion or segment to arrive, which the empty lists below
        // then rule out.
        QTest::qWait(100);
        std::lock_guard lock(outcome.mutex);
        QVERIFY(outcome.results.empty());
        QVERIFY(outcome.segments.empty());
    }

    void withoutAnyDisplayTheReasonIsNamed() {
        // The environment belongs to the whole process, and later tests need the display.
        const QByteArray saved = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 8,
                                               platformWith(std::make_shared<OwnWindowRegistry>()));
        const auto failure = startFailure(*recorder);
        // Put back before the first check, because a failing QVERIFY leaves the function at once
        // and would skip it.
        qputenv("DISPLAY", saved);
        QVERIFY(failure.has_value());
        QVERIFY2(failure->message().contains(QLatin1String("X11 display")), qPrintable(failure->message()));
        QCOMPARE(recorder->state(), ScreenRecorder::State::idle);
        QVERIFY(!recorder->recordingDisplayID());
    }

    void stopBeforeStartDoesNothing() {
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 8,
                                               platformWith(std::make_shared<OwnWindowRegistry>()));
        Outcome outcome;
        outcome.attach(*recorder);
        recorder->stop();
        // Stopping with an error is ignored just as a plain stop is: the error is not delivered as
        // a result and the state stays idle.
        recorder->stop(RecorderError::encodingFailed(QStringLiteral("ignored")));
        QTest::qWait(100);
        QCOMPARE(recorder->state(), ScreenRecorder::State::idle);
        std::lock_guard lock(outcome.mutex);
        QVERIFY(outcome.results.empty());
    }

    // At 600 ticks to the second, 8 s are 4800 and 2.5 s are 1500. The request for 1 s is raised
    // to 2 s, hence 1200.
    void segmentDurationIsAtLeastTwoSeconds_data() {
        QTest::addColumn<double>("requested");
        QTest::addColumn<qint64>("ticks");
        QTest::newRow("8 s") << 8.0 << qint64(4800);
        QTest::newRow("1 s") << 1.0 << qint64(1200);
        QTest::newRow("2.5 s") << 2.5 << qint64(1500);
    }

    void segmentDurationIsAtLeastTwoSeconds() {
        QFETCH(double, requested);
        QFETCH(qint64, ticks);
        // The duration is settled on creation, so the recorder need not be started and no platform
        // is passed.
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, requested);
        QCOMPARE(recorder->segmentDuration(), ticks);
    }

    // Sides are rounded down to an even number but never below 2: 1511 becomes 1510 and 3 becomes
    // 2, while 1 would round to 0 and is raised to 2.
    void captureSizeIsEven_data() {
        QTest::addColumn<QSize>("display");
        QTest::addColumn<QSize>("captured");
        QTest::newRow("odd") << QSize(1511, 981) << QSize(1510, 980);
        QTest::newRow("even") << QSize(1920, 1080) << QSize(1920, 1080);
        QTest::newRow("tiny") << QSize(1, 3) << QSize(2, 2);
    }

    void captureSizeIsEven() {
        QFETCH(QSize, display);
        QFETCH(QSize, captured);
        QCOMPARE(ScreenRecorder::captureSize(display.width(), display.height()), captured);
    }

    // The level is twelve times the RMS, capped at 1: 0.05 gives 0.6, while 0.5 would give 6 and
    // is cut to 1. In the last row the 512 loud values must not count; with them the RMS would be
    // about 0.71 and the level 1.
    void audioLevel_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<float>("level");
        auto floats = [](float value, int count) {
            QByteArray bytes(count * 4, Qt::Uninitialized);
            // Copied bytewise, since a byte array's storage is not an array of float objects.
            for (int i = 0; i < count; ++i)
                std::memcpy(bytes.data() + i * 4, &value, 4);
            return bytes;
        };
        // Three bytes hold no whole float, so there is nothing to average and the level has to be
        // 0 rather than a division by zero.
        QTest::newRow("fewer than 4 bytes") << QByteArray(3, 'x') << 0.0f;
        QTest::newRow("constant 0.05") << floats(0.05f, 480) << 0.6f;
        QTest::newRow("RMS of 1/12 and more") << floats(0.5f, 480) << 1.0f;
        QTest::newRow("silence") << floats(0, 480) << 0.0f;
        // Only the first 512 values count.
        QTest::newRow("beyond 512 values") << floats(0.05f, 512) + floats(1.0f, 512) << 0.6f;
    }

    void audioLevel() {
        QFETCH(QByteArray, bytes);
        QFETCH(float, level);
        AudioSampleBuffer buffer = AudioSampleBuffer::interleavedFloat(bytes, 1, 48000, 0);
        // Compared with a tolerance because 0.05 and 0.6 have no exact binary form and the root
        // adds rounding of its own.
        QVERIFY(std::abs(ScreenRecorder::audioLevel(buffer) - level) < 1e-4f);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_ScreenRecorder)
#include "tst_ScreenRecorder.moc"
