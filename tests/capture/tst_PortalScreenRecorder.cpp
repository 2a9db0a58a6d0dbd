#include "capture/HostClock.h"
#include "capture/ScreenRecorder.h"

#include "CaptureTestTools.h"
#include "PortalTestControl.h"
#include "RecorderTestTools.h"
#include "SuiteMain.h"
#include "SyncBeeps.h"
#include "SyncMarkReader.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

using namespace murlane;
using namespace murlane::testing;

namespace {

// Where the capture said pictures were lost on the way (its PipeWire thread
// kept off the processor while newer pictures replaced them): between the
// times of the pictures before and after, on the host clock.
std::mutex lossesMutex;
std::vector<std::pair<std::int64_t, std::int64_t>> losses;
QtMessageHandler earlierHandler = nullptr;

void noteLosses(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static const QRegularExpression lost(QStringLiteral("lost on the way between (-?\\d+) and (-?\\d+)"));
    if (const QRegularExpressionMatch match = lost.match(message); match.hasMatch()) {
        std::lock_guard lock(lossesMutex);
        losses.emplace_back(match.captured(1).toLongLong(), match.captured(2).toLongLong());
    }
    if (earlierHandler)
        earlierHandler(type, context, message);
}

// Whether the first picture showing `time` never reached the capture.
bool lostOnTheWay(std::int64_t time) {
    std::lock_guard lock(lossesMutex);
    return std::any_of(losses.begin(), losses.end(),
                       [&](const auto& loss) { return loss.first < time && time <= loss.second; });
}

QString timesOf(const std::vector<double>& times) {
    QStringList texts;
    for (double time : times)
        texts << QString::number(time, 'f', 3);
    return texts.join(QStringLiteral(", "));
}

} // namespace

class tst_PortalScreenRecorder : public QObject {
    Q_OBJECT

    PortalTestControl m_control;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_control.isReachable(), "the stand-in ScreenCast backend is not running");
        QLoggingCategory::setFilterRules(QStringLiteral("murlane.capture.debug=true"));
        earlierHandler = qInstallMessageHandler(noteLosses);
    }

    void init() {
        m_control.setConsent(true);
        m_control.setDamageOnly(false);
        m_control.setTiming(false, 0);
        m_control.setMarks({});
        m_control.setSending(true);
    }

    // The same checks a recording of an X display passes: numbering, a
    // stream that decodes whole at the shared size, one timeline for
    // picture and sound, the picture's colours and both tones.
    void recordsTheSharedScreenWithItsSound_data() {
        QTest::addColumn<bool>("damageOnly");
        QTest::newRow("a picture every frame") << false;
        QTest::newRow("pictures only on change") << true;
    }

    void recordsTheSharedScreenWithItsSound() {
        QFETCH(bool, damageOnly);
        m_control.setDamageOnly(damageOnly);
        m_control.setColour(0xff0000);
        TonePlayer system(QStringLiteral("murlane_system"), 440, 14, 2, 0.25f);
        TonePlayer microphone(QStringLiteral("murlane_mic_in"), 1000, 14, 1, 0.15f);
        QVERIFY(system.started() && microphone.started());

        auto token = std::make_shared<QString>();
        auto recorder = ScreenRecorder::create(MicrophoneDevice{"murlane_mic", "Murlane-Test-Microphone"},
                                               true, true, 2, portalPlatform(token));
        Outcome outcome;
        outcome.attach(*recorder);
        QElapsedTimer lifetime;
        lifetime.start();
        QVERIFY(!startFailure(*recorder));
        QCOMPARE(recorder->state(), ScreenRecorder::State::recording);
        QVERIFY(!token->isEmpty());

        // Halfway through, the screen turns blue; the recording goes on
        // until two more segments of it are written, however slow a busy
        // machine's encoder is.
        QTest::qWait(5000);
        m_control.setColour(0x0000ff);
        const int segmentsAtChange = outcome.mediaSegments(MediaStream::screen);
        QTest::qWait(5000);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.mediaSegments(MediaStream::screen) >= segmentsAtChange + 2, 60000);
        recorder->stop();
        QVERIFY(outcome.waitForCompletion());
        const double lifetimeSeconds = double(lifetime.nsecsElapsed()) / 1e9;
        QTRY_COMPARE_WITH_TIMEOUT(m_control.activeCasts(), 0u, 10000);

        {
            std::lock_guard lock(outcome.mutex);
            QCOMPARE(outcome.results.size(), std::size_t(1));
            QVERIFY(std::holds_alternative<ScreenRecorder::Completion>(outcome.results[0]));
            const auto completion = std::get<ScreenRecorder::Completion>(outcome.results[0]);
            QVERIFY2(completion.screenSegmentCount >= 3,
                     qPrintable(QString::number(completion.screenSegmentCount)));
            QVERIFY2(completion.audioSegmentCount >= 3,
                     qPrintable(QString::number(completion.audioSegmentCount)));
            QCOMPARE(numberingFault(outcome.segments), QString());
        }

        QTemporaryDir folder;
        const QString screenFile = folder.filePath(QStringLiteral("screen.mp4"));
        QVERIFY(writeFile(screenFile, outcome.stream(MediaStream::screen)));
        const QJsonArray streams = probedStreams(screenFile);
        QCOMPARE(streams.size(), 2);
        const QJsonObject video = streams[0].toObject();
        QCOMPARE(video.value("codec_name").toString(), QStringLiteral("h264"));
        QCOMPARE(video.value("width").toInt(), 640);
        QCOMPARE(video.value("height").toInt(), 360);
        const int frames = video.value("nb_read_frames").toString().toInt();
        QCOMPARE(frames, video.value("nb_read_packets").toString().toInt());
        // Steady frames even when the compositor sent only two pictures.
        QVERIFY2(frames >= 5 * lifetimeSeconds && frames <= 30 * lifetimeSeconds + 1,
                 qPrintable(QStringLiteral("%1 frames in %2 s").arg(frames).arg(lifetimeSeconds)));

        const PacketTimes videoTimes = packetTimes(screenFile, "v");
        const PacketTimes audioTimes = packetTimes(screenFile, "a");
        QVERIFY(!videoTimes.starts.empty() && !audioTimes.starts.empty());
        const QString fault = timelineFault(videoTimes, audioTimes, lifetimeSeconds);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        // Red first, blue at the end; the pointer in its corner.
        const QByteArray early = pictureAt(screenFile, 2);
        const QByteArray late = pictureAt(screenFile, videoTimes.end - 0.5);
        QVERIFY(nearColour(early, 640, {320, 180}, 0xff0000));
        QVERIFY(nearColour(early, 640, {14, 14}, 0xffffff));
        QVERIFY(nearColour(late, 640, {320, 180}, 0x0000ff));

        const QByteArray pcm =
            run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", screenFile, "-map", "0:a", "-f", "f32le",
                                           "-ac", "1", "-ar", "48000", "-"});
        const std::size_t count = std::size_t(pcm.size()) / sizeof(float);
        QVERIFY2(count > 48000 * 8, qPrintable(QString::number(count)));
        const float* middle = reinterpret_cast<const float*>(pcm.constData()) + 48000 * 3;
        QVERIFY(toneEnergy(middle, 48000 * 4, 440, 48000) > 0.002);
        QVERIFY(toneEnergy(middle, 48000 * 4, 1000, 48000) > 0.002);
    }

    // The user stops sharing from the desktop: the recording ends as if
    // stopped here, keeping what it has.
    void sharingStoppedMidRecordingKeepsTheRecording() {
        m_control.setColour(0x00ff00);
        TonePlayer system(QStringLiteral("murlane_system"), 440, 10, 2, 0.25f);
        auto token = std::make_shared<QString>();
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 2, portalPlatform(token));
        Outcome outcome;
        outcome.attach(*recorder);
        QVERIFY(!startFailure(*recorder));
        QTest::qWait(5000);
        m_control.endCasts();
        QVERIFY(outcome.waitForCompletion());
        QCOMPARE(recorder->state(), ScreenRecorder::State::completed);
        std::lock_guard lock(outcome.mutex);
        const auto* failure = std::get_if<RecorderError>(&outcome.results[0]);
        QVERIFY2(!failure, failure ? qPrintable(failure->message()) : "");
        const auto completion = std::get<ScreenRecorder::Completion>(outcome.results[0]);
        QVERIFY(completion.screenSegmentCount >= 1);
        QVERIFY(completion.audioSegmentCount >= 1);
        // The user ended it: nothing to explain.
        QVERIFY(completion.endedEarly.isEmpty());
    }

    // The compositor hands its pictures over late, as GNOME drawing in
    // software does; each still plays with the sound heard while it was on
    // screen: at every sync mark the beep and the flash are within 20 ms.
    void soundAndPictureOfAMarkPlayTogether_data() {
        QTest::addColumn<uint>("handOverMs");
        QTest::addColumn<bool>("damageOnly");
        QTest::newRow("handed over at once") << 0u << false;
        QTest::newRow("handed over 200 ms late") << 200u << false;
        QTest::newRow("late, pictures only on change") << 200u << true;
    }
    void soundAndPictureOfAMarkPlayTogether() {
        QFETCH(uint, handOverMs);
        QFETCH(bool, damageOnly);
        m_control.setColour(0x0000ff);
        m_control.setDamageOnly(damageOnly);
        m_control.setTiming(true, handOverMs);
        auto token = std::make_shared<QString>();
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 2, portalPlatform(token));
        Outcome outcome;
        outcome.attach(*recorder);
        QVERIFY(!startFailure(*recorder));

        SyncMarks marks;
        marks.origin = HostClock::now();
        marks.period = 1'000'000'000;
        SyncBeeps beeps(QStringLiteral("murlane_system").toStdString(), marks);
        QVERIFY(beeps.start());
        m_control.setMarks(marks);
        // Nine marks. A flash handed over after the stop is not recorded,
        // and then neither is it checked.
        QTRY_VERIFY_WITH_TIMEOUT(HostClock::now() > marks.markTime(8) + marks.flash, 60000);
        recorder->stop();
        QVERIFY(outcome.waitForCompletion());
        beeps.stop();
        QVERIFY(!beeps.failed());

        QTemporaryDir folder;
        const QString screenFile = folder.filePath(QStringLiteral("screen.mp4"));
        QVERIFY(writeFile(screenFile, outcome.stream(MediaStream::screen)));
        const RecordedMarks found = readMarks(screenFile);
        // Marks in the first two seconds of sound are not held to it: a busy
        // machine's sound server may take a second to deliver, and the
        // sound's own dating settles in its first second (it moves its stamps
        // once it has seen a second of them), on X11 as here.
        const double soundStart = packetTimes(screenFile, "a").starts.front();
        QVERIFY(!found.flashes.empty());
        // The marks began after the start: the first flash recorded is one
        // of the first few, and its counter says which.
        const int firstMark = found.flashes.front().kind;
        QStringList offsets;
        // Beside each offset, how far picture and sound each moved against
        // the first flash and its beep (marks are a period apart), to tell
        // which side a wrong mark comes from.
        std::optional<std::pair<double, double>> reference;
        int measured = 0;
        // On a busy machine every picture of a flash may be lost on the way
        // (the capture says so): that mark is missing from the recording, a
        // picture lost, not one dated wrong. The next flash's counter says
        // how many went missing.
        QStringList missing;
        int mark = firstMark - 1;
        for (std::size_t i = 0; i < found.flashes.size(); ++i) {
            const RecordedMarks::Flash& flash = found.flashes[i];
            ++mark;
            for (int skipped = 1; flash.kind != mark % SyncMarks::kinds && skipped < SyncMarks::kinds &&
                                  lostOnTheWay(marks.markTime(mark));
                 ++skipped)
                missing << QString::number(mark++);
            QCOMPARE(flash.kind, mark % SyncMarks::kinds);
            // A beep no report of the sound server dated, or a flash whose first
            // picture was lost on the way (this process starved), says
            // nothing about how the recording dates what reached it.
            if (flash.time < soundStart + 2 || beeps.beepTime(mark) == 0)
                continue;
            if (lostOnTheWay(marks.markTime(mark))) {
                offsets << QStringLiteral("(its first picture lost)");
                continue;
            }
            const std::optional<double> beep = found.beepNear(flash.time);
            QVERIFY2(beep, qPrintable(QStringLiteral("no beep near the flash at %1 s; beeps at %2")
                                          .arg(flash.time)
                                          .arg(timesOf(found.beeps))));
            const double period = double(marks.period) / 1e9;
            const double expected = double(mark - firstMark) * period;
            if (!reference)
                reference = {flash.time - expected, *beep - expected};
            ++measured;
            // The stand-in dates the flash exactly at its mark; a busy
            // machine plays the beep off it, by as much as the sound
            // server's reports measure (SyncBeeps): that much is the
            // environment's, not the recording's.
            const double played = double(beeps.beepTime(mark) - marks.markTime(mark)) / 1e9;
            const double error = *beep - flash.time - played;
            offsets << QStringLiteral("%1 (picture %2, sound %3, played %4)")
                           .arg(error * 1000, 0, 'f', 1)
                           .arg((flash.time - expected - reference->first) * 1000, 0, 'f', 1)
                           .arg((*beep - expected - reference->second) * 1000, 0, 'f', 1)
                           .arg(played * 1000, 0, 'f', 1);
            QVERIFY2(std::abs(error) <= 0.020,
                     qPrintable(QStringLiteral("sound minus picture, less how late the beep played (ms): %1")
                                    .arg(offsets.join(QStringLiteral(", ")))));
        }
        if (!missing.isEmpty())
            qInfo().noquote() << "marks lost on the way:" << missing.join(QStringLiteral(", "));
        QVERIFY2(measured >= 3, qPrintable(QStringLiteral("%1 flashes, %2 beeps, sound from %3 s")
                                               .arg(found.flashes.size())
                                               .arg(found.beeps.size())
                                               .arg(soundStart)));
        qInfo().noquote() << "sound minus picture, less how late the beep played, at each mark (ms):"
                          << offsets.join(QStringLiteral(", "));
    }

    // A cast that shows nothing does not start a recording that would
    // complete without a picture.
    void noPictureFailsTheStart() {
        m_control.setSending(false);
        auto token = std::make_shared<QString>();
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 2, portalPlatform(token));
        Outcome outcome;
        outcome.attach(*recorder);
        const auto failure = startFailure(*recorder);
        QVERIFY(failure.has_value());
        QVERIFY2(failure->message().contains(QStringLiteral("(xdg-desktop-portal-murlanetest)")) &&
                     failure->message().contains(QStringLiteral("no picture")),
                 qPrintable(failure->message()));
        QCOMPARE(recorder->state(), ScreenRecorder::State::idle);
        std::lock_guard lock(outcome.mutex);
        QVERIFY(outcome.segments.empty());
        QVERIFY(outcome.results.empty());
    }

    void refusedSharingFailsTheStart() {
        m_control.setConsent(false);
        auto token = std::make_shared<QString>();
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 2, portalPlatform(token));
        Outcome outcome;
        outcome.attach(*recorder);
        const auto failure = startFailure(*recorder);
        QVERIFY(failure.has_value());
        QCOMPARE(failure->kind(), RecorderError::Kind::setupFailed);
        QVERIFY2(failure->message().startsWith(QStringLiteral("Screen sharing was not allowed")),
                 qPrintable(failure->message()));
        QCOMPARE(recorder->state(), ScreenRecorder::State::idle);
        std::lock_guard lock(outcome.mutex);
        QVERIFY(outcome.segments.empty());
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_PortalScreenRecorder)
#include "tst_PortalScreenRecorder.moc"
