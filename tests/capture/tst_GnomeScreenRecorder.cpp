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
#include "SyncMarkAccount.h"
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

// The client's sync marks: a flash (and its beep) every second.
constexpr int markPeriodMs = 1000;
constexpr int markFlashMs = 200;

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
        std::int64_t handedOver = 0; // when the flash went to the compositor
        std::int64_t shown = 0;      // when the compositor showed it; 0 if it did not say
        std::int64_t beep = 0;       // when its beep left the sound server; 0 if never dated
        QByteArray screen;           // what the compositor said: presented, discarded or unsaid
    };

    bool start(double seconds, int periodMs, int flashMs) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), GnomeDesktop::waylandDisplay());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(MURLANE_SCREEN_MARKS),
                        {"--seconds", QString::number(seconds), "--period-ms", QString::number(periodMs),
                         "--flash-ms", QString::number(flashMs)});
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
        if (words.size() == 10 && words[0] == "mark") {
            Mark mark;
            mark.handedOver = words[3].toLongLong();
            mark.shown = words[5].toLongLong();
            mark.beep = words[7].toLongLong();
            mark.screen = words[9];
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
    // within 20 ms of how they were shown and heard (SyncMarkAccount).
    void recordsWhatTheDesktopShows() {
        MarksClient client;
        QVERIFY(client.start(120, markPeriodMs, markFlashMs));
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

        // Thirteen marks put up while recording, however slowly a busy
        // machine gets there: the first two seconds of sound aside, at least
        // ten are held, so that one set aside or undated is within the share.
        const std::int64_t started = HostClock::now();
        QVERIFY(client.readUntil([&] {
            return std::count_if(client.marks().begin(), client.marks().end(),
                                 [&](const auto& mark) { return mark.second.handedOver > started; }) >= 13;
        }));
        recorder->stop();
        const std::int64_t stopped = HostClock::now();
        QVERIFY(outcome.waitForCompletion());
        const double lifetimeSeconds = double(HostClock::now() - asked) / 1e9;
        // What the client says of every mark put up before the stop (it says
        // each once its beep is dated, half a second after it).
        client.readUntil(
            [&] { return !client.marks().empty() && client.marks().rbegin()->second.handedOver > stopped; });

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
        QVERIFY2(!found.flashes.empty() && !found.pictures.empty(), "no flash in the recording");

        // Between two flashes: the four quarters in their colours, and
        // GNOME's pointer (the client's magenta image) where it was put.
        // A picture of the recording, not a time between two (ffmpeg hands
        // out the next picture from where it seeks, counted from the file's
        // earliest packet).
        const auto still =
            std::find_if(found.pictures.begin(), found.pictures.end(), [&](const auto& picture) {
                return picture.time > found.flashes.front().time + 0.3 && picture.luma < flashLuma;
            });
        QVERIFY(still != found.pictures.end());
        const double fileStart =
            std::min(*std::min_element(videoTimes.starts.begin(), videoTimes.starts.end()),
                     *std::min_element(audioTimes.starts.begin(), audioTimes.starts.end()));
        const QByteArray between = pictureAt(screenFile, still->time - fileStart - 0.001);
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
            QVERIFY2(nearColour(between, monitorWidth, place, rgb),
                     qPrintable(QStringLiteral("%1 at (%2, %3), not #%4")
                                    .arg(colourAt(between, place))
                                    .arg(place.x())
                                    .arg(place.y())
                                    .arg(rgb, 6, 16, QLatin1Char('0'))));

        // Each flash is known by its counter; the first is the first mark of
        // its kind put up after the start was asked for, the others follow.
        // Marks in the first two seconds of sound are not held to it: the
        // sound's own dating settles in its first second (it moves its
        // stamps once it has seen a second of them), on X11 as here.
        const auto first = std::find_if(client.marks().begin(), client.marks().end(), [&](const auto& mark) {
            return mark.second.handedOver >= asked &&
                   mark.first % SyncMarks::kinds == found.flashes.front().kind;
        });
        QVERIFY(first != client.marks().end());
        std::map<int, SceneMark> scene;
        for (const auto& [index, mark] : client.marks()) {
            SceneMark sceneMark;
            sceneMark.due = mark.handedOver;
            sceneMark.played = mark.beep;
            if (mark.screen == "discarded")
                sceneMark.neverShown =
                    QStringLiteral("GNOME discarded the flash's frame (presentation feedback): "
                                   "it never reached the screen");
            else // when it was handed over, for a compositor that does not say when it showed it
                sceneMark.shown = mark.shown > 0 ? mark.shown : mark.handedOver;
            scene[index] = sceneMark;
        }
        const auto describe = [&](int index, double, double shift) {
            QStringList lines;
            for (int i = index - 1; i <= index + 1; ++i) {
                const auto mark = client.marks().find(i);
                if (mark == client.marks().end())
                    continue;
                const auto at = [&](std::int64_t time) {
                    return QString::number(double(time) / 1e9 + shift, 'f', 3);
                };
                lines << QStringLiteral("the client handed mark %1's flash over at %2 s; GNOME said %3%4")
                             .arg(i)
                             .arg(at(mark->second.handedOver))
                             .arg(QString::fromLatin1(mark->second.screen))
                             .arg(mark->second.shown > 0
                                      ? QStringLiteral(" at %1 s").arg(at(mark->second.shown))
                                      : QString());
            }
            return lines;
        };
        const SyncMarkAccount account(found, scene, first->first, audioTimes.starts.front() + 2,
                                      found.pictures.back().time, markFlashMs / 1000.0, describe);
        const QString verdict = account.verdict();
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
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
