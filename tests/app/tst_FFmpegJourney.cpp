// The real program on a computer whose FFmpeg it cannot use: one of the
// libraries missing, or a file in a library's place that is no whole library
// (a copy of the real one cut short, which the loader maps and falls on).
// What a person sees is read as a screen reader reads it; the program runs on
// the test display with its own home folders, as in the other journeys.
#include "CutShortLibrary.h"
#include "ProgramWindows.h"
#include "RealProgram.h"
#include "S3TestServer.h"
#include "SampleMeeting.h"

#include "SuiteMain.h"
#include "WindowTitles.h"
#include "capture/FFmpegLibraries.h"
#include "cloud/library/LocalMeetingsStore.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

class TestFFmpegJourney : public QObject {
    Q_OBJECT

    S3TestServer m_s3;
    realprogram::ProgramWindows m_windows;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_program;
    QByteArray m_output;

    QString supportFolder() const { return m_home->filePath(QStringLiteral("data/Murlane")); }
    QString recordingsFolder() const { return m_home->filePath(QStringLiteral("recordings")); }

    // Transcription and notes are never reached: they point where nothing
    // listens. `ffmpegLibraries` are those opened in place of the build's;
    // the program looks for libraries in `librariesFolder` first.
    bool startProgram(const QString& ffmpegLibraries, const QString& librariesFolder) {
        const QUrl nowhere(QStringLiteral("https://127.0.0.1:9/"));
        QProcessEnvironment environment =
            realprogram::journeyEnvironment(*m_home, nowhere, nowhere, m_s3.port());
        if (!ffmpegLibraries.isEmpty())
            environment.insert(QStringLiteral("MURLANE_TEST_FFMPEG_LIBRARIES"), ffmpegLibraries);
        if (!librariesFolder.isEmpty())
            environment.insert(QStringLiteral("LD_LIBRARY_PATH"), librariesFolder);
        m_program = std::make_unique<QProcess>();
        m_windows.setProcess(m_program.get());
        return realprogram::launch(*m_program, QStringLiteral(MURLANE_PROGRAM), environment, m_output);
    }

    // Whether the program has logged `line` by now, waiting for it a while.
    bool logged(const QByteArray& line, int times = 1) {
        return QTest::qWaitFor(
            [&] {
                m_output += m_program->readAll();
                return m_output.count(line) >= times;
            },
            30000);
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
    }

    void cleanup() { realprogram::end(m_program, m_output); }

    // A recording is refused with the library's name, the refusal is logged,
    // and the program stays up and takes the next start the same way,
    // leaving the library as it was: no meeting of the refused starts, no
    // recording. Playing a recording there says what playing needs instead
    // of ending the program.
    void recordingAndPlayingAreRefused_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("missing") << QStringLiteral("libavutil.so.0-missing")
                                 << QByteArray("libavutil.so.0-missing: cannot open shared object file");
        QTest::newRow("cut short") << QString() << QByteArray("opening it ended the process that tried");
    }
    void recordingAndPlayingAreRefused() {
        QFETCH(QString, library);
        QFETCH(QByteArray, reason);
        realprogram::FinishedSetup setup;
        setup.recordingsFolder = recordingsFolder();
        QVERIFY(realprogram::storeFinishedSetup(m_home->filePath(QStringLiteral("config/Murlane")), setup));
        QString librariesFolder;
        QString ffmpegLibraries;
        if (library.isEmpty()) {
            // The build's own libavcodec, found first where a cut copy lies.
            library = QString::fromStdString(CutShortLibrary::nameOf(FFmpegLibraries::names(), "libavcodec"));
            librariesFolder = m_home->filePath(QStringLiteral("lib"));
            QVERIFY(QDir().mkpath(librariesFolder));
            QVERIFY(CutShortLibrary::write(library.toUtf8().constData(),
                                           QDir(librariesFolder).filePath(library)));
        } else {
            ffmpegLibraries = library;
        }
        // A meeting whose recording lies on this computer.
        QVERIFY(QDir().mkpath(recordingsFolder()));
        MeetingRecord record = sampleMeeting(QStringLiteral("Quarterly numbers"),
                                             QDateTime::currentDateTimeUtc().addDays(-1), 3);
        record.localScreenPath = QDir(recordingsFolder()).filePath(QStringLiteral("Quarterly numbers.mp4"));
        record.screenFileExtension = QStringLiteral("mp4");
        QVERIFY(!realprogram::makeRecording(*record.localScreenPath).isEmpty());
        const QString meetings = supportFolder() + QStringLiteral("/Meetings");
        LocalMeetingsStore(meetings).write(record);
        const QStringList stored = realprogram::filesUnder(meetings);
        const QStringList recordings = realprogram::filesUnder(recordingsFolder());
        QVERIFY(startProgram(ffmpegLibraries, librariesFolder));

        const QString refusal = QStringLiteral("could not open its library %1.").arg(library);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Start Recording")),
                     qPrintable(m_windows.texts(controlWindowTitle)));
            QVERIFY2(!m_windows.waitForText(controlWindowTitle, refusal).isEmpty(),
                     qPrintable(m_windows.texts(controlWindowTitle)));
            QCOMPARE(m_program->state(), QProcess::Running);
        }
        QVERIFY2(logged("FFmpeg could not be opened, so nothing is recorded", 2), m_output.constData());
        QVERIFY2(m_output.contains(reason), m_output.constData());
        QCOMPARE(realprogram::filesUnder(meetings), stored);
        QCOMPARE(realprogram::filesUnder(recordingsFolder()), recordings);

        QVERIFY(m_windows.press(controlWindowTitle, QStringLiteral("Meetings")));
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Past")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        // The only meeting is selected.
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Play screen")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        const QString said =
            QStringLiteral("Murlane plays recordings with FFmpeg, but could not open its library %1.")
                .arg(library);
        QVERIFY2(!m_windows.waitForText(libraryWindowTitle, said).isEmpty(),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QVERIFY2(logged("FFmpeg could not be opened, so nothing is played"), m_output.constData());
        QCOMPARE(m_program->state(), QProcess::Running);
        QCOMPARE(realprogram::filesUnder(meetings), stored);
    }
};

MURLANE_TEST_MAIN(TestFFmpegJourney)
#include "tst_FFmpegJourney.moc"
