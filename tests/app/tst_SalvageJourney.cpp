// A call that the program never got to stop: the real program is killed
// outright while it records, and the next launch has to list what the bucket
// kept and finish it into a saved meeting when the user asks. The program
// runs on the test display with its own home folders and the user's own
// bucket (the S3 test server); what it shows is read through its
// accessibility tree.
//
// Reading the windows blocks the test's thread for a second or more at a
// time, so nothing the program waits on runs there: the doubles of
// transcription and notes serve from a thread of their own, the S3 test
// server and the moving picture it records are processes of their own.
#include "AssemblyAITestServer.h"
#include "OnOwnThread.h"
#include "OpenAITestServer.h"
#include "ProgramWindows.h"
#include "RealProgram.h"
#include "S3TestServer.h"

#include "SuiteMain.h"
#include "WindowTitles.h"
#include "cloud/ownr2/R2ObjectKeys.h"
#include "ui/library/DurationText.h"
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

    QString configFolder() const { return m_home->filePath(QStringLiteral("config/Murlane")); }
    QString supportFolder() const { return m_home->filePath(QStringLiteral("data/Murlane")); }

    QProcessEnvironment environment() const {
        return realprogram::journeyEnvironment(
            *m_home, m_assemblyAI->run([](AssemblyAITestServer& server) { return server.baseUrl(); }),
            m_openAI->run([](OpenAITestServer& server) { return server.baseUrl(); }), m_s3.port());
    }

    bool startProgram() {
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(environment());
        m_program->setProcessChannelMode(QProcess::MergedChannels);
        m_windows.setProcess(m_program.get());
        m_program->start(QStringLiteral(MURLANE_PROGRAM));
        if (!m_program->waitForStarted(10000))
            return false;
        return realprogram::waitUntilReady(*m_program, m_output);
    }

    // Noise that changes a few times a second over much of the display, as
    // the shared screen of a lively call does: the recorder's picture then
    // fills an upload part of 5 MiB within seconds, where a still desktop
    // would take many minutes. Drawn by ffplay, so it keeps moving however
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
                          QStringLiteral("color=c=gray:s=480x270:r=4,noise=alls=100:allf=t+u")});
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

    QString storedSaveStatus() const {
        const QList<QJsonObject> meetings = storedMeetings();
        return meetings.size() == 1 ? meetings.constFirst().value(QStringLiteral("saveStatus")).toString()
                                    : QString();
    }

    // The seconds of picture that the program's upload journal holds
    // receipts of acknowledged parts for: what a salvage can keep after a
    // crash. A part the bucket holds counts only once its receipt is there.
    double journaledScreenSeconds() const {
        const QString path = supportFolder() + QLatin1Char('/') +
                             QFileInfo(MediaStreamingUploadJournal::defaultFilePath()).fileName();
        double seconds = 0;
        try {
            for (const ActiveMediaUploadJournalEntry& entry :
                 MediaStreamingUploadJournal(path, QUuid::createUuid()).load()) {
                const std::optional<MediaMultipartUpload> upload = entry.upload();
                if (!upload || upload->kind != MeetingMediaKind::screen)
                    continue;
                for (const MediaUploadedPart& part : entry.salvageableParts())
                    seconds = std::max(seconds, part.fragmentEndSeconds);
            }
        } catch (...) {
            // Not readable at this moment; asked again.
        }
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
        m_s3.reset();
        m_assemblyAI =
            std::make_unique<OnOwnThread<AssemblyAITestServer>>(QStringLiteral("test-assemblyai-key"));
        m_openAI = std::make_unique<OnOwnThread<OpenAITestServer>>(QStringLiteral("test-openai-key"));
        QVERIFY(m_assemblyAI->run([](AssemblyAITestServer& server) { return server.listen(); }));
        QVERIFY(m_openAI->run([](OpenAITestServer& server) { return server.listen(); }));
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

    // The program killed outright while it records a lively screen: the next
    // launch lists the call with the interruption message, and "Retry
    // processing" finishes it into a saved meeting whose length is that of
    // the recording kept in the bucket, which decodes from start to end.
    void killedRecordingIsFinishedByRetry() {
        realprogram::FinishedSetup setup;
        setup.recordingsFolder = m_home->filePath(QStringLiteral("recordings"));
        QVERIFY(realprogram::storeFinishedSetup(configFolder(), setup));
        QVERIFY(showMovingPicture());
        QVERIFY(startProgram());
        // The bucket takes its time to open the upload: the call starts when
        // capture begins after that, not when the start was pressed.
        const double openingSeconds = 1.5;
        m_s3.addFault(QStringLiteral("create"), QJsonObject{{"delaySeconds", openingSeconds}});
        QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Start Recording")),
                 qPrintable(m_windows.texts(controlWindowTitle)));
        QElapsedTimer recording;
        recording.start();
        // The bucket acknowledged a first part of the picture with at least
        // one whole segment in it, and the program noted so. The windows are
        // not read meanwhile: the program records undisturbed.
        double journaledSeconds = 0;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         journaledSeconds = journaledScreenSeconds();
                         return journaledSeconds > 0;
                     },
                     120000),
                 qPrintable(QJsonDocument(m_s3.requests()).toJson()));
        // The record kept while the call records starts when capture began.
        const QList<QJsonObject> recorded = storedMeetings();
        QCOMPARE(recorded.size(), 1);
        const QString startedAt = recorded.constFirst().value(QStringLiteral("startedAt")).toString();
        QVERIFY(::kill(pid_t(m_program->processId()), SIGKILL) == 0);
        QVERIFY(m_program->waitForFinished(30000));
        const double recordedSeconds = double(recording.elapsed()) / 1000.0;
        m_output += m_program->readAll();
        stopMovingPicture();

        QVERIFY(startProgram());
        QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Meetings")),
                 qPrintable(m_windows.texts(controlWindowTitle)));
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Past")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QVERIFY2(!m_windows.waitForText(libraryWindowTitle, QStringLiteral("The recording was interrupted"))
                      .isEmpty(),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QCOMPARE(storedSaveStatus(), QStringLiteral("failed"));

        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Retry processing")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QTRY_COMPARE_WITH_TIMEOUT(storedSaveStatus(), QStringLiteral("saved"), 120000);
        const QJsonObject saved = storedMeetings().constFirst();
        const qint64 seconds = saved.value(QStringLiteral("durationSeconds")).toInteger();
        // Every whole segment noted before the kill was kept, and no more than was recorded.
        QVERIFY2(seconds >= std::llround(journaledSeconds) && seconds <= recordedSeconds + 1,
                 qPrintable(QStringLiteral("%1 s kept of %2 s recorded, %3 s noted")
                                .arg(seconds)
                                .arg(recordedSeconds)
                                .arg(journaledSeconds)));
        QCOMPARE(QDateTime::fromString(saved.value(QStringLiteral("startedAt")).toString(), Qt::ISODate)
                     .secsTo(QDateTime::fromString(saved.value(QStringLiteral("endedAt")).toString(),
                                                   Qt::ISODate)),
                 seconds);
        QCOMPARE(saved.value(QStringLiteral("startedAt")).toString(), startedAt);
        const QJsonArray begins = m_s3.requests(QStringLiteral("create"));
        QVERIFY(!begins.isEmpty());
        const QDateTime opened = QDateTime::fromSecsSinceEpoch(
            qint64(begins.first().toObject().value(QStringLiteral("at")).toDouble() + openingSeconds),
            Qt::UTC);
        QVERIFY2(QDateTime::fromString(startedAt, Qt::ISODate) >= opened,
                 qPrintable(startedAt + QStringLiteral(" before the upload opened at ") +
                            opened.toString(Qt::ISODate)));
        // The open meeting shows its notes' title and that length without another click.
        QVERIFY2(!m_windows.waitForText(libraryWindowTitle, QStringLiteral("Pricing sync")).isEmpty(),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QVERIFY2(!m_windows
                      .waitForText(libraryWindowTitle, durationText(seconds), 30000,
                                   realprogram::ProgramWindows::Match::whole)
                      .isEmpty(),
                 qPrintable(m_windows.texts(libraryWindowTitle)));

        // The picture in the bucket decodes whole, as long as the record says.
        const QUuid id(saved.value(QStringLiteral("id")).toString());
        bool read = false;
        const QByteArray screen =
            m_s3.readWithRclone(R2ObjectKeys::media(id, MeetingMediaKind::screen), &read);
        QVERIFY(read && !screen.isEmpty());
        // The bucket's manifest holds the same times.
        const QJsonObject payload =
            QJsonDocument::fromJson(m_s3.readWithRclone(R2ObjectKeys::manifest(id), &read))
                .object()
                .value(QStringLiteral("payload"))
                .toObject();
        QVERIFY(read);
        QCOMPARE(payload.value(QStringLiteral("startedAt")).toString(), startedAt);
        QCOMPARE(payload.value(QStringLiteral("endedAt")).toString(),
                 saved.value(QStringLiteral("endedAt")).toString());
        QCOMPARE(payload.value(QStringLiteral("durationSeconds")).toInteger(), seconds);
        QFile copy(m_home->filePath(QStringLiteral("kept.mp4")));
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(screen) == screen.size());
        copy.close();
        const std::optional<double> played = decodedSeconds(copy.fileName());
        QVERIFY(played.has_value());
        QVERIFY2(qAbs(*played - double(seconds)) < 1.0,
                 qPrintable(QStringLiteral("%1 s decoded, %2 s stored").arg(*played).arg(seconds)));
    }
};

MURLANE_TEST_MAIN(TestSalvageJourney)
#include "tst_SalvageJourney.moc"
