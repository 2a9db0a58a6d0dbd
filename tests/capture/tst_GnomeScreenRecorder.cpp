// The recorder on the portal path through a real desktop: headless GNOME
// (gnome-shell, xdg-desktop-portal-gnome) that tests/env/with-gnome starts,
// its sharing dialog answered over the accessibility bus and its pointer and
// top bar driven through mutter's remote-desktop interface. The same checks
// as the stand-in's suites: segments that decode, colours, the pointer,
// picture and sound together at every sync mark, refusal, the kept
// permission and the desktop's own stop.

#include "capture/HostClock.h"
#include "capture/ScreenRecorder.h"

#include "CaptureTestTools.h"
#include "GnomeDesktop.h"
#include "RecorderTestTools.h"
#include "SuiteMain.h"
#include "SyncMarkReader.h"
#include "wayland/ScreenMarks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <map>
#include <thread>

using namespace murlane;
using namespace murlane::testing;

namespace {

// The virtual monitor tests/env/with-gnome gives gnome-shell.
constexpr int monitorWidth = 1280;
constexpr int monitorHeight = 720;
// Where the pointer rests while recording: in the yellow quarter.
const QPoint pointerPlace(960, 540);

constexpr std::chrono::seconds dialogLimit{60};

QString colourAt(const QByteArray& picture, QPoint place) {
    const qsizetype at = (qsizetype(place.y()) * monitorWidth + place.x()) * 3;
    if (picture.size() < at + 3)
        return QStringLiteral("nothing");
    const auto* p = reinterpret_cast<const unsigned char*>(picture.constData()) + at;
    return QStringLiteral("#%1%2%3")
        .arg(p[0], 2, 16, QLatin1Char('0'))
        .arg(p[1], 2, 16, QLatin1Char('0'))
        .arg(p[2], 2, 16, QLatin1Char('0'));
}

// murlane-screen-marks on the desktop, and what it says it showed.
class MarksClient {
public:
    struct Mark {
        std::int64_t shown = 0; // when the compositor showed the flash
        std::int64_t beep = 0;  // when its beep left the sound server
    };

    bool start(double seconds) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), GnomeDesktop::waylandDisplay());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(MURLANE_SCREEN_MARKS), {"--seconds", QString::number(seconds)});
        return m_process.waitForStarted();
    }
    // Reads what the client said until `done` holds or it ends.
    template <typename Predicate> bool readUntil(Predicate done) {
        while (!done()) {
            if (m_process.canReadLine()) {
                take(m_process.readLine());
                continue;
            }
            if (m_process.state() == QProcess::NotRunning)
                return done();
            m_process.waitForReadyRead(1000);
        }
        return true;
    }
    bool ready() const { return m_ready; }
    const std::map<int, Mark>& marks() const { return m_marks; }
    ~MarksClient() {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    void take(const QByteArray& line) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.value(0) == "ready")
            m_ready = true;
        if (words.size() == 8 && words[0] == "mark") {
            Mark mark;
            mark.shown = words[5].toLongLong();
            if (mark.shown == 0)
                mark.shown = words[3].toLongLong(); // handed over, for a compositor that does not say
            mark.beep = words[7].toLongLong();
            m_marks[words[1].toInt()] = mark;
        }
    }

    QProcess m_process;
    bool m_ready = false;
    std::map<int, Mark> m_marks;
};

} // namespace

class tst_GnomeScreenRecorder : public QObject {
    Q_OBJECT

    GnomeDesktop m_desktop;
    // The permission a user keeps between calls.
    std::shared_ptr<QString> m_token = std::make_shared<QString>();

    // Starts the recorder with the desktop's dialog answered as told. With
    // no answer a dialog must not come: one that does is refused (so the
    // start fails) and `dialogShown` says so.
    std::optional<RecorderError> start(ScreenRecorder& recorder, std::optional<GnomeDesktop::Answer> answer,
                                       bool* dialogShown = nullptr) {
        std::atomic<bool> starting = true;
        QString answered;
        std::thread answerer([&] {
            if (answer) {
                answered = m_desktop.answerShareDialog(*answer, dialogLimit, [&] { return starting.load(); });
            } else if (m_desktop
                           .answerShareDialog(GnomeDesktop::Answer::cancel, dialogLimit,
                                              [&] { return starting.load(); })
                           .isEmpty()) {
                answered = QStringLiteral("a dialog was shown");
            }
        });
        const std::optional<RecorderError> failure = startFailure(recorder);
        starting = false;
        answerer.join();
        if (dialogShown)
            *dialogShown = !answer && !answered.isEmpty();
        if (answer && !answered.isEmpty())
            qWarning().noquote() << "the dialog was not answered:" << answered;
        return failure;
    }

    // The kept permission, asked for once if no test has yet.
    bool keepPermission() {
        if (!m_token->isEmpty())
            return true;
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 2, portalPlatform(m_token));
        Outcome outcome;
        outcome.attach(*recorder);
        if (start(*recorder, GnomeDesktop::Answer::shareAndRemember))
            return false;
        recorder->stop();
        return outcome.waitForCompletion() && !m_token->isEmpty();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!GnomeDesktop::waylandDisplay().isEmpty(), "not run beside GNOME (tests/env/with-gnome)");
        const QString failure = m_desktop.leaveOverview(std::chrono::seconds(60));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Through GNOME's real dialog, with the permission kept: every segment
    // decodes at the monitor's size, the picture shows the screen's colours
    // and GNOME's pointer, and at every sync mark sound and picture play
    // within 20 ms of how they were shown and heard.
    void recordsWhatTheDesktopShows() {
        MarksClient client;
        QVERIFY(client.start(60));
        QVERIFY2(client.readUntil([&] { return client.ready(); }),
                 "the marks client did not show its window");
        const QString shown = m_desktop.leaveOverview(std::chrono::seconds(60));
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        const QString placed = m_desktop.placePointer(pointerPlace);
        QVERIFY2(placed.isEmpty(), qPrintable(placed));

        m_token->clear();
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 2, portalPlatform(m_token));
        Outcome outcome;
        outcome.attach(*recorder);
        const std::int64_t asked = HostClock::now();
        const std::optional<RecorderError> failure = start(*recorder, GnomeDesktop::Answer::shareAndRemember);
        QVERIFY2(!failure, failure ? qPrintable(failure->message()) : "");
        QVERIFY(!m_token->isEmpty());

        // Six marks shown while recording, however slowly a busy machine
        // gets there.
        const std::int64_t started = HostClock::now();
        QVERIFY(client.readUntil([&] {
            return std::count_if(client.marks().begin(), client.marks().end(),
                                 [&](const auto& mark) { return mark.second.shown > started; }) >= 6;
        }));
        recorder->stop();
        QVERIFY(outcome.waitForCompletion());
        const double lifetimeSeconds = double(HostClock::now() - asked) / 1e9;

        {
            std::lock_guard lock(outcome.mutex);
            const auto* failed = std::get_if<RecorderError>(&outcome.results[0]);
            QVERIFY2(!failed, failed ? qPrintable(failed->message()) : "");
            QCOMPARE(numberingFault(outcome.segments), QString());
            QVERIFY(mediaSegmentCount(outcome.segments, MediaStream::screen) >= 2 &&
                    mediaSegmentCount(outcome.segments, MediaStream::audio) >= 2);
        }

        QTemporaryDir folder;
        const QString screenFile = folder.filePath(QStringLiteral("screen.mp4"));
        QVERIFY(writeFile(screenFile, outcome.stream(MediaStream::screen)));
        const QJsonArray streams = probedStreams(screenFile);
        QCOMPARE(streams.size(), 2);
        const QJsonObject video = streams[0].toObject();
        QCOMPARE(video.value("codec_name").toString(), QStringLiteral("h264"));
        QCOMPARE(video.value("width").toInt(), monitorWidth);
        QCOMPARE(video.value("height").toInt(), monitorHeight);
        QCOMPARE(video.value("nb_read_frames").toString().toInt(),
                 video.value("nb_read_packets").toString().toInt());
        const PacketTimes videoTimes = packetTimes(screenFile, "v");
        const PacketTimes audioTimes = packetTimes(screenFile, "a");
        QVERIFY(!videoTimes.starts.empty() && !audioTimes.starts.empty());
        const QString fault = timelineFault(videoTimes, audioTimes, lifetimeSeconds);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        const RecordedMarks found = readMarks(screenFile);
        QVERIFY2(found.flashes.size() >= 3,
                 qPrintable(QStringLiteral("%1 flashes").arg(found.flashes.size())));

        // Between two flashes: the four quarters in their colours, and
        // GNOME's pointer (the client's magenta image) where it was put.
        const QByteArray scene = pictureAt(screenFile, found.flashes.front().time + 1.0);
        const struct {
            QPoint place;
            std::uint32_t rgb;
        } expected[] = {
            {{monitorWidth / 10, monitorHeight * 2 / 5}, ScreenMarks::topLeft},
            {{monitorWidth * 9 / 10, monitorHeight * 2 / 5}, ScreenMarks::topRight},
            {{monitorWidth / 10, monitorHeight * 4 / 5}, ScreenMarks::bottomLeft},
            {{monitorWidth * 6 / 10, monitorHeight * 9 / 10}, ScreenMarks::bottomRight},
            {pointerPlace + QPoint(ScreenMarks::pointerSide / 2, ScreenMarks::pointerSide / 2),
             ScreenMarks::pointerColour},
        };
        for (const auto& [place, rgb] : expected)
            QVERIFY2(nearColour(scene, monitorWidth, place, rgb),
                     qPrintable(QStringLiteral("%1 at (%2, %3), not #%4")
                                    .arg(colourAt(scene, place))
                                    .arg(place.x())
                                    .arg(place.y())
                                    .arg(rgb, 6, 16, QLatin1Char('0'))));

        // Each flash is known by its counter; the first is the first mark of
        // its kind shown after the start was asked for, the others follow.
        // Marks in the first two seconds of sound are not held to it: the
        // sound's own dating settles in its first second (it moves its
        // stamps once it has seen a second of them), on X11 as here.
        const double settled = audioTimes.starts.front() + 2;
        const auto first = std::find_if(client.marks().begin(), client.marks().end(), [&](const auto& mark) {
            return mark.second.shown >= asked && mark.first % SyncMarks::kinds == found.flashes.front().kind;
        });
        QVERIFY(first != client.marks().end());
        struct Measured {
            double flash; // in the recording, seconds
            double beep;
            double shown; // on the host clock, seconds
            double played;
        };
        std::vector<Measured> measured;
        // A loaded machine's GNOME, drawing in software, may never show a
        // flash (or show it only with the next): that mark is missing from
        // the recording, which is a picture lost, not one dated wrong. The
        // next flash's counter says how many went missing.
        QStringList missing;
        int index = first->first;
        for (std::size_t i = 0; i < found.flashes.size(); ++i, ++index) {
            const RecordedMarks::Flash& flash = found.flashes[i];
            for (int skipped = 1; flash.kind != index % SyncMarks::kinds && skipped < SyncMarks::kinds;
                 ++skipped)
                missing << QString::number(index++);
            QCOMPARE(flash.kind, index % SyncMarks::kinds);
            const auto mark = client.marks().find(index);
            if (mark == client.marks().end() || mark->second.beep == 0 || flash.time < settled)
                continue; // shown after the stop, or before the sound settled
            const std::optional<double> beep = found.beepNear(flash.time);
            QVERIFY2(beep, qPrintable(QStringLiteral("no beep near the flash at %1 s").arg(flash.time)));
            measured.push_back(
                {flash.time, *beep, double(mark->second.shown) / 1e9, double(mark->second.beep) / 1e9});
        }
        if (!missing.isEmpty())
            qInfo().noquote() << "marks missing from the recording:" << missing.join(QStringLiteral(", "));
        QVERIFY2(measured.size() >= 3, qPrintable(QString::number(measured.size())));
        // As played, less as it happened: a beep that began 10 ms before its
        // flash showed must play 10 ms before it. Beside each error, how far
        // picture and sound each moved against the first mark, to tell which
        // side a wrong mark comes from.
        QStringList errors;
        double worst = 0;
        for (const Measured& mark : measured) {
            const double error = ((mark.beep - mark.flash) - (mark.played - mark.shown)) * 1000;
            const double picture =
                ((mark.flash - measured[0].flash) - (mark.shown - measured[0].shown)) * 1000;
            const double sound = ((mark.beep - measured[0].beep) - (mark.played - measured[0].played)) * 1000;
            errors << QStringLiteral("%1 ms at %2 s (picture %3, sound %4)")
                          .arg(error, 0, 'f', 1)
                          .arg(mark.flash, 0, 'f', 2)
                          .arg(picture, 0, 'f', 1)
                          .arg(sound, 0, 'f', 1);
            worst = std::max(worst, std::abs(error));
        }
        qInfo().noquote() << "picture-to-sound error at each mark:" << errors.join(QStringLiteral("; "));
        QVERIFY2(worst <= 20, qPrintable(errors.join(QStringLiteral("; "))));
    }

    // A kept permission shares the same screen again without a dialog.
    void keptPermissionStartsWithoutTheDialog() {
        QVERIFY(keepPermission());
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 2, portalPlatform(m_token));
        Outcome outcome;
        outcome.attach(*recorder);
        bool dialogShown = false;
        const std::optional<RecorderError> failure = start(*recorder, std::nullopt, &dialogShown);
        QVERIFY(!dialogShown);
        QVERIFY2(!failure, failure ? qPrintable(failure->message()) : "");
        QTRY_VERIFY_WITH_TIMEOUT(outcome.mediaSegments(MediaStream::screen) >= 1, 60000);
        recorder->stop();
        QVERIFY(outcome.waitForCompletion());
        std::lock_guard lock(outcome.mutex);
        QVERIFY(std::holds_alternative<ScreenRecorder::Completion>(outcome.results[0]));
        QVERIFY(!m_token->isEmpty());
    }

    // "Cancel" in GNOME's dialog fails the start with our words, and a kept
    // permission the desktop does not honour (or cannot read) is forgotten.
    void refusalFailsTheStart_data() {
        QTest::addColumn<QString>("kept");
        QTest::newRow("nothing kept") << QString();
        QTest::newRow("unknown to the desktop") << QStringLiteral("00000000-0000-4000-8000-000000000000");
        QTest::newRow("damaged") << QStringLiteral("a damaged setting");
    }
    void refusalFailsTheStart() {
        QFETCH(QString, kept);
        auto token = std::make_shared<QString>(kept);
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 2, portalPlatform(token));
        Outcome outcome;
        outcome.attach(*recorder);
        const std::optional<RecorderError> failure = start(*recorder, GnomeDesktop::Answer::cancel);
        QVERIFY(failure.has_value());
        QCOMPARE(failure->kind(), RecorderError::Kind::setupFailed);
        QVERIFY2(failure->message().startsWith(QStringLiteral("Screen sharing was not allowed")),
                 qPrintable(failure->message()));
        QCOMPARE(recorder->state(), ScreenRecorder::State::idle);
        QVERIFY(token->isEmpty());
        std::lock_guard lock(outcome.mutex);
        QVERIFY(outcome.segments.empty());
    }

    // GNOME's own "Stop Screen Sharing" ends the recording as our stop
    // would: what was recorded is kept, and nothing needs explaining.
    void desktopStopKeepsTheRecording() {
        QVERIFY(keepPermission());
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 2, portalPlatform(m_token));
        Outcome outcome;
        outcome.attach(*recorder);
        const std::optional<RecorderError> failure = start(*recorder, std::nullopt);
        QVERIFY2(!failure, failure ? qPrintable(failure->message()) : "");
        QTRY_VERIFY_WITH_TIMEOUT(outcome.mediaSegments(MediaStream::screen) >= 1, 60000);

        const QString stopped = m_desktop.stopSharingFromTopBar(std::chrono::seconds(30));
        QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
        QVERIFY(outcome.waitForCompletion());
        QCOMPARE(recorder->state(), ScreenRecorder::State::completed);
        std::lock_guard lock(outcome.mutex);
        const auto* failed = std::get_if<RecorderError>(&outcome.results[0]);
        QVERIFY2(!failed, failed ? qPrintable(failed->message()) : "");
        const auto completion = std::get<ScreenRecorder::Completion>(outcome.results[0]);
        QVERIFY(completion.screenSegmentCount >= 1);
        QVERIFY(completion.audioSegmentCount >= 1);
        QVERIFY(completion.endedEarly.isEmpty());
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_GnomeScreenRecorder)
#include "tst_GnomeScreenRecorder.moc"
