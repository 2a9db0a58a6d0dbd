#include "capture/HostClock.h"
#include "capture/ScreenRecorder.h"

#include "CaptureTestTools.h"
#include "PortalTestControl.h"
#include "RecorderTestTools.h"
#include "SuiteMain.h"
#include "SyncBeeps.h"
#include "SyncMarkAccount.h"
#include "SyncMarkReader.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <optional>

using namespace murlane;
using namespace murlane::testing;

namespace {

// The stand-in's own word, if it has one, that mark `index`'s flash never
// reached the recorder, for a flash none of whose pictures went to PipeWire
// (times in milliseconds from the mark): each was replaced before it went,
// by a newer one that fell due with it or while PipeWire had not yet carried
// the one before over, or the stand-in (kept off the processor) painted
// none. Empty when a picture of it waited for a free buffer: the buffers
// were with the recorder.
QString neverWent(const std::vector<PictureLog::Picture>& sent, int index, std::int64_t markTime) {
    const auto since = [&](std::int64_t time) {
        return QString::number(double(time - markTime) / 1e6, 'f', 1);
    };
    QStringList painted;
    std::int64_t before = 0;
    std::int64_t after = 0;
    for (const PictureLog::Picture& picture : sent) {
        if (picture.mark == index) {
            if (picture.replaced == PictureLog::Replaced::noBuffer)
                return {};
            painted << QStringLiteral("#%1 painted at %2 ms, %3")
                           .arg(picture.sequence)
                           .arg(since(picture.painted))
                           .arg(picture.replaced == PictureLog::Replaced::cycleNotDone
                                    ? QStringLiteral(
                                          "replaced by a newer one while the cycle before was not done")
                                : picture.replaced == PictureLog::Replaced::dueTogether
                                    ? QStringLiteral("replaced by a newer one that fell due with it")
                                    : QStringLiteral("still waiting to go when the cast ended"));
        }
        if (picture.painted < markTime)
            before = picture.painted;
        if (picture.painted >= markTime && after == 0)
            after = picture.painted;
    }
    if (!painted.isEmpty())
        return QStringLiteral("no picture of its flash went to PipeWire (%1)")
            .arg(painted.join(QStringLiteral("; ")));
    return QStringLiteral("the stand-in painted nothing from %1 ms to %2 ms, over its whole flash")
        .arg(before ? since(before) : QStringLiteral("?"), after ? since(after) : QStringLiteral("?"));
}

// The stand-in's pictures whose look began from `from` to `to` (seconds of
// the recording, `shift` ahead of the host clock), each with what became of it.
QStringList picturesBetween(const std::vector<PictureLog::Picture>& sent, double from, double to,
                            double shift) {
    QStringList lines;
    for (const PictureLog::Picture& picture : sent) {
        const double shows = double(picture.shows) / 1e9 + shift;
        if (shows < from || shows > to)
            continue;
        const QString look =
            picture.mark >= 0 ? QStringLiteral("flash %1").arg(picture.mark) : QStringLiteral("colour");
        const auto after = [&](std::int64_t time) {
            return QString::number(double(time - picture.shows) / 1e6, 'f', 1);
        };
        static const char* const replaced[] = {"none yet, still waiting", "the cycle before not done",
                                               "no free buffer", "fell due with a newer one"};
        lines << QStringLiteral("#%1 %2 of %3 s (painted +%4, %5)")
                     .arg(picture.sequence)
                     .arg(look)
                     .arg(shows, 0, 'f', 3)
                     .arg(after(picture.painted))
                     .arg(picture.handedOver == 0 ? QStringLiteral("replaced: %1")
                                                        .arg(QLatin1String(replaced[int(picture.replaced)]))
                          : picture.taken == 0
                              ? QStringLiteral("handed over +%1, never taken").arg(after(picture.handedOver))
                              : QStringLiteral("handed over +%1, taken +%2 ms")
                                    .arg(after(picture.handedOver), after(picture.taken)));
    }
    return lines;
}

} // namespace

class tst_PortalScreenRecorder : public QObject {
    Q_OBJECT

    PortalTestControl m_control;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_control.isReachable(), "the stand-in ScreenCast backend is not running");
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
    // screen: at every sync mark the beep and the flash are within 20 ms, as
    // the stand-in showed and the sound server played them (SyncMarkAccount).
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
        // Thirteen marks: the first two seconds of sound aside, at least ten
        // are held, so that one set aside or undated is within the share.
        QTRY_VERIFY_WITH_TIMEOUT(HostClock::now() > marks.markTime(12) + marks.flash, 60000);
        recorder->stop();
        QVERIFY(outcome.waitForCompletion());
        beeps.stop();
        QVERIFY(!beeps.failed());
        const std::vector<PictureLog::Picture> sent = m_control.picturesSent();
        QVERIFY(!sent.empty());

        QTemporaryDir folder;
        const QString screenFile = folder.filePath(QStringLiteral("screen.mp4"));
        QVERIFY(writeFile(screenFile, outcome.stream(MediaStream::screen)));
        const RecordedMarks found = readMarks(screenFile);
        QVERIFY(!found.flashes.empty() && !found.pictures.empty());
        // Marks in the first two seconds of sound are not held: a busy
        // machine's sound server may take a second to deliver, and the
        // sound's own dating settles in its first second (it moves its stamps
        // once it has seen a second of them), on X11 as here.
        const double soundStart = packetTimes(screenFile, "a").starts.front();

        // Each flash showed from the first of its pictures that PipeWire
        // carried to the recorder, dated in its header: exactly at its mark,
        // or later when the first ones never went. One that went without word
        // that it arrived still dates it: only a flash none of whose pictures
        // went is set aside.
        std::map<int, SceneMark> scene;
        const int lastMark = std::max_element(sent.begin(), sent.end(), [](const auto& a, const auto& b) {
                                 return a.mark < b.mark;
                             })->mark;
        for (int index = 0; index <= lastMark; ++index) {
            SceneMark mark;
            mark.due = marks.markTime(index);
            mark.played = beeps.beepTime(index);
            const auto first = [&](bool taken) {
                return std::find_if(sent.begin(), sent.end(), [&](const PictureLog::Picture& picture) {
                    return picture.mark == index && (taken ? picture.taken > 0 : picture.handedOver > 0);
                });
            };
            if (const auto carried = first(true); carried != sent.end())
                mark.shown = carried->shows;
            else if (const auto went = first(false); went != sent.end())
                mark.shown = went->shows;
            else
                mark.neverShown = neverWent(sent, index, mark.due);
            scene[index] = mark;
        }
        // The marks began after the start: the first flash recorded is one
        // of the first few, and its counter says which.
        const SyncMarkAccount account(
            found, scene, found.flashes.front().kind, soundStart + 2, found.pictures.back().time,
            double(marks.flash) / 1e9, [&](int, double at, double shift) {
                return QStringList{
                    QStringLiteral("the stand-in's pictures around it: ") +
                    picturesBetween(sent, at - 0.3, at + 0.3, shift).join(QStringLiteral("; "))};
            });
        const QString verdict = account.verdict();
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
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
