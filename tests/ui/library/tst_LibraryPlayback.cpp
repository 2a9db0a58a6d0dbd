// Playing a stored recording from the library: a fragmented MP4 of several
// fragments with an empty header (as our recordings are), made with ffmpeg,
// played from its local file and from Murlane Cloud's time-limited link
// (fetched through our verified client first). The player must reach the
// playing state, report the recording's length, seek to its middle and
// deliver frames, which a QVideoSink counts.
#include "CutShortLibrary.h"
#include "RecorderFixture.h"
#include "TestHttpServer.h"
#include "ViewHarness.h"
#include "WaitForTask.h"

#include "SuiteMain.h"
#include "capture/FFmpegLibraries.h"
#include "cloud/CloudStorageManager.h"
#include "core/HttpClient.h"
#include "core/LibraryMessages.h"
#include "core/ProcessExit.h"
#include "ui/components/Theme.h"
#include "ui/library/LibraryController.h"
#include "ui/library/PaintedVideoOutput.h"
#include "ui/library/PlaybackCache.h"
#include "ui/library/RecordingLibraryNavigation.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtMath>

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

using namespace murlane;

#if defined(__SANITIZE_ADDRESS__)
// Qt's FFmpeg backend never frees the options of the decoders it opens. FFmpeg
// is built without frame pointers, so the quick unwinder often stops inside
// it and the backend's frame, which the suppression names, is missing from the
// stack; the full unwinder finds it.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
#endif

// A bare HTTP/1.1 server that answers every request with the given bytes
// exactly and then closes: a recording reply no well-behaved server would send.
class RawReplyServer : public QTcpServer {
public:
    explicit RawReplyServer(QByteArray reply)
        : m_reply(std::move(reply)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    if (!request->contains("\r\n\r\n"))
                        return;
                    request->clear();
                    socket->write(m_reply);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }

private:
    QByteArray m_reply;
};

// What reaches the message handler the program's routing hands on to: the
// log as written at the default level.
class LoggedMessages {
public:
    struct Message {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static void install() {
        s_previous = qInstallMessageHandler(&LoggedMessages::handle);
        routeLibraryMessages();
    }
    static QList<Message> taken() {
        std::lock_guard lock(s_mutex);
        return std::exchange(s_messages, {});
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        {
            std::lock_guard lock(s_mutex);
            s_messages.append({type, context.category, text});
        }
        s_previous(type, context, text);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline std::mutex s_mutex;
    static inline QList<Message> s_messages;
};

// What the process writes to its standard error while it lives.
class StandardErrorRecord {
public:
    StandardErrorRecord() {
        std::fflush(stderr);
        m_file = memfd_create("standard-error", MFD_CLOEXEC);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file, STDERR_FILENO);
    }
    ~StandardErrorRecord() { restore(); }
    QByteArray restore() {
        if (m_file < 0)
            return m_written;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        QFile file;
        if (!file.open(m_file, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            close(m_file);
        else if (file.seek(0))
            m_written = file.readAll();
        m_file = -1;
        // Shown as well, for whoever reads the suite's output.
        if (!m_written.isEmpty() && write(STDERR_FILENO, m_written.constData(), size_t(m_written.size())) < 0)
            m_written += "(not shown)";
        return m_written;
    }

private:
    int m_file = -1;
    int m_saved = -1;
    QByteArray m_written;
};

class tst_LibraryPlayback : public RecorderFixture {
    Q_OBJECT

    QString m_recording;
    QByteArray m_recordingBytes;
    std::unique_ptr<RecordingLibraryNavigation> m_navigation;
    std::unique_ptr<LibraryController> m_controller;

    MeetingRecord meeting() const {
        MeetingRecord record;
        record.id = QUuid::createUuid();
        record.startedAt = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
        record.endedAt = record.startedAt.addSecs(5);
        record.durationSeconds = 5;
        record.callTitle = QStringLiteral("Played call");
        record.storageMode = StorageMode::managed;
        record.saveStatus = MeetingSaveStatus::saved;
        record.saveStage = MeetingSaveStage::complete;
        record.screenFileExtension = QStringLiteral("mp4");
        record.createdAt = record.endedAt;
        record.updatedAt = record.endedAt;
        return record;
    }

    LibraryController& makeController() {
        makeRecorder();
        m_navigation = std::make_unique<RecordingLibraryNavigation>();
        LibraryController::Configuration configuration;
        configuration.clock = m_clock->clock();
        configuration.playbackFolder = path(QStringLiteral("caches/Playback"));
        configuration.revealFile = [](const QString&) {
        };
        m_controller = std::make_unique<LibraryController>(*m_recorder, m_services->cloudStorage(),
                                                           m_services->calendarSuggester(), *m_http,
                                                           *m_navigation, configuration);
        return *m_controller;
    }

    // A meeting whose screen recording lies on this computer, selected in a
    // fresh controller that plays with these FFmpeg libraries (the build's
    // when none); the recording's path, empty when it could not be put there.
    QString selectLocalRecording(std::vector<std::string> ffmpegLibraries = {}) {
        makeRecorder();
        QDir().mkpath(path(QStringLiteral("recordings")));
        const QString local = path(QStringLiteral("recordings/Played call.mp4"));
        if (!QFile::copy(m_recording, local))
            return {};
        MeetingRecord record = meeting();
        record.storageMode = StorageMode::ownR2;
        record.localScreenPath = local;
        m_services->cloudStorage().saveLocalMeeting(record);
        m_navigation = std::make_unique<RecordingLibraryNavigation>();
        LibraryController::Configuration configuration;
        configuration.playbackFolder = path(QStringLiteral("caches/Playback"));
        configuration.ffmpegLibraries = std::move(ffmpegLibraries);
        m_controller = std::make_unique<LibraryController>(*m_recorder, m_services->cloudStorage(),
                                                           m_services->calendarSuggester(), *m_http,
                                                           *m_navigation, configuration);
        m_controller->list()->select(record.id.toString(QUuid::WithoutBraces));
        return local;
    }

    // Plays the selected meeting's screen recording and checks what a viewer
    // would: playing, the whole length, a seek that lands, frames on screen.
    void playAndSeek(LibraryController& controller) {
        QVideoSink sink;
        int frames = 0;
        connect(&sink, &QVideoSink::videoFrameChanged, this, [&frames](const QVideoFrame& frame) {
            if (frame.isValid())
                ++frames;
        });
        controller.detail()->player()->setVideoOutput(&sink);
        controller.detail()->playMedia(MeetingMediaKind::screen);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.detail()->loadingMedia(), 60000);
        QCOMPARE(controller.detail()->mediaError(), std::nullopt);
        QCOMPARE(controller.detail()->playerKind(),
                 std::optional<MeetingMediaKind>(MeetingMediaKind::screen));
        QMediaPlayer* player = controller.detail()->player()->player();
        QVERIFY(player);
        QVERIFY(player->source().isLocalFile());
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 0, 30000);
        // ffmpeg's own rounding of the last frame: within a tenth of a second.
        QVERIFY2(qAbs(player->duration() - 5000) <= 100, qPrintable(QString::number(player->duration())));
        QTRY_VERIFY_WITH_TIMEOUT(frames > 0, 30000);
        QVERIFY(player->isSeekable());
        player->pause();
        player->setPosition(2500);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(player->position() - 2500) <= 250, 30000);
        const int before = frames;
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(frames > before, 30000);
        QVERIFY(player->position() >= 2250);
        controller.detail()->player()->setVideoOutput(nullptr);
    }

    // The sound server's playback streams that this process has open.
    static int ownSoundStreams() {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
        if (!pactl.waitForFinished(30000) || pactl.exitCode() != 0)
            return -1;
        const QByteArray mark = QByteArray("application.process.id = \"") +
                                QByteArray::number(QCoreApplication::applicationPid()) + '"';
        return int(pactl.readAllStandardOutput().count(mark));
    }

    // The library window on the controller, as the program shows it.
    QQuickItem* showLibrary(ViewHarness& harness) {
        QQuickItem* view =
            harness.loadView(QStringLiteral("Murlane.Library"), QStringLiteral("RecordingLibraryView"),
                             {{QStringLiteral("controller"), QVariant::fromValue(m_controller.get())}});
        if (view && !QTest::qWaitFor([this] { return m_controller->isShown(); }, 30000))
            return nullptr;
        return view;
    }

    // The share of a picture's pixels that are not near black.
    static double litShare(const QImage& picture) {
        if (picture.isNull() || picture.width() * picture.height() == 0)
            return 0;
        qsizetype lit = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor colour = picture.pixelColor(x, y);
                if (colour.red() + colour.green() + colour.blue() > 96)
                    ++lit;
            }
        }
        return double(lit) / double(picture.width() * picture.height());
    }

private Q_SLOTS:
    void initTestCase() {
        // As the program does first.
        LoggedMessages::install();
        QVERIFY(startServers());
        // 5 s of picture and tone in fragments of one second, written with
        // an empty header as the recorder writes them.
        m_recording = QDir::temp().filePath(
            QStringLiteral("murlane-playback-%1.mp4").arg(QCoreApplication::applicationPid()));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-y",
                                                "-loglevel",
                                                "error",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "testsrc=size=320x240:rate=25:duration=5",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "sine=frequency=440:duration=5",
                                                "-c:v",
                                                "libx264",
                                                "-g",
                                                "25",
                                                "-pix_fmt",
                                                "yuv420p",
                                                "-c:a",
                                                "aac",
                                                "-shortest",
                                                "-movflags",
                                                "frag_keyframe+empty_moov+default_base_moof",
                                                m_recording});
        QVERIFY(ffmpeg.waitForFinished(120000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        QFile file(m_recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_recordingBytes = file.readAll();
        QVERIFY(m_recordingBytes.size() > 10000);
        // The player's own fetches go through Qt's default TLS settings:
        // trust the test authority only.
        QSslConfiguration::setDefaultConfiguration(TestHttpServer::clientSslConfiguration());
    }
    void cleanupTestCase() { QFile::remove(m_recording); }
    void init() {
        setUpFolder();
        configureManaged();
    }
    void cleanup() {
        m_controller.reset();
        m_navigation.reset();
        tearDown();
    }

    // A recording that lies on this computer plays from its file.
    void playsLocalFile() {
        const QString local = selectLocalRecording();
        QVERIFY(!local.isEmpty());
        QVERIFY(m_controller->detail()->meeting()->screenAvailable());
        playAndSeek(*m_controller);
        QCOMPARE(m_controller->detail()->player()->player()->source().toLocalFile(), local);
        QVERIFY(QDir(path(QStringLiteral("caches/Playback"))).isEmpty());
    }

    // Playing goes through FFmpeg, and the media backend that loads it ends
    // the program when it cannot. So a library that cannot be opened, or a
    // file in its place that is no whole library, is found before any
    // player is made: the library says what playing needs, nothing plays,
    // and the process goes on (here, to the next case).
    void playingWithoutFFmpegSaysWhatItNeeds_data() {
        QTest::addColumn<QString>("library");
        QTest::newRow("missing") << QStringLiteral("libavcodec.so.0-missing");
        QTest::newRow("cut short") << QStringLiteral("cut short");
    }
    void playingWithoutFFmpegSaysWhatItNeeds() {
        QFETCH(QString, library);
        if (library == QLatin1String("cut short")) {
            library = path(QStringLiteral("libavcodec.so.59"));
            QVERIFY(CutShortLibrary::write(
                CutShortLibrary::nameOf(FFmpegLibraries::names(), "libavcodec").c_str(), library));
        }
        const QString local = selectLocalRecording({library.toStdString()});
        QVERIFY(!local.isEmpty());
        m_controller->detail()->playMedia(MeetingMediaKind::screen);
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->detail()->loadingMedia(), 60000);
        const QString said = QStringLiteral("Murlane plays recordings with FFmpeg, but could not open its "
                                            "library %1. Reinstall FFmpeg's libraries, then play the "
                                            "recording again.")
                                 .arg(library);
        QCOMPARE(m_controller->detail()->mediaError(), std::optional<QString>(said));
        QCOMPARE(m_controller->detail()->meeting()->banners().constLast().toMap().value("message").toString(),
                 said);
        QCOMPARE(m_controller->detail()->playerKind(), std::nullopt);
        QVERIFY(!m_controller->detail()->player()->player());
        QVERIFY(QDir(path(QStringLiteral("caches/Playback"))).isEmpty());
    }

    // At the default level a play writes nothing of the media backend's
    // probe for hardware decoders (Qt's lines, libvdpau's own on standard
    // error), and a sign-in's address that no browser could open becomes a
    // trace without its query: no log holds the state.
    void playAndSignInLeaveNothingInTheLog() {
        const QString local = selectLocalRecording();
        QVERIFY(!local.isEmpty());
        LoggedMessages::taken();
        StandardErrorRecord standardError;
        playAndSeek(*m_controller);
        m_controller->detail()->player()->release();
        const QByteArray playing = standardError.restore();
        QVERIFY2(!playing.contains("VDPAU"), playing.constData());
        for (const LoggedMessages::Message& message : LoggedMessages::taken()) {
            if (message.type == QtDebugMsg && message.category == "murlane.libraries")
                continue;
            QVERIFY2(!message.text.contains(QLatin1String("HW context")) &&
                         !message.text.contains(QLatin1String("HW acceleration")),
                     qPrintable(QString::fromLatin1(message.category) + QStringLiteral(": ") + message.text));
        }

        // Qt's desktop services on X11 without a browser say so in these
        // words (the offscreen platform of this suite opens nothing and says
        // nothing, so the line is written as they write it).
        qWarning("Unable to detect a web browser to launch '%s'",
                 "https://127.0.0.1:9/v1/auth/google/start?redirect_uri=murlane://auth&state=s3cr3t");
        const QList<LoggedMessages::Message> signIn = LoggedMessages::taken();
        QCOMPARE(signIn.size(), 1);
        QCOMPARE(signIn.first().type, QtDebugMsg);
        QCOMPARE(signIn.first().category, QByteArray("murlane.libraries"));
        QVERIFY2(!signIn.first().text.contains(QLatin1String("s3cr3t")), qPrintable(signIn.first().text));
    }

    // Where windows draw with the software scene graph the picture is
    // painted: the player finds the item's sink as it finds a VideoOutput's,
    // and every frame that arrives there reaches the item, at the
    // recording's size.
    void playsIntoPaintedPicture() {
        const QString local = selectLocalRecording();
        QVERIFY(!local.isEmpty());

        PaintedVideoOutput picture;
        int frames = 0;
        connect(picture.videoSink(), &QVideoSink::videoFrameChanged, this,
                [&frames](const QVideoFrame& frame) {
                    if (frame.isValid())
                        ++frames;
                });
        m_controller->detail()->player()->setVideoOutput(&picture);
        m_controller->detail()->playMedia(MeetingMediaKind::screen);
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->detail()->loadingMedia(), 60000);
        QCOMPARE(m_controller->detail()->mediaError(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(frames >= 10, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(picture.framesReceived() >= 10, 30000);
        QCOMPARE(picture.frameSize(), QSize(320, 240));
        m_controller->detail()->player()->pause();
        QTRY_COMPARE_WITH_TIMEOUT(picture.framesReceived(), frames, 30000);
        m_controller->detail()->player()->setVideoOutput(nullptr);
    }

    // The first recording played in the window shows its picture, not a
    // black box with a running clock: the window's picture is the player's
    // output before the recording starts, so the first frames reach it.
    void firstPlayInTheWindowShowsThePicture() {
        configureOwnR2();
        const QString local = selectLocalRecording();
        QVERIFY(!local.isEmpty());
        ViewHarness harness(QStringLiteral("library"));
        QQuickItem* view = showLibrary(harness);
        QVERIFY2(view, qPrintable(harness.failure()));
        QVERIFY(!m_controller->detail()->player()->player());

        m_controller->detail()->playMedia(MeetingMediaKind::screen);
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->detail()->loadingMedia(), 60000);
        QCOMPARE(m_controller->detail()->mediaError(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(ViewHarness::findItem(view, QStringLiteral("paintedVideo")), 30000);
        auto* picture =
            qobject_cast<PaintedVideoOutput*>(ViewHarness::findItem(view, QStringLiteral("paintedVideo")));
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->framesReceived() >= 10, 30000);
        QCOMPARE(picture->frameSize(), QSize(320, 240));
        m_controller->detail()->player()->pause();
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->detail()->player()->player()->playbackState(),
                                  QMediaPlayer::PausedState, 30000);

        // The clock lies on the dark picture: light in the light look too.
        harness.theme().setScheme(Theme::Scheme::Light);
        QQuickItem* clock = ViewHarness::findItem(view, QStringLiteral("playerTime"));
        QVERIFY(clock);
        QCOMPARE(clock->property("text").toString().section(QLatin1Char('/'), 1).trimmed(),
                 QStringLiteral("0:05"));
        const QColor ink = clock->property("color").value<QColor>();
        QVERIFY2(ink.lightnessF() > 0.9 && ink.alphaF() >= 0.7, qPrintable(ink.name(QColor::HexArgb)));

        // Without a graphics device the media framework notes once that it
        // converts frames on the processor: no fault of the view.
        view->window()->grabWindow();
        for (const QString& warning : harness.warnings())
            QVERIFY2(warning.contains(QLatin1String("No RHI backend")), qPrintable(warning));
        const QImage window = harness.capture(QStringLiteral("playing-screen"));
        QVERIFY2(!window.isNull(), qPrintable(harness.failure()));
        const QRectF area = picture->mapRectToScene(picture->boundingRect());
        const qreal scale = qreal(window.width()) / view->window()->width();
        const QImage shown = window.copy(QRect(qRound(area.x() * scale), qRound(area.y() * scale),
                                               qRound(area.width() * scale), qRound(area.height() * scale)));
        // The test pattern fills most of its box; black bars only at its sides.
        QVERIFY2(litShare(shown) > 0.4, qPrintable(QString::number(litShare(shown))));
    }

    // The delete confirmation covers a recording that goes on playing: the
    // picture stays under the dimmed layer and the card, frame after frame.
    void confirmationCoversThePlayingPicture() {
        configureOwnR2();
        const QString local = selectLocalRecording();
        QVERIFY(!local.isEmpty());
        ViewHarness harness(QStringLiteral("library"));
        QQuickItem* view = showLibrary(harness);
        QVERIFY2(view, qPrintable(harness.failure()));
        m_controller->detail()->playMedia(MeetingMediaKind::screen);
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->detail()->loadingMedia(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(ViewHarness::findItem(view, QStringLiteral("paintedVideo")), 30000);
        auto* picture =
            qobject_cast<PaintedVideoOutput*>(ViewHarness::findItem(view, QStringLiteral("paintedVideo")));
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->framesReceived() >= 5, 30000);
        view->window()->grabWindow();
        harness.warnings();

        QObject* alert = view->findChild<QObject*>(QStringLiteral("deleteConfirmation"));
        QVERIFY(alert);
        QVERIFY(QMetaObject::invokeMethod(alert, "ask",
                                          Q_ARG(QVariant, m_controller->list()->selectedMeetingIDText())));
        QTRY_VERIFY(alert->property("opened").toBool());
        // New frames arrive and are drawn while the confirmation is open.
        const int shown = picture->framesReceived();
        QTRY_VERIFY_WITH_TIMEOUT(picture->framesReceived() >= shown + 5, 30000);
        const QImage window = harness.capture(QStringLiteral("delete-confirmation-over-player"));
        QVERIFY2(!window.isNull(), qPrintable(harness.failure()));
        const qreal scale = qreal(window.width()) / view->window()->width();
        // Every pixel of the picture is dimmed: nothing of it is drawn at
        // full strength over the layer.
        const auto onScreen = [scale](const QRectF& scene) {
            return QRect(qRound(scene.x() * scale), qRound(scene.y() * scale), qRound(scene.width() * scale),
                         qRound(scene.height() * scale));
        };
        const QRect area = onScreen(picture->mapRectToScene(picture->boundingRect()));
        auto* card = qvariant_cast<QQuickItem*>(alert->property("background"));
        QVERIFY(card);
        const QRect cardArea = onScreen(card->mapRectToScene(card->boundingRect())).adjusted(-2, -2, 2, 2);
        int brightest = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (!cardArea.contains(x, y))
                    brightest = qMax(brightest, qGray(window.pixel(x, y)));
            }
        }
        // The test pattern's white is 235 at full strength.
        QVERIFY2(brightest < 200, qPrintable(QString::number(brightest)));
        QVERIFY(QMetaObject::invokeMethod(alert, "close"));
    }

    // Closing the window stops the recording and lets go of the player: no
    // decoder, no picture and no sound stream stay behind, and the card
    // offers its play buttons again when the window comes back.
    void closingTheWindowReleasesThePlayer() {
        configureOwnR2();
        const QString local = selectLocalRecording();
        QVERIFY(!local.isEmpty());
        ViewHarness harness(QStringLiteral("library"));
        QQuickItem* view = showLibrary(harness);
        QVERIFY2(view, qPrintable(harness.failure()));
        const int before = ownSoundStreams();
        QVERIFY2(before >= 0, "pactl cannot list the sound server's streams");

        m_controller->detail()->playMedia(MeetingMediaKind::screen);
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->detail()->loadingMedia(), 60000);
        QCOMPARE(m_controller->detail()->mediaError(), std::nullopt);
        QPointer<QMediaPlayer> player = m_controller->detail()->player()->player();
        QVERIFY(player);
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 30000);
        // The recording's tone reaches the sound server while it plays.
        QTRY_VERIFY_WITH_TIMEOUT(ownSoundStreams() > before, 30000);

        view->window()->hide();
        QTRY_VERIFY(!m_controller->isShown());
        QVERIFY(!player);
        QVERIFY(!m_controller->detail()->player()->player());
        QVERIFY(!m_controller->detail()->player()->hasSource());
        QCOMPARE(m_controller->detail()->playerKind(), std::nullopt);
        QVERIFY(!ViewHarness::findItem(view, QStringLiteral("paintedVideo")));
        QTRY_COMPARE_WITH_TIMEOUT(ownSoundStreams(), before, 30000);

        view->window()->show();
        QTRY_VERIFY(m_controller->isShown());
        QVERIFY(!m_controller->detail()->player()->hasSource());
        QVERIFY(ViewHarness::findItem(view, QStringLiteral("playScreenButton"))->isEnabled());
    }

    // Showing another meeting lets go of the player of the one before.
    void anotherMeetingReleasesThePlayer() {
        const QString local = selectLocalRecording();
        QVERIFY(!local.isEmpty());
        MeetingRecord other = meeting();
        other.startedAt = other.startedAt.addDays(-1);
        m_services->cloudStorage().saveLocalMeeting(other);
        m_controller->detail()->playMedia(MeetingMediaKind::screen);
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->detail()->loadingMedia(), 60000);
        QPointer<QMediaPlayer> player = m_controller->detail()->player()->player();
        QVERIFY(player);
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 30000);

        m_controller->list()->select(other.id.toString(QUuid::WithoutBraces));
        QVERIFY(!player);
        QVERIFY(!m_controller->detail()->player()->player());
        QCOMPARE(m_controller->detail()->playerKind(), std::nullopt);
    }

    // A recording kept only in Murlane Cloud is fetched over its one-hour
    // https link into the caches folder and played from there.
    void playsCloudRecordingFromVerifiedCopy() {
        LibraryController& controller = makeController();
        MeetingRecord record = meeting();
        record.hasScreenRecording = true;
        m_managed->objects.insert(
            QStringLiteral("meetings/%1/screen.mp4").arg(record.id.toString(QUuid::WithoutBraces).toLower()),
            m_recordingBytes);
        m_services->cloudStorage().saveLocalMeeting(record);
        controller.list()->select(record.id.toString(QUuid::WithoutBraces));
        playAndSeek(controller);
        const QString copy = controller.detail()->player()->player()->source().toLocalFile();
        QVERIFY(copy.startsWith(path(QStringLiteral("caches/Playback"))));
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), m_recordingBytes);
    }

    // Deleting a meeting that was played removes its copies from the
    // playback folder, finished or not, and leaves other meetings' copies.
    void deletingAPlayedMeetingRemovesItsCopies() {
        LibraryController& controller = makeController();
        MeetingRecord record = meeting();
        record.hasScreenRecording = true;
        const QString id = record.id.toString(QUuid::WithoutBraces).toLower();
        m_managed->objects.insert(QStringLiteral("meetings/%1/screen.mp4").arg(id), m_recordingBytes);
        m_services->cloudStorage().saveLocalMeeting(record);
        controller.list()->select(record.id.toString(QUuid::WithoutBraces));
        controller.detail()->playMedia(MeetingMediaKind::screen);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.detail()->loadingMedia(), 60000);
        QCOMPARE(controller.detail()->mediaError(), std::nullopt);
        const QDir folder(path(QStringLiteral("caches/Playback")));
        QCOMPARE(folder.entryList(QDir::Files), QStringList{id + QStringLiteral("-screen.mp4")});
        // A fetch of its audio cut off earlier, and another meeting's copy.
        const QString other =
            QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QStringLiteral("-screen.mp4");
        for (const QString& name : {id + QStringLiteral("-audio.m4a.part"), other}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("bytes");
        }

        controller.list()->deleteMeeting(record.id.toString(QUuid::WithoutBraces));
        QTRY_VERIFY_WITH_TIMEOUT(
            !controller.list()->deletingMeetingID() || !controller.list()->deleteFailure().isEmpty(), 30000);
        QCOMPARE(controller.list()->deleteFailure(), QVariantMap());
        QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList{other});
    }

    // A recording that takes a while to arrive: the button tells how much of
    // it has come, in whole percents that only grow, then it plays.
    void loadingTellsHowFarTheFetchHasCome() {
        LibraryController& controller = makeController();
        MeetingRecord record = meeting();
        record.hasScreenRecording = true;
        m_managed->objects.insert(
            QStringLiteral("meetings/%1/screen.mp4").arg(record.id.toString(QUuid::WithoutBraces).toLower()),
            m_recordingBytes);
        m_managed->fileChunkSize = int(m_recordingBytes.size() / 8);
        m_managed->fileChunkIntervalMs = 150;
        m_services->cloudStorage().saveLocalMeeting(record);
        controller.list()->select(record.id.toString(QUuid::WithoutBraces));
        QList<double> seen;
        connect(controller.detail(), &MeetingDetailController::mediaProgressChanged, this, [&] {
            if (controller.detail()->loadingMedia())
                seen.append(controller.detail()->mediaProgress());
        });
        controller.detail()->playMedia(MeetingMediaKind::screen);
        QCOMPARE(controller.detail()->loadingMediaLabel(), QStringLiteral("Loading\u2026"));
        QTRY_VERIFY_WITH_TIMEOUT(
            controller.detail()->mediaProgress() > 0 && controller.detail()->mediaProgress() < 1, 30000);
        QCOMPARE(controller.detail()->loadingMediaLabel(),
                 QStringLiteral("Loading\u2026 %1%").arg(qFloor(controller.detail()->mediaProgress() * 100)));
        QTRY_VERIFY_WITH_TIMEOUT(!controller.detail()->loadingMedia(), 60000);
        QCOMPARE(controller.detail()->mediaError(), std::nullopt);
        QCOMPARE(controller.detail()->playerKind(),
                 std::optional<MeetingMediaKind>(MeetingMediaKind::screen));
        QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size())));
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(controller.detail()->mediaProgress(), -1.0);
    }

    // Selecting another meeting while a link loads drops its answer; a
    // recording the storage does not have shows the reason and leaves the
    // buttons usable.
    void failedAndSupersededPlayback() {
        LibraryController& controller = makeController();
        MeetingRecord first = meeting();
        first.hasScreenRecording = true;
        MeetingRecord second = meeting();
        second.startedAt = second.startedAt.addDays(-1);
        m_services->cloudStorage().saveLocalMeeting(first);
        m_services->cloudStorage().saveLocalMeeting(second);
        controller.list()->select(first.id.toString(QUuid::WithoutBraces));
        controller.detail()->playMedia(MeetingMediaKind::screen);
        controller.list()->select(second.id.toString(QUuid::WithoutBraces));
        QCOMPARE(controller.detail()->loadingMedia(), std::nullopt);
        controller.detail()->playMedia(MeetingMediaKind::audio);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.detail()->loadingMedia(), 30000);
        QCOMPARE(controller.detail()->mediaError(),
                 std::optional<QString>("This meeting has no voice recording."));
        QCOMPARE(controller.detail()->playerKind(), std::nullopt);
        QTest::qWait(300);
        QVERIFY(!controller.detail()->player()->hasSource());
        QCOMPARE(controller.detail()->meeting()->title(), QStringLiteral("Played call"));
        QCOMPARE(controller.detail()->meeting()->banners().last().toMap().value("symbol").toString(),
                 QStringLiteral("play.slash.fill"));
    }

    // The local copy is fetched with the certificate checked, redirects left
    // alone, and nothing left behind when it fails.
    void cacheRefusesWhatItCannotTrust_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not found") << "/missing.mp4" << true << "Request failed (404)";
        QTest::newRow("redirect") << "/moved.mp4" << true << "Request failed (302)";
        QTest::newRow("untrusted certificate") << "/ok.mp4" << false << "";
    }
    void cacheRefusesWhatItCannotTrust() {
        QFETCH(QString, route);
        QFETCH(bool, trusted);
        QFETCH(QString, expected);
        TestHttpServer server(TestHttpServer::Mode::tls);
        QVERIFY(server.listen());
        server.route("GET", "/ok.mp4",
                     [](const RecordedRequest&) { return TestReply::text(200, "bytes", "video/mp4"); });
        server.route("GET", "/moved.mp4", [&server](const RecordedRequest&) {
            TestReply reply = TestReply::text(302, QByteArray());
            reply.headers.append({"Location", server.baseUrl().toString().toUtf8() + "/ok.mp4"});
            return reply;
        });
        server.route("GET", "/missing.mp4",
                     [](const RecordedRequest&) { return TestReply::text(404, "gone"); });
        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        if (!trusted) {
            QSslConfiguration system = saved;
            system.setCaCertificates(QSslConfiguration::systemCaCertificates());
            QSslConfiguration::setDefaultConfiguration(system);
        }
        HttpClient http;
        const QString folder = path(QStringLiteral("copies"));
        PlaybackCache cache(http, folder);
        QUrl url = server.baseUrl();
        url.setPath(route);
        const QString failure = taskFailureText(cache.localFile(url, QStringLiteral("copy.mp4")));
        QSslConfiguration::setDefaultConfiguration(saved);
        QVERIFY2(!failure.isEmpty(), "the fetch must fail");
        if (!expected.isEmpty())
            QVERIFY2(failure.startsWith(expected), qPrintable(failure));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
        // Neither the redirect nor an untrusted server got the file asked for.
        QCOMPARE(server.requests("GET", "/ok.mp4").size(), 0);
    }

    // A recording reply whose framing is faulty or cut off on the way is a
    // failed fetch, never a shorter copy kept and played as the whole.
    void cacheRefusesCutOffReplies_data() {
        QTest::addColumn<QByteArray>("reply"); // what follows the status line
        QTest::addColumn<QByteArray>("kept");  // empty: the fetch fails
        const QByteArray chunked = "Content-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n\r\n";
        QTest::newRow("whole") << chunked + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n" << QByteArray("abcde");
        QTest::newRow("bad chunk size") << chunked + "3x\r\nabc\r\n0\r\n\r\n" << QByteArray();
        QTest::newRow("chunk without its line end") << chunked + "3\r\nabc0\r\n\r\n" << QByteArray();
        QTest::newRow("short chunk, then closed") << chunked + "a\r\nabc" << QByteArray();
        QTest::newRow("closed before the last chunk") << chunked + "3\r\nabc\r\n" << QByteArray();
        QTest::newRow("short length, then closed")
            << QByteArray("Content-Length: 10\r\n\r\nabc") << QByteArray();
    }
    void cacheRefusesCutOffReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, kept);
        RawReplyServer server("HTTP/1.1 200 OK\r\n" + reply);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        HttpClient http;
        const QString folder = path(QStringLiteral("copies"));
        PlaybackCache cache(http, folder);
        const QUrl url = server.url(QStringLiteral("/recording.mp4"));
        if (!kept.isEmpty()) {
            const QString copy = waitForTask(cache.localFile(url, QStringLiteral("copy.mp4")));
            QFile file(copy);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), kept);
            return;
        }
        const QString failure = taskFailureText(cache.localFile(url, QStringLiteral("copy.mp4")));
        QVERIFY2(!failure.isEmpty(), "the fetch must fail");
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

static int runLibraryPlayback(int argc, char** argv) {
    const int status = [&] {
        // The window's tests draw it as the view suites do.
        ViewHarness::prepareEnvironment();
        QGuiApplication app(argc, argv);
        ViewHarness::prepareApplication();
        tst_LibraryPlayback test;
        QTEST_SET_MAIN_SOURCE_PATH
        return QTest::qExec(&test, argc, argv);
    }();
    // Playing started Qt's PulseAudio engine, whose exit-time teardown can abort.
    murlane::exitSkippingLibraryTeardown(status);
}
MURLANE_TEST_OWN_MAIN(runLibraryPlayback)
#include "tst_LibraryPlayback.moc"
