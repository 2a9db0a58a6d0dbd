// Journeys through the real program with the user's own bucket (the S3 test
// server): what a person sees in the windows, read as a screen reader reads
// them, and what is left on disk and in the bucket afterwards. The program
// runs on the test display with its own home folders. Buttons are found by
// what they say in the accessibility tree and clicked where that tree says
// they are, as a person would: the tree's own press action does not reach
// the clicked() of Qt Quick's template buttons.
#include "AccessibleTree.h"
#include "AssemblyAITestServer.h"
#include "OpenAITestServer.h"
#include "RealProgram.h"
#include "S3TestServer.h"
#include "SampleMeeting.h"

#include "cloud/LocalMeetingsStore.h"
#include "cloud/MeetingFileCoder.h"
#include "cloud/OwnR2MeetingManifest.h"
#include "cloud/R2ObjectKeys.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

namespace {

const QString controlWindowTitle = QStringLiteral("Murlane");
const QString libraryWindowTitle = QStringLiteral("Murlane Meetings");
const QString settingsWindowTitle = QStringLiteral("Murlane Settings");

// Runs a command-line tool of the test environment to its end.
bool runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Every file under a folder, as paths relative to it.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    return files;
}

} // namespace

class TestJourneys : public QObject {
    Q_OBJECT

    S3TestServer m_s3;
    std::unique_ptr<AssemblyAITestServer> m_assemblyAI;
    std::unique_ptr<OpenAITestServer> m_openAI;
    AccessibleTree m_tree;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_program;
    QByteArray m_output;

    QString configFolder() const { return m_home->filePath(QStringLiteral("config/Murlane")); }
    QString supportFolder() const { return m_home->filePath(QStringLiteral("data/Murlane")); }
    QString cacheFolder() const { return m_home->filePath(QStringLiteral("cache/Murlane")); }
    QString recordingsFolder() const { return m_home->filePath(QStringLiteral("recordings")); }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = realprogram::environment(*m_home);
        for (const QString& entry : AccessibleTree::environment())
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        // Only loopback: the updates point at a port where nothing listens,
        // transcription and notes at their doubles.
        for (const char* name : {"MURLANE_TEST_UPDATE_FEED_URL", "MURLANE_TEST_RELEASE_API_URL"})
            environment.insert(QString::fromLatin1(name), QStringLiteral("https://127.0.0.1:9/"));
        environment.insert(QStringLiteral("MURLANE_TEST_ASSEMBLYAI_URL"), m_assemblyAI->baseUrl().toString());
        environment.insert(QStringLiteral("MURLANE_TEST_OPENAI_URL"), m_openAI->baseUrl().toString());
        environment.insert(QStringLiteral("MURLANE_TEST_CA_FILE"),
                           TestHttpServer::certificateFolder() + QStringLiteral("/ca.pem"));
        environment.insert(QStringLiteral("MURLANE_TEST_R2_ENDPOINT"),
                           QStringLiteral("http://127.0.0.1:%1").arg(m_s3.port()));
        return environment;
    }

    // A finished setup with the bucket's keys, or with another secret than
    // the bucket's.
    [[nodiscard]] bool
    completeSetup(const QString& secret = QString::fromLatin1(S3TestServer::secretAccessKey)) {
        realprogram::FinishedSetup setup;
        setup.r2Secret = secret;
        setup.recordingsFolder = recordingsFolder();
        return realprogram::storeFinishedSetup(configFolder(), setup);
    }

    bool startProgram() {
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(environment());
        m_program->setProcessChannelMode(QProcess::MergedChannels);
        m_program->start(QStringLiteral(MURLANE_PROGRAM));
        if (!m_program->waitForStarted(10000))
            return false;
        return realprogram::waitUntilReady(*m_program, m_output);
    }

    // Clicks the middle of a place on screen, with the window that shows it
    // brought to the top first: the test display has no window manager, so a
    // window opened later covers the ones before it.
    static bool click(const QString& windowTitle, const QRect& place, int button = 1) {
        if (place.isEmpty())
            return false;
        const QString exactTitle =
            QLatin1Char('^') + QRegularExpression::escape(windowTitle) + QLatin1Char('$');
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 exactTitle, QStringLiteral("windowraise"), QStringLiteral("%@")});
        const QPoint centre = place.center();
        return runTool(QStringLiteral("xdotool"),
                       {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                        QStringLiteral("click"), QString::number(button)});
    }

    std::optional<AccessibleTree::Node> window(const QString& title) {
        return m_tree.window(m_program->processId(), title);
    }

    // Waits for a window to offer a button with this label, and presses it.
    bool press(const QString& windowTitle, const QString& label) {
        return QTest::qWaitFor(
            [&] {
                const std::optional<AccessibleTree::Node> shown = window(windowTitle);
                if (!shown)
                    return false;
                const std::optional<AccessibleTree::Node> button = AccessibleTree::findButton(*shown, label);
                return button && click(windowTitle, m_tree.extents(*button));
            },
            60000);
    }

    // Waits until a window shows a text that contains `part`; that text, or empty.
    QString waitForText(const QString& windowTitle, const QString& part, int timeoutMs = 90000) {
        QString found;
        const bool appeared = QTest::qWaitFor(
            [&] {
                const std::optional<AccessibleTree::Node> shown = window(windowTitle);
                if (!shown)
                    return false;
                for (const QString& text : AccessibleTree::texts(*shown)) {
                    if (text.contains(part)) {
                        found = text;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return appeared ? found : QString();
    }

    QString windowTexts(const QString& windowTitle) {
        const std::optional<AccessibleTree::Node> shown = window(windowTitle);
        if (shown)
            return AccessibleTree::texts(*shown).join(QStringLiteral(" | "));
        QStringList titles;
        for (const AccessibleTree::Node& node : m_tree.windows(m_program->processId()))
            titles.append(node.name);
        return QStringLiteral("(no window \"%1\"; shown: %2)")
            .arg(windowTitle, titles.join(QStringLiteral(", ")));
    }

    // A fragmented MP4 of a few seconds of picture and tone, as the recorder writes them.
    static QByteArray makeRecording(const QString& path) {
        const bool made = runTool(QStringLiteral("ffmpeg"), {"-y",
                                                             "-loglevel",
                                                             "error",
                                                             "-f",
                                                             "lavfi",
                                                             "-i",
                                                             "testsrc=size=320x240:rate=25:duration=3",
                                                             "-f",
                                                             "lavfi",
                                                             "-i",
                                                             "sine=frequency=440:duration=3",
                                                             "-c:v",
                                                             "libx264",
                                                             "-g",
                                                             "25",
                                                             "-c:a",
                                                             "aac",
                                                             "-movflags",
                                                             "+frag_keyframe+empty_moov+default_base_moof",
                                                             "-shortest",
                                                             path});
        QFile file(path);
        return made && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Every object of the bucket under the meeting's folder.
    QStringList bucketObjects(const QUuid& id) {
        QStringList keys;
        const QJsonObject objects = m_s3.objects();
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            if (it.key().startsWith(R2ObjectKeys::meetingFolder(id)))
                keys.append(it.key());
        }
        return keys;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText()));
        QVERIFY2(m_tree.connect(), qPrintable(m_tree.errorText()));
    }

    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        m_output.clear();
        m_s3.reset();
        m_assemblyAI = std::make_unique<AssemblyAITestServer>(QStringLiteral("test-assemblyai-key"));
        m_openAI = std::make_unique<OpenAITestServer>(QStringLiteral("test-openai-key"));
        QVERIFY(m_assemblyAI->listen());
        QVERIFY(m_openAI->listen());
    }

    void cleanup() {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(10000);
        }
        if (QTest::currentTestFailed())
            qWarning("program output:\n%s", m_output.constData());
        m_program.reset();
    }

    // A secret that does not belong to the access key: the meetings window
    // and the R2 connection test both say which credential R2 refused and
    // where to fix it, instead of a web page to retry in vain. The start is
    // logged once.
    void wrongSecretNamesTheRefusedCredential() {
        QVERIFY(completeSetup(QStringLiteral("not-the-secret-that-goes-with-the-key")));
        QVERIFY(startProgram());

        QVERIFY2(press(controlWindowTitle, QStringLiteral("Meetings")),
                 qPrintable(windowTexts(controlWindowTitle)));
        // The stored meetings are on the Past tab.
        QVERIFY2(press(libraryWindowTitle, QStringLiteral("Past")),
                 qPrintable(windowTexts(libraryWindowTitle)));
        const QString library = waitForText(libraryWindowTitle, QStringLiteral("SignatureDoesNotMatch"));
        QVERIFY2(library.contains(QStringLiteral("R2 refused the secret access key")),
                 qPrintable(windowTexts(libraryWindowTitle)));
        QVERIFY(library.contains(QStringLiteral("Check the R2 Secret Access Key in Settings")));
        QVERIFY(!library.contains(QStringLiteral("web page")));

        QVERIFY2(press(controlWindowTitle, QStringLiteral("Settings")),
                 qPrintable(windowTexts(controlWindowTitle)));
        QVERIFY2(press(settingsWindowTitle, QStringLiteral("Test")),
                 qPrintable(windowTexts(settingsWindowTitle)));
        const QString test = waitForText(settingsWindowTitle, QStringLiteral("SignatureDoesNotMatch"));
        QVERIFY2(test.contains(QStringLiteral("R2 refused the secret access key")),
                 qPrintable(windowTexts(settingsWindowTitle)));
        // Refused at the first request: nothing was left in the bucket.
        QVERIFY(m_s3.objects().isEmpty());
        QVERIFY(m_s3.openUploads().isEmpty());

        m_output += m_program->readAll();
        QCOMPARE(m_output.count("ready after"), 1);
    }

    // A meeting kept in the bucket, played from the meetings window (so a
    // copy of its recording lands in the playback cache) and deleted there:
    // afterwards nothing of it is on this computer or in the bucket.
    void deletedMeetingLeavesNothingBehind() {
        QVERIFY(completeSetup());
        QVERIFY(QDir().mkpath(recordingsFolder()));
        MeetingRecord record = sampleMeeting(QStringLiteral("Quarterly numbers"),
                                             QDateTime::currentDateTimeUtc().addDays(-1), 3);
        record.hasScreenRecording = true;
        record.screenFileExtension = QStringLiteral("mp4");
        const QString audioPath = QDir(recordingsFolder()).filePath(QStringLiteral("Quarterly numbers.m4a"));
        const QByteArray recording = makeRecording(m_home->filePath(QStringLiteral("screen.mp4")));
        QVERIFY(!recording.isEmpty());
        QVERIFY(QFile::copy(m_home->filePath(QStringLiteral("screen.mp4")), audioPath));
        record.localAudioPath = audioPath;
        record.audioFileExtension = QStringLiteral("m4a");
        LocalMeetingsStore(supportFolder() + QStringLiteral("/Meetings")).write(record);
        QVERIFY(m_s3.writeWithRclone(R2ObjectKeys::media(record.id, MeetingMediaKind::screen), recording));
        OwnR2MeetingManifest manifest;
        manifest.payload = record.payload();
        manifest.hasScreenRecording = true;
        manifest.isComplete = true;
        manifest.updatedAt = record.updatedAt;
        QVERIFY(m_s3.writeWithRclone(R2ObjectKeys::manifest(record.id), manifest.toDocument()));

        QVERIFY(startProgram());
        QVERIFY(press(controlWindowTitle, QStringLiteral("Meetings")));
        QVERIFY2(press(libraryWindowTitle, QStringLiteral("Past")),
                 qPrintable(windowTexts(libraryWindowTitle)));
        // The only meeting is selected; its screen recording comes from the bucket.
        QVERIFY2(press(libraryWindowTitle, QStringLiteral("Play screen")),
                 qPrintable(windowTexts(libraryWindowTitle)));
        const QString playback = cacheFolder() + QStringLiteral("/Playback");
        QTRY_VERIFY_WITH_TIMEOUT(filesUnder(playback).size() == 1 &&
                                     !filesUnder(playback).constFirst().endsWith(QLatin1String(".part")),
                                 90000);

        // The row's menu, then the confirmation.
        std::optional<AccessibleTree::Node> row;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const std::optional<AccessibleTree::Node> shown = window(libraryWindowTitle);
                         row = shown ? AccessibleTree::findButton(*shown, QStringLiteral("Quarterly numbers"))
                                     : std::nullopt;
                         return row.has_value();
                     },
                     30000),
                 qPrintable(windowTexts(libraryWindowTitle)));
        QVERIFY(click(libraryWindowTitle, m_tree.extents(*row), 3));
        QVERIFY2(press(libraryWindowTitle, QStringLiteral("Delete Meeting\u2026")),
                 qPrintable(windowTexts(libraryWindowTitle)));
        QVERIFY2(press(libraryWindowTitle, QStringLiteral("Delete Meeting")),
                 qPrintable(windowTexts(libraryWindowTitle)));

        // Gone from the list, and from everywhere it was kept.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(supportFolder() + QStringLiteral("/Meetings/") +
                                                record.id.toString(QUuid::WithoutBraces).toLower() +
                                                QStringLiteral(".json")),
                                 60000);
        QTRY_COMPARE_WITH_TIMEOUT(bucketObjects(record.id), QStringList(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(filesUnder(playback), QStringList(), 30000);
        QCOMPARE(filesUnder(recordingsFolder()), QStringList());
        const QString id = record.id.toString(QUuid::WithoutBraces).toLower();
        for (const QString& folder : {supportFolder(), cacheFolder()}) {
            for (const QString& file : filesUnder(folder))
                QVERIFY2(!file.contains(id), qPrintable(file));
        }
    }
};

QTEST_MAIN(TestJourneys)
#include "tst_Journeys.moc"
