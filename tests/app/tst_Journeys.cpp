// Journeys through the real program with the user's own bucket (the S3 test
// server): what a person sees in the windows, read as a screen reader reads
// them, and what is left on disk and in the bucket afterwards. The program
// runs on the test display with its own home folders. Buttons are found by
// what they say in the accessibility tree and clicked where that tree says
// they are, as a person would: the tree's own press action does not reach
// the clicked() of Qt Quick's template buttons.
#include "AccessibleTree.h"
#include "AssemblyAITestServer.h"
#include "OnOwnThread.h"
#include "OpenAITestServer.h"
#include "ProgramWindows.h"
#include "RealProgram.h"
#include "S3TestServer.h"
#include "SampleMeeting.h"

#include "SuiteMain.h"
#include "WindowTitles.h"
#include "cloud/library/LocalMeetingsStore.h"
#include "cloud/library/MeetingFileCoder.h"
#include "cloud/ownr2/OwnR2MeetingManifest.h"
#include "cloud/ownr2/R2ObjectKeys.h"
#include "ui/library/DurationText.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>

using namespace murlane;

class TestJourneys : public QObject {
    Q_OBJECT

    S3TestServer m_s3;
    // On threads of their own: reading the windows blocks this one.
    std::unique_ptr<OnOwnThread<AssemblyAITestServer>> m_assemblyAI;
    std::unique_ptr<OnOwnThread<OpenAITestServer>> m_openAI;
    realprogram::ProgramWindows m_windows;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_program;
    QByteArray m_output;
    QByteArray m_lastSeen;

    QString configFolder() const { return m_home->filePath(QStringLiteral("config/Murlane")); }
    QString supportFolder() const { return m_home->filePath(QStringLiteral("data/Murlane")); }
    QString cacheFolder() const { return m_home->filePath(QStringLiteral("cache/Murlane")); }
    QString recordingsFolder() const { return m_home->filePath(QStringLiteral("recordings")); }

    // Looked in first for the programs the program starts (xdg-open).
    QString m_programsFolder;

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = realprogram::journeyEnvironment(
            *m_home, m_assemblyAI->run([](AssemblyAITestServer& server) { return server.baseUrl(); }),
            m_openAI->run([](OpenAITestServer& server) { return server.baseUrl(); }), m_s3.port());
        if (!m_programsFolder.isEmpty())
            environment.insert(QStringLiteral("PATH"), m_programsFolder + QLatin1Char(':') +
                                                           environment.value(QStringLiteral("PATH")));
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

    // The transcription and notes doubles, taking these keys.
    [[nodiscard]] bool startServices(const QString& assemblyAIKey, const QString& openAIKey) {
        m_assemblyAI = std::make_unique<OnOwnThread<AssemblyAITestServer>>(assemblyAIKey);
        m_openAI = std::make_unique<OnOwnThread<OpenAITestServer>>(openAIKey);
        return m_assemblyAI->run([](AssemblyAITestServer& server) { return server.listen(); }) &&
               m_openAI->run([](OpenAITestServer& server) { return server.listen(); });
    }

    bool startProgram() {
        m_program = std::make_unique<QProcess>();
        m_windows.setProcess(m_program.get());
        return realprogram::launch(*m_program, QStringLiteral(MURLANE_PROGRAM), environment(), m_output);
    }

    // Every node of a tree with this name, depth first.
    static QList<AccessibleTree::Node> named(const AccessibleTree::Node& root, const QString& name) {
        QList<AccessibleTree::Node> found;
        if (root.name == name)
            found.append(root);
        for (const AccessibleTree::Node& child : root.children)
            found.append(named(child, name));
        return found;
    }

    // What a window shows outside its buttons: in the meetings window, the
    // open meeting's texts without the rows of the list.
    static QStringList textsOutsideButtons(const AccessibleTree::Node& node) {
        if (node.role == QLatin1String("push button") || node.role == QLatin1String("menu item"))
            return {};
        QStringList texts;
        if (!node.name.isEmpty())
            texts.append(node.name);
        for (const AccessibleTree::Node& child : node.children)
            texts.append(textsOutsideButtons(child));
        return texts;
    }

    // The text fields of a tree, in the order they show.
    static QList<AccessibleTree::Node> fields(const AccessibleTree::Node& root) {
        QList<AccessibleTree::Node> found;
        if (root.role == QLatin1String("text") || root.role == QLatin1String("password text"))
            found.append(root);
        for (const AccessibleTree::Node& child : root.children)
            found.append(fields(child));
        return found;
    }

    // Types into a field as a person does: a click into it, then the keys.
    // The field is the one named `name` (a field is named by its prompt);
    // with no name, the window's field at `index`: the tree leaves password
    // fields unnamed.
    bool typeInto(const QString& windowTitle, const QString& name, int index, const QString& text) {
        QRect place;
        const bool shown = QTest::qWaitFor(
            [&] {
                const std::optional<AccessibleTree::Node> shownWindow = m_windows.window(windowTitle);
                const QList<AccessibleTree::Node> all =
                    shownWindow ? fields(*shownWindow) : QList<AccessibleTree::Node>();
                const auto field =
                    name.isEmpty()
                        ? (index < all.size() ? all.cbegin() + index : all.cend())
                        : std::find_if(all.cbegin(), all.cend(),
                                       [&](const AccessibleTree::Node& node) { return node.name == name; });
                place = field == all.cend() ? QRect() : m_windows.extents(*field);
                return !place.isEmpty();
            },
            60000);
        return shown && realprogram::ProgramWindows::click(windowTitle, place) &&
               realprogram::runTool(
                   QStringLiteral("xdotool"),
                   {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
    }

    // The one stored meeting, once it is there and `done` says it is what
    // the test waits for.
    std::optional<QJsonObject> waitForMeeting(const std::function<bool(const QJsonObject&)>& done,
                                              int timeoutMs) {
        std::optional<QJsonObject> meeting;
        const bool found = QTest::qWaitFor(
            [&] {
                const QDir folder(supportFolder() + QStringLiteral("/Meetings"));
                const QStringList files = folder.entryList({QStringLiteral("*.json")}, QDir::Files);
                m_lastSeen = files.join(QLatin1Char(' ')).toUtf8();
                if (files.size() != 1)
                    return false;
                QFile file(folder.filePath(files.constFirst()));
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
                m_lastSeen = document.toJson();
                if (!document.isObject() || !done(document.object()))
                    return false;
                meeting = document.object();
                return true;
            },
            timeoutMs);
        return found ? meeting : std::nullopt;
    }

    // A call recorded from the panel until its clock shows `seconds`, then stopped.
    [[nodiscard]] bool recordCall(int seconds) {
        if (!m_windows.press(controlWindowTitle, QStringLiteral("Start Recording"))) {
            qWarning("%s", qPrintable(m_windows.texts(controlWindowTitle)));
            return false;
        }
        const QRegularExpression clock(QStringLiteral("^(\\d+):(\\d\\d)$"));
        const bool reached = QTest::qWaitFor(
            [&] {
                const std::optional<AccessibleTree::Node> shown = m_windows.window(controlWindowTitle);
                for (const QString& text : shown ? AccessibleTree::texts(*shown) : QStringList()) {
                    const QRegularExpressionMatch match = clock.match(text);
                    if (match.hasMatch() &&
                        match.captured(1).toInt() * 60 + match.captured(2).toInt() >= seconds)
                        return true;
                }
                return false;
            },
            90000);
        if (!reached || !m_windows.press(controlWindowTitle, QStringLiteral("Stop Recording"))) {
            qWarning("%s", qPrintable(m_windows.texts(controlWindowTitle)));
            return false;
        }
        return true;
    }

    // Whether the open meeting's notes say that its processing writes them
    // and Retry finishes it, with nothing saying that notes could not be
    // written; the window's texts are warned otherwise.
    [[nodiscard]] bool saysItWaitsForProcessing() {
        const QString notes = QStringLiteral(
            "Notes are written when this call's processing finishes. Retry processing to finish it.");
        const bool said = !m_windows.waitForText(libraryWindowTitle, notes, 60000).isEmpty();
        const QString shown = m_windows.texts(libraryWindowTitle);
        if (said && !shown.contains(QStringLiteral("Murlane could not generate notes")))
            return true;
        qWarning("%s", qPrintable(shown));
        return false;
    }

    // "Retry processing" pressed in the meetings window; the meeting once it is saved.
    std::optional<QJsonObject> retryUntilSaved() {
        if (!m_windows.press(libraryWindowTitle, QStringLiteral("Retry processing"))) {
            qWarning("%s", qPrintable(m_windows.texts(libraryWindowTitle)));
            return std::nullopt;
        }
        return waitForMeeting(
            [](const QJsonObject& meeting) {
                return meeting.value(QStringLiteral("saveStatus")).toString() == QLatin1String("saved");
            },
            180000);
    }

    // A date of a stored meeting or payload.
    static QDateTime dateOf(const QJsonObject& object, const QString& key) {
        return QDateTime::fromString(object.value(key).toString(), Qt::ISODate);
    }

    // The payload of the meeting's manifest in the bucket; empty when there is none.
    QJsonObject manifestPayload(const QUuid& id) {
        bool read = false;
        const QByteArray manifest = m_s3.readWithRclone(R2ObjectKeys::manifest(id), &read);
        return read ? QJsonDocument::fromJson(manifest).object().value(QStringLiteral("payload")).toObject()
                    : QJsonObject();
    }

    // When the bucket answered the first begin of an upload, `delay` seconds
    // after it came, in the whole seconds that meetings are stored in.
    QDateTime firstUploadAnswered(double delay) {
        const QJsonArray begins = m_s3.requests(QStringLiteral("create"));
        if (begins.isEmpty())
            return {};
        const double at = begins.first().toObject().value(QStringLiteral("at")).toDouble() + delay;
        return QDateTime::fromSecsSinceEpoch(qint64(at), Qt::UTC);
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
        QVERIFY2(m_windows.connect(), qPrintable(m_windows.errorText()));
    }

    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        m_output.clear();
        m_programsFolder.clear();
        m_s3.reset();
        QVERIFY(startServices(QStringLiteral("test-assemblyai-key"), QStringLiteral("test-openai-key")));
    }

    void cleanup() { realprogram::end(m_program, m_output); }

    // A secret that does not belong to the access key: the meetings window
    // and the R2 connection test both say which credential R2 refused and
    // where to fix it, instead of a web page to retry in vain. The start is
    // logged once.
    void wrongSecretNamesTheRefusedCredential() {
        QVERIFY(completeSetup(QStringLiteral("not-the-secret-that-goes-with-the-key")));
        QVERIFY(startProgram());

        QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Meetings")),
                 qPrintable(m_windows.texts(controlWindowTitle)));
        // The stored meetings are on the Past tab.
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Past")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        const QString library =
            m_windows.waitForText(libraryWindowTitle, QStringLiteral("SignatureDoesNotMatch"));
        QVERIFY2(library.contains(QStringLiteral("R2 refused the secret access key")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QVERIFY(library.contains(QStringLiteral("Check the R2 Secret Access Key in Settings")));
        QVERIFY(!library.contains(QStringLiteral("web page")));

        QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Settings")),
                 qPrintable(m_windows.texts(controlWindowTitle)));
        QVERIFY2(m_windows.press(settingsWindowTitle, QStringLiteral("Test")),
                 qPrintable(m_windows.texts(settingsWindowTitle)));
        const QString test =
            m_windows.waitForText(settingsWindowTitle, QStringLiteral("SignatureDoesNotMatch"));
        QVERIFY2(test.contains(QStringLiteral("R2 refused the secret access key")),
                 qPrintable(m_windows.texts(settingsWindowTitle)));
        // Refused at the first request: nothing was left in the bucket.
        QVERIFY(m_s3.objects().isEmpty());
        QVERIFY(m_s3.openUploads().isEmpty());

        m_output += m_program->readAll();
        QCOMPARE(m_output.count("ready after"), 1);
    }

    // What a crash or a kill leaves of a call none of whose recording was
    // kept (it stopped at once, its copy on this computer refused, nothing
    // uploaded): the next launch lists it saying so in the user's words,
    // that there is nothing to retry and what can be done, with no Retry
    // and no notes failure, since no notes were ever tried.
    void aCallWithNothingKeptSaysSo() {
        QVERIFY(completeSetup());
        MeetingRecord record = sampleMeeting(QString(), QDateTime::currentDateTimeUtc().addSecs(-600), 0);
        record.callTitle.reset();
        record.saveStatus = MeetingSaveStatus::processing;
        record.saveStage = MeetingSaveStage::finalizing;
        LocalMeetingsStore(supportFolder() + QStringLiteral("/Meetings")).write(record);
        QVERIFY(startProgram());

        QVERIFY(m_windows.press(controlWindowTitle, QStringLiteral("Meetings")));
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Past")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QStringList shown;
        const auto saysWhy = [&] {
            const std::optional<AccessibleTree::Node> library = m_windows.window(libraryWindowTitle);
            shown = library ? textsOutsideButtons(*library) : QStringList();
            return shown.contains(
                       QStringLiteral("Murlane stopped running before this call's recording was saved.")) &&
                   shown.contains(
                       QStringLiteral("No part of this call's recording was kept, in your cloud storage "
                                      "or on this computer, so there is nothing to retry. You can "
                                      "delete this meeting.")) &&
                   shown.contains(QStringLiteral(
                       "There are no notes: Murlane has no recording of this call to write them from."));
        };
        QVERIFY2(QTest::qWaitFor(saysWhy, 60000), qPrintable(shown.join(QStringLiteral(" | "))));
        const QString all = m_windows.texts(libraryWindowTitle);
        QVERIFY2(!all.contains(QStringLiteral("Murlane could not generate notes")), qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("No concrete next steps")), qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("Retry processing")), qPrintable(all));
    }

    // Google sign-in on a desktop whose xdg-open opens no browser: within a
    // few seconds the settings say that no browser has answered and offer
    // the address to copy, instead of reading "Opening Google…" for good.
    void signInWithoutAnAnsweringBrowserOffersItsAddress() {
        QVERIFY(completeSetup());
        // Murlane Cloud's address on loopback, where nothing answers.
        UserDefaults(configFolder() + QStringLiteral("/settings.json"))
            .setString(QStringLiteral("ManagedAPIBaseURL"), QStringLiteral("https://127.0.0.1:9/"));
        m_programsFolder = m_home->filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(m_programsFolder));
        QFile opener(m_programsFolder + QStringLiteral("/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/asked\"\nexit 0\n");
        opener.close();
        QVERIFY(
            opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(startProgram());

        QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Settings")),
                 qPrintable(m_windows.texts(controlWindowTitle)));
        QVERIFY2(m_windows.press(settingsWindowTitle, QStringLiteral("Murlane Cloud")),
                 qPrintable(m_windows.texts(settingsWindowTitle)));
        QVERIFY2(m_windows.press(settingsWindowTitle, QStringLiteral("Continue with Google")),
                 qPrintable(m_windows.texts(settingsWindowTitle)));
        const QString offer = m_windows.waitForText(settingsWindowTitle,
                                                    QStringLiteral("No web browser has answered yet"), 60000);
        QVERIFY2(offer.contains(QStringLiteral("copy the address and open it in a web browser")),
                 qPrintable(m_windows.texts(settingsWindowTitle)));
        // The page went to the desktop's opener, and its address can be copied.
        QFile asked(m_programsFolder + QStringLiteral("/asked"));
        QVERIFY(asked.open(QIODevice::ReadOnly));
        QVERIFY2(asked.readAll().contains("/v1/auth/google/start"),
                 "xdg-open was not asked to open the sign-in page");
        const std::optional<AccessibleTree::Node> settings = m_windows.window(settingsWindowTitle);
        QVERIFY(settings);
        QVERIFY2(AccessibleTree::findButton(*settings, QStringLiteral("Copy")),
                 qPrintable(m_windows.texts(settingsWindowTitle)));
        // The flow still waits for the browser the user opens themselves.
        QVERIFY(
            !m_windows.waitForText(settingsWindowTitle, QStringLiteral("Opening Google"), 1000).isEmpty());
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
        const QByteArray recording =
            realprogram::makeRecording(m_home->filePath(QStringLiteral("screen.mp4")));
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
        QVERIFY(m_windows.press(controlWindowTitle, QStringLiteral("Meetings")));
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Past")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        // The only meeting is selected; its screen recording comes from the bucket.
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Play screen")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        const QString playback = cacheFolder() + QStringLiteral("/Playback");
        QTRY_VERIFY_WITH_TIMEOUT(
            realprogram::filesUnder(playback).size() == 1 &&
                !realprogram::filesUnder(playback).constFirst().endsWith(QLatin1String(".part")),
            90000);

        // The row's menu, then the confirmation.
        std::optional<AccessibleTree::Node> row;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const std::optional<AccessibleTree::Node> shown =
                             m_windows.window(libraryWindowTitle);
                         row = shown ? AccessibleTree::findButton(*shown, QStringLiteral("Quarterly numbers"))
                                     : std::nullopt;
                         return row.has_value();
                     },
                     30000),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QVERIFY(realprogram::ProgramWindows::click(libraryWindowTitle, m_windows.extents(*row), 3));
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Delete Meeting\u2026")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Delete Meeting")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));

        // Gone from the list, and from everywhere it was kept.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(supportFolder() + QStringLiteral("/Meetings/") +
                                                record.id.toString(QUuid::WithoutBraces).toLower() +
                                                QStringLiteral(".json")),
                                 60000);
        QTRY_COMPARE_WITH_TIMEOUT(bucketObjects(record.id), QStringList(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(realprogram::filesUnder(playback), QStringList(), 30000);
        QCOMPARE(realprogram::filesUnder(recordingsFolder()), QStringList());
        const QString id = record.id.toString(QUuid::WithoutBraces).toLower();
        for (const QString& folder : {supportFolder(), cacheFolder()}) {
            for (const QString& file : realprogram::filesUnder(folder))
                QVERIFY2(!file.contains(id), qPrintable(file));
        }
    }

    // The program is killed while the save of a call makes its transcript,
    // or its notes. The next launch lists the call as interrupted, and
    // "Retry processing" saves it with the times it had: it starts when
    // capture began, as the manifest in the bucket says too, and it ends its
    // length after that, to the second.
    void killedSaveIsRetriedWithTheCallsTimes_data() {
        QTest::addColumn<QString>("stage");
        QTest::newRow("during transcription") << QStringLiteral("transcribing");
        QTest::newRow("during notes") << QStringLiteral("analyzing");
    }
    void killedSaveIsRetriedWithTheCallsTimes() {
        QFETCH(QString, stage);
        const bool duringTranscription = stage == QLatin1String("transcribing");
        // The step that the kill falls in gets no answer in this launch.
        if (duringTranscription)
            m_assemblyAI->run(
                [](AssemblyAITestServer& server) { server.setStatusReplies({TestReply::silent()}); });
        else
            m_openAI->run([](OpenAITestServer& server) { server.setChatReply(TestReply::silent()); });
        QVERIFY(completeSetup());
        QVERIFY(startProgram());
        // The bucket takes its time to open the upload, so capture begins
        // well after the start was pressed.
        const double openingSeconds = 1.5;
        m_s3.addFault(QStringLiteral("create"), QJsonObject{{"delaySeconds", openingSeconds}});
        QVERIFY(recordCall(3));

        const std::optional<QJsonObject> caught = waitForMeeting(
            [&](const QJsonObject& meeting) {
                return meeting.value(QStringLiteral("saveStage")).toString() == stage;
            },
            180000);
        QVERIFY2(caught, m_lastSeen.constData());
        const auto asked = [&] {
            if (duringTranscription)
                return m_assemblyAI->run(
                           [](AssemblyAITestServer& server) { return server.statusRequestCount(); }) > 0;
            const QList<RecordedRequest> requests =
                m_openAI->run([](OpenAITestServer& server) { return server.requests(); });
            return std::any_of(requests.cbegin(), requests.cend(), [](const RecordedRequest& request) {
                return request.path == QLatin1String("/v1/chat/completions");
            });
        };
        QVERIFY(QTest::qWaitFor(asked, 60000));
        const QUuid id(caught->value(QStringLiteral("id")).toString());
        const QDateTime startedAt = dateOf(*caught, QStringLiteral("startedAt"));
        const QDateTime endedAt = dateOf(*caught, QStringLiteral("endedAt"));
        const qint64 length = caught->value(QStringLiteral("durationSeconds")).toInteger();
        QVERIFY2(length >= 3, qPrintable(QJsonDocument(*caught).toJson()));
        QCOMPARE(startedAt.secsTo(endedAt), length);
        const QDateTime opened = firstUploadAnswered(openingSeconds);
        QVERIFY2(opened.isValid() && startedAt >= opened,
                 qPrintable(startedAt.toString(Qt::ISODate) +
                            QStringLiteral(" before the upload opened at ") + opened.toString(Qt::ISODate)));
        // The manifest that went up with the recordings, before the transcript.
        QCOMPARE(dateOf(manifestPayload(id), QStringLiteral("startedAt")), startedAt);

        QVERIFY(::kill(pid_t(m_program->processId()), SIGKILL) == 0);
        QVERIFY(m_program->waitForFinished(30000));
        m_output += m_program->readAll();
        m_assemblyAI->run([](AssemblyAITestServer& server) {
            server.setStatusReplies(
                {server.statusReply(server.completedTranscript(QJsonArray{AssemblyAITestServer::utterance(
                    QStringLiteral("A"), QStringLiteral("Hello there."), 0, 900)}))});
        });
        m_openAI->run([](OpenAITestServer& server) { server.setChatReply(std::nullopt); });

        QVERIFY(startProgram());
        QVERIFY2(m_windows.press(controlWindowTitle, QStringLiteral("Meetings")),
                 qPrintable(m_windows.texts(controlWindowTitle)));
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Past")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        // Not processed yet: it says that Retry writes its notes, not that
        // they could not be written.
        QVERIFY(saysItWaitsForProcessing());
        const std::optional<QJsonObject> saved = retryUntilSaved();
        QVERIFY2(saved, m_lastSeen.constData());
        QCOMPARE(QUuid(saved->value(QStringLiteral("id")).toString()), id);
        QCOMPARE(dateOf(*saved, QStringLiteral("startedAt")), startedAt);
        QCOMPARE(dateOf(*saved, QStringLiteral("endedAt")), endedAt);
        QCOMPARE(saved->value(QStringLiteral("durationSeconds")).toInteger(), length);
        const QJsonObject payload = manifestPayload(id);
        QCOMPARE(dateOf(payload, QStringLiteral("startedAt")), startedAt);
        QCOMPARE(dateOf(payload, QStringLiteral("endedAt")), endedAt);
        QCOMPARE(payload.value(QStringLiteral("durationSeconds")).toInteger(), length);
    }

    // A new user's first call, from the first window of the onboarding on.
    // AssemblyAI transcribes the call with another speech model than the one
    // asked for, so the save fails; the meetings window says why and what
    // to do about it (not to check a connection that works). "Retry
    // processing", with the service answering properly again, finishes the
    // open meeting in place: its new title, notes and length show without
    // choosing it again, and the meeting file keeps the call's length.
    void firstCallRetriedAfterTranscriptionFailed() {
        // Keys as long as real ones: shorter ones are never sent for a check.
        const QString assemblyAIKey = QStringLiteral("journey-assemblyai-key-0123456789");
        const QString openAIKey = QStringLiteral("sk-journey-openai-key-0123456789");
        QVERIFY(startServices(assemblyAIKey, openAIKey));
        m_assemblyAI->run([](AssemblyAITestServer& server) {
            server.setStatusReplies({server.statusReply(
                server.completedTranscript(QJsonArray{AssemblyAITestServer::utterance(
                                               QStringLiteral("A"), QStringLiteral("Hello there."), 0, 900)},
                                           QStringLiteral("Hello there."), QStringLiteral("nano")))});
        });
        // A first run: nothing of the program's in the keyring, whatever the
        // journeys before left there.
        for (const QLatin1StringView account :
             {SecretAccount::managedSessionToken, SecretAccount::r2AccessKeyID,
              SecretAccount::r2SecretAccessKey, SecretAccount::assemblyAIKey, SecretAccount::openAIKey,
              SecretAccount::webhookSecret}) {
            KeychainStore().write(QString(), account);
            QVERIFY(KeychainStore().read(account).isEmpty());
        }
        // The desktop's videos folder, where the recordings go by default,
        // inside this test's home.
        QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("config"))));
        QFile userDirs(m_home->filePath(QStringLiteral("config/user-dirs.dirs")));
        QVERIFY(userDirs.open(QIODevice::WriteOnly));
        userDirs.write(QStringLiteral("XDG_VIDEOS_DIR=\"%1\"\n")
                           .arg(m_home->filePath(QStringLiteral("videos")))
                           .toUtf8());
        userDirs.close();
        QVERIFY(startProgram());

        const QString onboarding = QStringLiteral("Welcome to Murlane");
        QVERIFY2(m_windows.press(onboarding, QStringLiteral("Set up Murlane")),
                 qPrintable(m_windows.texts(onboarding)));
        // Each key is checked by itself a moment after it is typed.
        QVERIFY2(typeInto(onboarding, {}, 0, assemblyAIKey), qPrintable(m_windows.texts(onboarding)));
        QVERIFY2(!m_windows.waitForText(onboarding, QStringLiteral("Key verified with AssemblyAI")).isEmpty(),
                 qPrintable(m_windows.texts(onboarding)));
        QVERIFY(m_windows.press(onboarding, QStringLiteral("Continue")));
        QVERIFY2(!m_windows.waitForText(onboarding, QStringLiteral("Connect OpenAI")).isEmpty(),
                 qPrintable(m_windows.texts(onboarding)));
        QVERIFY(typeInto(onboarding, {}, 0, openAIKey));
        QVERIFY2(!m_windows.waitForText(onboarding, QStringLiteral("Key verified with OpenAI")).isEmpty(),
                 qPrintable(m_windows.texts(onboarding)));
        QVERIFY(m_windows.press(onboarding, QStringLiteral("Continue")));
        // The user's own bucket, tested before the step lets them on.
        QVERIFY2(m_windows.press(onboarding, QStringLiteral("My Cloudflare R2")),
                 qPrintable(m_windows.texts(onboarding)));
        QVERIFY(typeInto(onboarding, QStringLiteral("R2 account ID"), 0,
                         QStringLiteral("0123456789abcdef0123456789abcdef")));
        QVERIFY(typeInto(onboarding, QStringLiteral("Bucket name"), 0,
                         QString::fromLatin1(S3TestServer::bucket)));
        QVERIFY(typeInto(onboarding, {}, 2, QString::fromLatin1(S3TestServer::accessKeyID)));
        QVERIFY(typeInto(onboarding, {}, 3, QString::fromLatin1(S3TestServer::secretAccessKey)));
        QVERIFY2(m_windows.press(onboarding, QStringLiteral("Test connection")),
                 qPrintable(m_windows.texts(onboarding)));
        QVERIFY2(!m_windows.waitForText(onboarding, QStringLiteral("Upload and cleanup succeeded")).isEmpty(),
                 qPrintable(m_windows.texts(onboarding)));
        QVERIFY(m_windows.press(onboarding, QStringLiteral("Continue")));
        // Calendars, call defaults and the webhook as they come.
        QVERIFY2(
            !m_windows.waitForText(onboarding, QStringLiteral("Name calls after your meetings")).isEmpty(),
            qPrintable(m_windows.texts(onboarding)));
        const QString calendarStep = m_windows.texts(onboarding);
        QVERIFY(m_windows.press(onboarding, calendarStep.contains(QStringLiteral("Skip for now"))
                                                ? QStringLiteral("Skip for now")
                                                : QStringLiteral("Continue")));
        QVERIFY2(!m_windows.waitForText(onboarding, QStringLiteral("Set your call defaults")).isEmpty(),
                 qPrintable(m_windows.texts(onboarding)));
        QVERIFY(m_windows.press(onboarding, QStringLiteral("Continue")));
        QVERIFY2(!m_windows.waitForText(onboarding, QStringLiteral("Send recordings elsewhere")).isEmpty(),
                 qPrintable(m_windows.texts(onboarding)));
        QVERIFY(m_windows.press(onboarding, QStringLiteral("Continue")));
        // The test session has a microphone and a screen to record.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const std::optional<AccessibleTree::Node> shown = m_windows.window(onboarding);
                         if (!shown)
                             return false;
                         const QList<AccessibleTree::Node> allowed = named(*shown, QStringLiteral("Allowed"));
                         return std::count_if(allowed.cbegin(), allowed.cend(),
                                              [](const AccessibleTree::Node& node) {
                                                  return node.role == QLatin1String("push button");
                                              }) == 2;
                     },
                     60000),
                 qPrintable(m_windows.texts(onboarding)));
        QVERIFY(m_windows.press(onboarding, QStringLiteral("Finish")));
        QVERIFY2(m_windows.press(onboarding, QStringLiteral("Open recorder")),
                 qPrintable(m_windows.texts(onboarding)));

        // A call of a few seconds by the panel's clock.
        QVERIFY(recordCall(3));

        // Saved up to the transcript, which failed.
        const std::optional<QJsonObject> failed = waitForMeeting(
            [](const QJsonObject& meeting) {
                return meeting.value(QStringLiteral("saveStatus")).toString() == QLatin1String("failed");
            },
            180000);
        QVERIFY2(failed, m_lastSeen.constData());
        const qint64 length = failed->value(QStringLiteral("durationSeconds")).toInteger();
        QVERIFY2(length >= 3, qPrintable(QJsonDocument(*failed).toJson()));
        const QString id = failed->value(QStringLiteral("id")).toString();

        // The meetings window names the cause and what to do about it.
        QVERIFY(m_windows.press(controlWindowTitle, QStringLiteral("Meetings")));
        QVERIFY2(m_windows.press(libraryWindowTitle, QStringLiteral("Past")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        const QString failure =
            m_windows.waitForText(libraryWindowTitle, QStringLiteral("instead of universal-3-5-pro"));
        QVERIFY2(failure.contains(QStringLiteral("check your AssemblyAI account")),
                 qPrintable(m_windows.texts(libraryWindowTitle)));
        QVERIFY2(!failure.contains(QStringLiteral("internet connection")), qPrintable(failure));
        QVERIFY(saysItWaitsForProcessing());
        // With the call's length in its header.
        QStringList shown;
        const auto detailShowsLength = [&] {
            const std::optional<AccessibleTree::Node> library = m_windows.window(libraryWindowTitle);
            shown = library ? textsOutsideButtons(*library) : QStringList();
            return shown.contains(durationText(length));
        };
        QVERIFY2(QTest::qWaitFor(detailShowsLength, 30000), qPrintable(shown.join(QStringLiteral(" | "))));

        // The service answers properly again.
        m_assemblyAI->run([](AssemblyAITestServer& server) {
            server.setStatusReplies({server.statusReply(server.completedTranscript(QJsonArray{
                AssemblyAITestServer::utterance(QStringLiteral("A"), QStringLiteral("Hello there."), 0, 900),
                AssemblyAITestServer::utterance(QStringLiteral("B"), QStringLiteral("Hi."), 1200, 1500)}))});
        });
        const std::optional<QJsonObject> saved = retryUntilSaved();
        QVERIFY2(saved, m_lastSeen.constData());

        // The open meeting follows, without being chosen again.
        const auto detailShows = [&] {
            const std::optional<AccessibleTree::Node> library = m_windows.window(libraryWindowTitle);
            shown = library ? textsOutsideButtons(*library) : QStringList();
            return shown.contains(QStringLiteral("Pricing sync")) &&
                   shown.contains(QStringLiteral("Update the pricing page")) &&
                   shown.contains(durationText(length)) &&
                   !shown.contains(QStringLiteral("Murlane could not generate notes for this call.")) &&
                   !shown.join(QLatin1Char(' ')).contains(QStringLiteral("instead of universal-3-5-pro"));
        };
        QVERIFY2(QTest::qWaitFor(detailShows, 60000), qPrintable(shown.join(QStringLiteral(" | "))));

        // The file agrees: the same call, its length kept.
        QCOMPARE(saved->value(QStringLiteral("id")).toString(), id);
        QCOMPARE(saved->value(QStringLiteral("durationSeconds")).toInteger(), length);
        const QDateTime startedAt =
            QDateTime::fromString(saved->value(QStringLiteral("startedAt")).toString(), Qt::ISODate);
        const QDateTime endedAt =
            QDateTime::fromString(saved->value(QStringLiteral("endedAt")).toString(), Qt::ISODate);
        QVERIFY2(startedAt.isValid(), qPrintable(QJsonDocument(*saved).toJson()));
        QCOMPARE(startedAt, dateOf(*failed, QStringLiteral("startedAt")));
        QCOMPARE(startedAt.secsTo(endedAt), length);
        QCOMPARE(
            saved->value(QStringLiteral("insights")).toObject().value(QStringLiteral("title")).toString(),
            QStringLiteral("Pricing sync"));
    }
};

MURLANE_TEST_MAIN(TestJourneys)
#include "tst_Journeys.moc"
