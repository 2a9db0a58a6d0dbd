// A call that the program never got to stop: the real program is killed
// outright while it records (before any part reached the bucket, with a part
// half full, during the stop), or records with the bucket out of reach; the
// next launch has to send what the disk kept, list the meeting, and finish it
// into a saved meeting when the user asks. The program runs on the test
// display with its own home folders and the user's own bucket (the S3 test
// server); what it shows is read through its accessibility tree.
//
// Reading the windows blocks the test's thread for a second or more at a
// time, so nothing the program waits on runs there: the doubles of
// transcription and notes serve from a thread of their own, the S3 test
// server and the moving picture it records are processes of their own.
#include "AssemblyAITestServer.h"
#include "ClosedPort.h"
#include "OnOwnThread.h"
#include "OpenAITestServer.h"
#include "ProgramWindows.h"
#include "RealProgram.h"
#include "S3TestServer.h"

#include "SuiteMain.h"
#include "WindowTitles.h"
#include "cloud/ownr2/R2ObjectKeys.h"
#include "ui/library/DurationText.h"
#include "upload/MediaStreamingTailReader.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <optional>

using namespace murlane;

namespace {

// What FFmpeg makes of a recording when it decodes every frame of it: where
// its last frame ends, in seconds, or nullopt (with the faults logged) when a
// stream has no frame or the demuxer or a decoder found a fault on the way.
// Not the container's duration: for a fragmented file whose sound begins
// later than its picture (a microphone that took a moment to start), FFmpeg
// adds that late start to the length a second time.
std::optional<double> decodedSeconds(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-show_entries"),
                 QStringLiteral("stream=nb_read_frames:packet=pts_time,duration_time"), QStringLiteral("-of"),
                 QStringLiteral("json"), path});
    if (!probe.waitForFinished(120000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return std::nullopt;
    const QByteArray faults = probe.readAllStandardError().trimmed();
    if (!faults.isEmpty()) {
        qWarning("FFmpeg: %s", faults.constData());
        return std::nullopt;
    }
    const QJsonObject found = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    const QJsonArray streams = found.value(QStringLiteral("streams")).toArray();
    if (streams.isEmpty())
        return std::nullopt;
    for (const QJsonValue& stream : streams) {
        if (stream.toObject().value(QStringLiteral("nb_read_frames")).toString().toInt() < 1)
            return std::nullopt;
    }
    double end = 0;
    for (const QJsonValue& packet : found.value(QStringLiteral("packets")).toArray()) {
        const QJsonObject entry = packet.toObject();
        end = std::max(end, entry.value(QStringLiteral("pts_time")).toString().toDouble() +
                                entry.value(QStringLiteral("duration_time")).toString().toDouble());
    }
    return end;
}

} // namespace

class TestSalvageJourney : public QObject {
    Q_OBJECT

    S3TestServer m_s3;
    std::unique_ptr<OnOwnThread<AssemblyAITestServer>> m_assemblyAI;
    std::unique_ptr<OnOwnThread<OpenAITestServer>> m_openAI;
    realprogram::ProgramWindows m_windows;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_program;
    std::unique_ptr<QProcess> m_picture;
    QByteArray m_output;
    // How long the picture and the sound of the last finished meeting play.
    double m_playedPicture = 0;
    double m_playedSound = 0;

    QString configFolder() const { return m_home->filePath(QStringLiteral("config/Murlane")); }
    QString supportFolder() const { return m_home->filePath(QStringLiteral("data/Murlane")); }
    QString tailFolder() const { return supportFolder() + QStringLiteral("/active-media-tails"); }

    QProcessEnvironment environment(int s3Port) const {
        return realprogram::journeyEnvironment(
            *m_home, m_assemblyAI->run([](AssemblyAITestServer& server) { return server.baseUrl(); }),
            m_openAI->run([](OpenAITestServer& server) { return server.baseUrl(); }), s3Port);
    }

    // With a port nothing listens on, the program's bucket is out of reach.
    bool startProgram(int s3Port = 0) {
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(environment(s3Port ? s3Port : m_s3.port()));
        m_program->setProcessChannelMode(QProcess::MergedChannels);
        m_windows.setProcess(m_program.get());
        m_program->start(QStringLiteral(MURLANE_PROGRAM));
        if (!m_program->waitForStarted(10000))
            return false;
        return realprogram::waitUntilReady(*m_program, m_output);
    }

    void killProgram() {
        QVERIFY(::kill(pid_t(m_program->processId()), SIGKILL) == 0);
        QVERIFY(m_program->waitForFinished(30000));
        m_output += m_program->readAll();
    }

    // Noise that changes eight times a second over much of the display, as
    // the shared screen of a lively call does: the recorder's picture then
    // fills an upload part of 5 MiB within a minute or so (never within five
    // seconds: the encoder gives out at most 3 Mbit/s), where a still
    // desktop would take many minutes. Drawn by ffplay, so it keeps moving however
    // long the test's thread waits on the program.
    bool showMovingPicture() {
        m_picture = std::make_unique<QProcess>();
        m_picture->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_picture->start(QStringLiteral("ffplay"),
                         {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostats"),
                          QStringLiteral("-an"), QStringLiteral("-noborder"), QStringLiteral("-window_title"),
                          QStringLiteral("moving picture"), QStringLiteral("-left"), QStringLiteral("0"),
                          QStringLiteral("-top"), QStringLiteral("0"), QStringLiteral("-x"),
                          QStringLiteral("1280"), QStringLiteral("-y"), QStringLiteral("720"),
                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("color=c=gray:s=480x270:r=8,noise=alls=100:allf=t+u")});
        return m_picture->waitForStarted(10000) &&
               QTest::qWaitFor(
                   [] {
                       return realprogram::runTool(QStringLiteral("xdotool"),
                                                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                    QStringLiteral("--name"),
                                                    QStringLiteral("^moving picture$")});
                   },
                   30000);
    }

    void stopMovingPicture() {
        if (m_picture && m_picture->state() != QProcess::NotRunning) {
            m_picture->kill();
            m_picture->waitForFinished(10000);
        }
        m_picture.reset();
    }

    // The meeting files on this computer, each as it is stored.
    QList<QJsonObject> storedMeetings() const {
        QList<QJsonObject> meetings;
        const QDir folder(supportFolder() + QStringLiteral("/Meetings"));
        for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                meetings.append(QJsonDocument::fromJson(file.readAll()).object());
        }
        return meetings;
    }

    QString storedField(const QString& field) const {
        const QList<QJsonObject> meetings = storedMeetings();
        return meetings.size() == 1 ? meetings.constFirst().value(field).toString() : QString();
    }

    // Whatever the program's own journal and copies say, read as a next
    // launch would; nothing while a write is under way.
    QList<ActiveMediaUploadJournalEntry> journalRows() const {
        const QString path = supportFolder() + QLatin1Char('/') +
                             QFileInfo(MediaStreamingUploadJournal::defaultFilePath()).fileName();
        try {
            return MediaStreamingUploadJournal(path, QUuid::createUuid()).load();
        } catch (...) {
            return {};
        }
    }

    // The bytes of a stream the bucket acknowledged, as the journal holds them.
    qint64 acknowledgedBytes(const QList<ActiveMediaUploadJournalEntry>& rows, MeetingMediaKind kind) const {
        qint64 bytes = 0;
        for (const ActiveMediaUploadJournalEntry& row : rows) {
            if (row.kind != rawValue(kind))
                continue;
            for (const MediaUploadedPart& part : row.salvageableParts())
                bytes += part.size;
        }
        return bytes;
    }
    qint64 acknowledgedScreenBytes() const {
        return acknowledgedBytes(journalRows(), MeetingMediaKind::screen);
    }

    // What the copies on disk take, and how much of it the bucket does not
    // hold yet (each stream's whole segments beyond its acknowledged parts).
    struct DiskUse {
        qint64 used = 0;
        qint64 unsent = 0;
        qint64 partSize = 0;
    };
    DiskUse diskUse() const {
        DiskUse use;
        const QDir folder(tailFolder());
        for (const QFileInfo& file : folder.entryInfoList(QDir::Files))
            use.used += file.size();
        const QList<ActiveMediaUploadJournalEntry> rows = journalRows();
        for (const MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            if (const std::optional<MediaStreamingTailReader::Stored> copy = copyOf(kind)) {
                use.unsent += std::max<qint64>(0, copy->end - acknowledgedBytes(rows, kind));
                use.partSize = copy->partSize;
            }
        }
        return use;
    }

    // The recording's copy on disk of one stream: where its last whole segment ends.
    std::optional<MediaStreamingTailReader::Stored> copyOf(MeetingMediaKind kind) const {
        for (const auto& [meetingID, stream] : MediaStreamingTailReader::listed(tailFolder())) {
            if (stream == kind)
                return MediaStreamingTailReader::stored(tailFolder(), meetingID, kind);
        }
        return std::nullopt;
    }

    // Seconds of the call that both streams hold on disk, whole.
    double secondsOnDisk() const {
        const std::optional<MediaStreamingTailReader::Stored> screen = copyOf(MeetingMediaKind::screen);
        const std::optional<MediaStreamingTailReader::Stored> audio = copyOf(MeetingMediaKind::audio);
        if (!screen || !audio)
            return 0;
        return std::min(screen->endSeconds, audio->endSeconds);
    }

    // Reads the program's output as it comes and notes when its capture began.
    bool waitForCaptureStart(QElapsedTimer& sinceStart) {
        const bool started = QTest::qWaitFor(
            [&] {
                m_output += m_program->readAll();
                return m_output.contains("Recording started");
            },
            120000);
        if (started)
            sinceStart.start();
        return started;
    }

    // The start of the call as the record kept while it records says: when capture began.
    QString recordedStart() const {
        const QList<QJsonObject> recorded = storedMeetings();
        return recorded.size() == 1 ? recorded.constFirst().value(QStringLiteral("startedAt")).toString()
                                    : QString();
    }

    // The next launch lists the call as interrupted; "Retry processing"
    // finishes it into a saved meeting that keeps the call's start, whose
    // manifest holds the same times, and whose picture and sound both decode
    // clean, as long as the record says. Returns its length.
    qint64 finishByRetry(const QString& startedAt) {
        qint64 seconds = -1;
        [&] {
            QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Meetings")),
                     qPrintable(m_windows.texts(controlWindowTitle)));
            QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Past")),
                     qPrintable(m_windows.texts(libraryWindowTitle)));
            QVERIFY2(
                !m_windows.waitForText(libraryWindowTitle, QStringLiteral("The recording was interrupted"))
                     .isEmpty(),
                qPrintable(m_windows.texts(libraryWindowTitle)));
            QCOMPARE(storedField(QStringLiteral("saveStatus")), QStringLiteral("failed"));
            // What the disk held went to the bucket: nothing is left behind.
            QTRY_VERIFY_WITH_TIMEOUT(journalRows().isEmpty(), 60000);
            QVERIFY(!QDir(tailFolder()).exists());

            QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Retry processing")),
                     qPrintable(m_windows.texts(libraryWindowTitle)));
            QTRY_COMPARE_WITH_TIMEOUT(storedField(QStringLiteral("saveStatus")), QStringLiteral("saved"),
                                      120000);
            const QJsonObject saved = storedMeetings().constFirst();
            const qint64 length = saved.value(QStringLiteral("durationSeconds")).toInteger();
            QCOMPARE(QDateTime::fromString(saved.value(QStringLiteral("startedAt")).toString(), Qt::ISODate)
                         .secsTo(QDateTime::fromString(saved.value(QStringLiteral("endedAt")).toString(),
                                                       Qt::ISODate)),
                     length);
            QCOMPARE(saved.value(QStringLiteral("startedAt")).toString(), startedAt);
            // The open meeting shows its notes' title and that length without another click.
            QVERIFY2(!m_windows.waitForText(libraryWindowTitle, QStringLiteral("Pricing sync")).isEmpty(),
                     qPrintable(m_windows.texts(libraryWindowTitle)));
            QVERIFY2(!m_windows
                          .waitForText(libraryWindowTitle, durationText(length), 30000,
                                       realprogram::ProgramWindows::Match::whole)
                          .isEmpty(),
                     qPrintable(m_windows.texts(libraryWindowTitle)));

            // The bucket's manifest holds the same times.
            const QUuid id(saved.value(QStringLiteral("id")).toString());
            bool manifestRead = false;
            const QJsonObject payload =
                QJsonDocument::fromJson(m_s3.readWithRclone(R2ObjectKeys::manifest(id), &manifestRead))
                    .object()
                    .value(QStringLiteral("payload"))
                    .toObject();
            QVERIFY(manifestRead);
            QCOMPARE(payload.value(QStringLiteral("startedAt")).toString(), startedAt);
            QCOMPARE(payload.value(QStringLiteral("endedAt")).toString(),
                     saved.value(QStringLiteral("endedAt")).toString());
            QCOMPARE(payload.value(QStringLiteral("durationSeconds")).toInteger(), length);

            // The picture and the sound in the bucket decode whole, as long as the record says.
            for (const MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
                bool read = false;
                const QByteArray bytes = m_s3.readWithRclone(R2ObjectKeys::media(id, kind), &read);
                QVERIFY(read && !bytes.isEmpty());
                QFile copy(m_home->filePath(rawValue(kind) + QStringLiteral(".mp4")));
                QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(bytes) == bytes.size());
                copy.close();
                const std::optional<double> played = decodedSeconds(copy.fileName());
                QVERIFY2(played.has_value(), qPrintable(rawValue(kind)));
                (kind == MeetingMediaKind::screen ? m_playedPicture : m_playedSound) = *played;
                QVERIFY2(qAbs(*played - double(length)) < 1.0,
                         qPrintable(QStringLiteral("%1: %2 s decoded, %3 s stored")
                                        .arg(rawValue(kind))
                                        .arg(*played)
                                        .arg(length)));
            }
            seconds = length;
        }();
        return seconds;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText()));
        QVERIFY2(m_windows.connect(), qPrintable(m_windows.errorText()));
    }

    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        m_output.clear();
        m_playedPicture = m_playedSound = 0;
        m_s3.reset();
        m_assemblyAI =
            std::make_unique<OnOwnThread<AssemblyAITestServer>>(QStringLiteral("test-assemblyai-key"));
        m_openAI = std::make_unique<OnOwnThread<OpenAITestServer>>(QStringLiteral("test-openai-key"));
        QVERIFY(m_assemblyAI->run([](AssemblyAITestServer& server) { return server.listen(); }));
        QVERIFY(m_openAI->run([](OpenAITestServer& server) { return server.listen(); }));
        realprogram::FinishedSetup setup;
        setup.recordingsFolder = m_home->filePath(QStringLiteral("recordings"));
        QVERIFY(realprogram::storeFinishedSetup(configFolder(), setup));
    }

    void cleanup() {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(10000);
        }
        stopMovingPicture();
        if (m_program)
            m_output += m_program->readAll();
        if (QTest::currentTestFailed())
            qWarning("program output:\n%s", m_output.constData());
        m_program.reset();
        m_assemblyAI.reset();
        m_openAI.reset();
    }

    void killedRecordingIsFinishedByRetry_data() {
        QTest::addColumn<QString>("killAt");
        // Five seconds in: no part of 5 MiB can be full yet, so the bucket
        // holds nothing and the copy on disk is all there is.
        QTest::newRow("at five seconds") << QStringLiteral("five seconds");
        // A part is in the bucket and the next one half full on disk.
        QTest::newRow("with a part half full") << QStringLiteral("half part");
        // The user stopped the call and its upload is being completed.
        QTest::newRow("during the stop") << QStringLiteral("stop");
    }

    // The program killed outright while it records a lively screen: the next
    // launch sends what the disk kept, lists the call with the interruption
    // message, and "Retry processing" finishes it into a saved meeting that
    // lost at most the segment being written of what was recorded.
    void killedRecordingIsFinishedByRetry() {
        QFETCH(QString, killAt);
        const double segment = 8.0;
        if (killAt == QLatin1String("stop"))
            m_s3.addFault(QStringLiteral("complete"), QJsonObject{{QStringLiteral("stall"), true}});
        QVERIFY(showMovingPicture());
        QVERIFY(startProgram());
        // The bucket takes its time to open the upload: the call starts when
        // capture begins after that, not when the start was pressed.
        const double openingSeconds = 1.5;
        m_s3.addFault(QStringLiteral("create"), QJsonObject{{"delaySeconds", openingSeconds}});
        QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Start Recording")),
                 qPrintable(m_windows.texts(controlWindowTitle)));
        QElapsedTimer recording;
        QVERIFY2(waitForCaptureStart(recording), m_output.constData());
        // The windows are not read meanwhile: the program records undisturbed.
        double recordedSeconds = 0;
        if (killAt == QLatin1String("five seconds")) {
            QVERIFY(QTest::qWaitFor([&] { return recording.elapsed() >= 5000; }, 60000));
        } else if (killAt == QLatin1String("half part")) {
            // Meanwhile the disk holds the unsent end of the call, and about a part more at the most.
            DiskUse most;
            qint64 beyondUnsent = 0;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const DiskUse use = diskUse();
                             most.used = std::max(most.used, use.used);
                             beyondUnsent = std::max(beyondUnsent, use.used - use.unsent);
                             most.partSize = std::max(most.partSize, use.partSize);
                             const qint64 acknowledged = acknowledgedScreenBytes();
                             const std::optional<MediaStreamingTailReader::Stored> screen =
                                 copyOf(MeetingMediaKind::screen);
                             return acknowledged > 0 && screen &&
                                    screen->end - acknowledged > screen->partSize / 2;
                         },
                         300000),
                     qPrintable(QJsonDocument(m_s3.requests()).toJson()));
            qInfo("Disk: %lld bytes at the most, %lld beyond the unsent end of the call", most.used,
                  beyondUnsent);
            // The segment being written and the index come on top of a part.
            QVERIFY2(beyondUnsent <= most.partSize + 1048576,
                     qPrintable(QStringLiteral("%1 bytes on disk beyond the unsent end").arg(beyondUnsent)));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return secondsOnDisk() >= 10; }, 120000));
            QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Stop Recording")),
                     qPrintable(m_windows.texts(controlWindowTitle)));
            // The stop sent every part and asks the bucket to complete the upload.
            auto completing = [this] {
                const QJsonArray requests = m_s3.requests(QStringLiteral("complete"));
                return std::any_of(requests.begin(), requests.end(), [](const QJsonValue& request) {
                    return request.toObject().value(QStringLiteral("stalled")).toBool();
                });
            };
            QVERIFY(QTest::qWaitFor(completing, 120000));
            recordedSeconds =
                double(storedMeetings().constFirst().value(QStringLiteral("durationSeconds")).toInteger());
        }
        const QString startedAt = recordedStart();
        killProgram();
        if (recordedSeconds == 0)
            recordedSeconds = double(recording.elapsed()) / 1000.0;
        const QJsonArray begins = m_s3.requests(QStringLiteral("create"));
        QVERIFY(!begins.isEmpty());
        const QDateTime opened = QDateTime::fromSecsSinceEpoch(
            qint64(begins.first().toObject().value(QStringLiteral("at")).toDouble() + openingSeconds),
            Qt::UTC);
        QVERIFY2(QDateTime::fromString(startedAt, Qt::ISODate) >= opened,
                 qPrintable(startedAt + QStringLiteral(" before the upload opened at ") +
                            opened.toString(Qt::ISODate)));
        const double onDisk = secondsOnDisk();
        if (killAt == QLatin1String("five seconds")) {
            // Provably before any part: the bucket was never sent one.
            QCOMPARE(m_s3.requests(QStringLiteral("part")).size(), 0);
            QVERIFY(onDisk > 0);
        }
        stopMovingPicture();

        QVERIFY(startProgram());
        const qint64 kept = finishByRetry(startedAt);
        QVERIFY(!QTest::currentTestFailed());
        qInfo("Killed %s: %.1f s recorded, %.1f s on disk, %lld s kept; picture plays %.2f s, sound %.2f s: "
              "%.1f s lost",
              qPrintable(killAt), recordedSeconds, onDisk, kept, m_playedPicture, m_playedSound,
              recordedSeconds - std::min(m_playedPicture, m_playedSound));
        // All that was on disk was kept, and at most the segment being written was lost.
        QVERIFY2(qAbs(double(kept) - onDisk) <= 1.0,
                 qPrintable(QStringLiteral("%1 s kept, %2 s on disk").arg(kept).arg(onDisk)));
        QVERIFY2(double(kept) >= recordedSeconds - segment && double(kept) <= recordedSeconds + 1,
                 qPrintable(QStringLiteral("%1 s kept of %2 s recorded").arg(kept).arg(recordedSeconds)));
    }

    // A call killed with the bucket out of reach, whose copy on disk was
    // then cut short: the next launch keeps what checks out, and the library
    // says what the damage cost, before the retry and after it.
    void aDamagedCopyIsNamedBeforeAndAfterTheRetry() {
        QVERIFY(showMovingPicture());
        QVERIFY(startProgram(closedLoopbackPort()));
        QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Start Recording")),
                 qPrintable(m_windows.texts(controlWindowTitle)));
        QElapsedTimer recording;
        QVERIFY2(waitForCaptureStart(recording), m_output.constData());
        QVERIFY(QTest::qWaitFor([&] { return secondsOnDisk() >= 12; }, 120000));
        const QString startedAt = recordedStart();
        killProgram();
        stopMovingPicture();

        // The screen's last part file loses its last third: what the index
        // names past the cut is gone.
        const std::optional<MediaStreamingTailReader::Stored> screen = copyOf(MeetingMediaKind::screen);
        QVERIFY(screen && screen->holdsMedia());
        const QDir folder(tailFolder());
        const QStringList parts =
            folder.entryList({QStringLiteral("*-screen-*.part")}, QDir::Files, QDir::Name);
        QVERIFY(!parts.isEmpty());
        QString last = parts.first();
        for (const QString& name : parts) {
            if (name.section(QLatin1Char('-'), -1).chopped(5).toInt() >
                last.section(QLatin1Char('-'), -1).chopped(5).toInt())
                last = name;
        }
        const qint64 size = QFileInfo(folder.filePath(last)).size();
        QVERIFY(QFile::resize(folder.filePath(last), size - size / 3));

        QVERIFY(startProgram());
        QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Meetings")),
                 qPrintable(m_windows.texts(controlWindowTitle)));
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Past")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        const QString damaged = QStringLiteral("The copy on this computer was damaged, so the last ");
        QVERIFY2(!m_windows.waitForText(libraryWindowTitle, damaged, 120000).isEmpty(),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        const QString loss = storedField(QStringLiteral("recordingLoss"));
        QVERIFY2(loss.startsWith(damaged) &&
                     loss.endsWith(QStringLiteral("of the screen recording could not be kept.")),
                 qPrintable(loss));
        // It names how long the cut took, in seconds of the recording.
        const double named =
            loss.section(QStringLiteral("the last "), 1).section(QLatin1Char(' '), 0, 0).toDouble();
        QVERIFY2(named > 0 && named < screen->endSeconds, qPrintable(loss));

        // A successful retry finishes the meeting; what the crash cost stays said.
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Retry processing")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QTRY_COMPARE_WITH_TIMEOUT(storedField(QStringLiteral("saveStatus")), QStringLiteral("saved"), 120000);
        QCOMPARE(storedField(QStringLiteral("recordingLoss")), loss);
        QCOMPARE(storedField(QStringLiteral("errorMessage")), QString());
        QVERIFY2(!m_windows.waitForText(libraryWindowTitle, loss).isEmpty(),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QCOMPARE(storedMeetings().constFirst().value(QStringLiteral("startedAt")).toString(), startedAt);
        qInfo("A damaged copy: %s", qPrintable(loss));
    }

    // A call recorded while the bucket cannot be reached is kept whole on
    // this computer, and says so; the next launch, with the bucket back,
    // sends it, and "Retry processing" finishes it.
    void aRecordingWithoutTheCloudIsSentAtTheNextLaunch() {
        QVERIFY(showMovingPicture());
        QVERIFY(startProgram(closedLoopbackPort()));
        QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Start Recording")),
                 qPrintable(m_windows.texts(controlWindowTitle)));
        QElapsedTimer recording;
        QVERIFY2(waitForCaptureStart(recording), m_output.constData());
        // The panel tells where the call goes.
        QVERIFY2(
            !m_windows.waitForText(controlWindowTitle, QStringLiteral("kept on this computer")).isEmpty(),
            qPrintable(m_windows.texts(controlWindowTitle)));
        QVERIFY(QTest::qWaitFor([&] { return secondsOnDisk() >= 10; }, 120000));
        QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Stop Recording")),
                 qPrintable(m_windows.texts(controlWindowTitle)));
        QTRY_VERIFY_WITH_TIMEOUT(
            storedField(QStringLiteral("errorMessage")).contains(QStringLiteral("kept on this computer")),
            120000);
        QCOMPARE(storedField(QStringLiteral("saveStatus")), QStringLiteral("failed"));
        const double recordedSeconds =
            double(storedMeetings().constFirst().value(QStringLiteral("durationSeconds")).toInteger());
        const double onDisk = secondsOnDisk();
        const qint64 diskBytes = diskUse().used;
        QVERIFY(m_s3.requests().isEmpty());
        const QString startedAt = recordedStart();
        stopMovingPicture();
        killProgram();

        QVERIFY(startProgram());
        const qint64 kept = finishByRetry(startedAt);
        QVERIFY(!QTest::currentTestFailed());
        qInfo(
            "Recorded without the cloud: %.1f s recorded, %.1f s on disk in %lld bytes, %lld s kept; picture "
            "plays %.2f s, sound %.2f s",
            recordedSeconds, onDisk, diskBytes, kept, m_playedPicture, m_playedSound);
        QVERIFY2(qAbs(double(kept) - recordedSeconds) <= 1.0,
                 qPrintable(QStringLiteral("%1 s kept of %2 s recorded").arg(kept).arg(recordedSeconds)));
    }
};

MURLANE_TEST_MAIN(TestSalvageJourney)
#include "tst_SalvageJourney.moc"
