/*
 * Runs a TranscriptionManager against local AssemblyAI and OpenAI test servers and checks what it
 * publishes: signals, segments, insights, error text and stored keys. Each test builds its own
 * Fixture, which starts both servers, points the manager at them and stores a key for each. The
 * test then runs a transcription or insights request to its end and compares the manager's state
 * with the requests the servers recorded. Waits go through a manual clock, except in the
 * cancellation test, which installs the real sleeper.
 */
#include "AssemblyAITestServer.h"
#include "MemorySecretStore.h"
#include "OpenAITestServer.h"
#include "ServiceTestSupport.h"
#include "SuiteMain.h"
#include "core/UserDefaults.h"
#include "services/TranscriptionManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;
using namespace murlane::testing;

namespace {

const QString assemblyAccount = SecretAccount::assemblyAIKey;
const QString openAIAccount = SecretAccount::openAIKey;
const QUrl audioLink(QStringLiteral("https://media.example/meetings/1/audio.m4a?sig=1"));

} // namespace

class tst_TranscriptionManager : public QObject {
    Q_OBJECT

private:
    // QtTest runs all test functions on one instance of the class, so this folder is shared by
    // them and each needs its own settings file in it.
    QTemporaryDir m_dir;

    // Member order matters: the manager is declared last because its constructor takes the client
    // made on owner, the defaults and the secrets. It is therefore also destroyed first, while the
    // servers still exist.
    struct Fixture {
        AssemblyAITestServer assembly;
        OpenAITestServer openAI;
        ManualClock clock;
        QObject owner;
        UserDefaults defaults;
        MemorySecretStore secrets;
        TranscriptionManager manager;

        explicit Fixture(const QString& settingsPath)
            : defaults(settingsPath)
            , manager(trustingClient(&owner), defaults, secrets) {
            // A QVERIFY here would only return from the constructor and let the test go on without
            // servers, so a failed start ends the program. Listening comes before the base
            // addresses are read below.
            if (!assembly.listen() || !openAI.listen())
                qFatal("test servers did not start");
            manager.setAssemblyAIBaseURL(assembly.baseUrl());
            manager.setOpenAIBaseURL(openAI.baseUrl());
            // Time and sleeping come from the same ManualClock, so the test controls both the time
            // the manager reads and the waits it asks for.
            manager.setClock(clock.clock());
            manager.setSleeper(clock.sleeper());
            secrets.write(assembly.apiKey(), assemblyAccount);
            secrets.write(QStringLiteral("sk-test-openai-key"), openAIAccount);
        }
        // Ends the program on failure, so a test that calls this can take the two committed
        // segments as given.
        void transcribe() {
            const auto outcome = runWithClock(manager.transcribeRemote(audioLink), clock);
            if (outcome.error)
                qFatal("transcription failed: %s", qPrintable(errorText(outcome.error)));
        }
    };
    // Names the file after the running test, for example insightsArePublished.json, so no test
    // reads settings that another one wrote.
    QString settingsPath() const {
        return m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + ".json");
    }

private Q_SLOTS:
    void transcriptionPublishesSegmentsAndText() {
        Fixture f(settingsPath());
        QSignalSpy transcribing(&f.manager, &TranscriptionManager::isTranscribingChanged);
        QSignalSpy segments(&f.manager, &TranscriptionManager::committedSegmentsChanged);
        QVERIFY(f.manager.transcriptText().isEmpty());

        f.transcribe();
        // One change when the run starts and one when it ends; the flag must be back to false
        // afterwards.
        QCOMPARE(transcribing.size(), 2);
        QVERIFY(!f.manager.isTranscribing());
        QCOMPARE(segments.size(), 1);
        QCOMPARE(f.manager.committedSegments().size(), 2);
        QCOMPARE(f.manager.transcriptText(), QStringLiteral("[Speaker A] Hello there.\n[Speaker B] Hi."));
        QCOMPARE(f.manager.partialText(), QString());
        QCOMPARE(f.manager.error(), std::nullopt);
        // The link must reach the service with its query intact, since a signed address is useless
        // without its signature.
        QCOMPARE(f.assembly.submittedBody().value("audio_url").toString(), audioLink.toString());
        // A finished job is deleted from the service, once.
        QCOMPARE(f.assembly.deleteRequestCount(), 1);

        f.manager.reset();
        QVERIFY(f.manager.committedSegments().isEmpty());
        QVERIFY(f.manager.transcriptText().isEmpty());
    }

    // The first run fails on purpose so that an error is already published. The second, without a
    // usable key, must leave that error and both signals untouched.
    void transcriptionWithoutKeyChangesNothing() {
        Fixture f(settingsPath());
        f.assembly.setStatusReplies({TestReply::json(404, QJsonObject{{"error", "gone"}})});
        QVERIFY(runWithClock(f.manager.transcribeRemote(audioLink), f.clock).error);
        const std::optional<QString> previousError = f.manager.error();
        QVERIFY(previousError);

        // Three blanks count as no key at all.
        f.secrets.write(QStringLiteral("   "), assemblyAccount);
        QVERIFY(!f.manager.hasAssemblyAIKey());
        // Forgets the requests of the first run, so the empty list checked at the end speaks for
        // the second run alone.
        f.assembly.server().clear();
        QSignalSpy transcribing(&f.manager, &TranscriptionManager::isTranscribingChanged);
        QSignalSpy error(&f.manager, &TranscriptionManager::errorChanged);
        // No clock is needed here, because the missing key ends the call before there is anything
        // to wait for.
        const auto outcome = run(f.manager.transcribeRemote(audioLink));
        QCOMPARE(murlaneError(outcome.error)->message(),
                 QStringLiteral("Add your AssemblyAI API key before recording."));
        QCOMPARE(transcribing.size(), 0);
        QCOMPARE(error.size(), 0);
        QCOMPARE(f.manager.error(), previousError);
        QVERIFY(f.assembly.requests().isEmpty());
    }

    void rejectedKeyIsPublishedAsTheError() {
        Fixture f(settingsPath());
        f.transcribe();
        // Replaces the key that the test server accepts, so the next request is answered with 401.
        f.secrets.write(QStringLiteral("revoked-key"), assemblyAccount);
        // The README serves as a local file that is sure to exist; its content plays no part,
        // because the key is refused.
        const auto outcome = run(
            f.manager.transcribeFile(QUrl::fromLocalFile(QStringLiteral(MURLANE_SOURCE_DIR "/README.md"))));
        QVERIFY(isAssemblyAIKeyRejection(outcome.error));
        QCOMPARE(f.manager.error(),
                 std::optional<QString>(QStringLiteral("Request failed (401): Invalid API key")));
        QVERIFY(!f.manager.isTranscribing());
        // What was there before stays.
        QCOMPARE(f.manager.committedSegments().size(), 2);
    }

    void cancelledTranscriptionStillDeletesTheJob() {
        Fixture f(settingsPath());
        // The test uses plain run(), which is not handed the manual clock, so the manager needs a
        // sleeper that wakes by itself.
        f.manager.setSleeper(realSleeper());
        // The job is reported as still processing, so the run has to end through the cancellation.
        f.assembly.setStatusReplies({f.assembly.statusReply(f.assembly.job(QStringLiteral("processing")))});
        // Cancelling at the first GET means the job has already been submitted and there is
        // something to delete. The owner is the context object, so the connection ends with it,
        // before the server is destroyed.
        QObject::connect(&f.assembly.server(), &TestHttpServer::requestReceived, &f.owner,
                         [&f](const RecordedRequest& request) {
                             if (request.method == "GET")
                                 f.manager.cancelTranscription();
                         });
        const auto outcome = run(f.manager.transcribeRemote(audioLink));
        QCOMPARE(transportError(outcome.error)->failure(), TransportFailure::cancelled);
        QVERIFY(f.manager.error());
        QVERIFY(!f.manager.isTranscribing());
        QCOMPARE(f.assembly.deleteRequestCount(), 1);
    }

    // With no transcript, the caller gets the default insights, while the published ones keep
    // their custom title. The emptied key shows that the transcript is looked at before the key.
    void insightsOfAnEmptyTranscriptNeedNoKeyOrRequest() {
        Fixture f(settingsPath());
        f.secrets.write(QString(), openAIAccount);
        MeetingInsights custom;
        custom.title = QStringLiteral("Kept");
        f.manager.setInsights(custom);
        QSignalSpy analyzing(&f.manager, &TranscriptionManager::isAnalyzingChanged);
        const auto outcome = run(f.manager.generateInsights(QStringLiteral("Title")));
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.value->toJson(), TranscriptionManager::defaultInsights().toJson());
        QCOMPARE(outcome.value->title, QStringLiteral("Untitled call"));
        QCOMPARE(f.manager.insights().title, QStringLiteral("Kept"));
        QCOMPARE(analyzing.size(), 0);
        QVERIFY(f.openAI.requests().isEmpty());
    }

    // Here a transcript exists, so the key check is reached. Its error goes back to the caller
    // only and is not published through error().
    void insightsNeedAStoredOpenAIKey() {
        Fixture f(settingsPath());
        f.transcribe();
        f.secrets.write(QString(), openAIAccount);
        QSignalSpy analyzing(&f.manager, &TranscriptionManager::isAnalyzingChanged);
        const auto outcome = run(f.manager.generateInsights(std::nullopt));
        QCOMPARE(murlaneError(outcome.error)->message(),
                 QStringLiteral("Add your OpenAI API key to generate meeting memory."));
        QCOMPARE(analyzing.size(), 0);
        QCOMPARE(f.manager.error(), std::nullopt);
    }

    void insightsArePublished() {
        Fixture f(settingsPath());
        f.transcribe();
        QSignalSpy analyzing(&f.manager, &TranscriptionManager::isAnalyzingChanged);
        // The argument only describes the call window in the prompt; the resulting title, Pricing
        // sync, comes from the service's reply.
        const auto outcome = run(f.manager.generateInsights(QStringLiteral("Zoom Meeting")));
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        QCOMPARE(analyzing.size(), 2);
        QVERIFY(!f.manager.isAnalyzing());
        QCOMPARE(f.manager.insights().title, QStringLiteral("Pricing sync"));
        QCOMPARE(outcome.value->title, QStringLiteral("Pricing sync"));
        // Index 1 is the second chat message, the one that carries the window title and ends with
        // the transcript.
        const QString prompt =
            f.openAI.lastChatBody().value("messages").toArray().at(1).toObject().value("content").toString();
        QVERIFY(prompt.contains(QStringLiteral("call window: Zoom Meeting.\n\n")));
        QVERIFY(prompt.endsWith(QStringLiteral("Transcript:\n[Speaker A] Hello there.\n[Speaker B] Hi.")));
    }

    void failedInsightsKeepThePreviousMemory() {
        Fixture f(settingsPath());
        f.transcribe();
        f.openAI.setChatMode(OpenAITestServer::ChatMode::refusal);
        const auto outcome = run(f.manager.generateInsights(std::nullopt));
        QVERIFY(outcome.error);
        QCOMPARE(f.manager.error(),
                 std::optional<QString>(QStringLiteral(
                     "OpenAI declined to write notes for this call: I'm sorry, I can't help with that.")));
        QVERIFY(!f.manager.isAnalyzing());
        // Nothing was published before the refusal, so the title is still the default one.
        QCOMPARE(f.manager.insights().title, QStringLiteral("Untitled call"));
    }

    void transcriptFileHoldsTheTranscriptText() {
        Fixture f(settingsPath());
        QTemporaryDir folder;
        // Before any transcription the text is empty, and saving must then create no file at all.
        f.manager.saveTranscript(folder.path(), QStringLiteral("call"));
        QVERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());

        f.transcribe();
        const QString path = folder.filePath(QStringLiteral("call_transcript.txt"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is longer than the new transcript, so a write that did not truncate the
        // file would leave a tail behind and fail the comparison.
        old.write("an older and much longer transcript that must be replaced entirely");
        old.close();
        f.manager.saveTranscript(folder.path(), QStringLiteral("call"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), f.manager.transcriptText());

        try {
            // Missing folders are not created; the failure reaches the caller as an exception.
            f.manager.saveTranscript(folder.filePath(QStringLiteral("missing/folder")),
                                     QStringLiteral("call"));
            QFAIL("wrote into a missing folder");
        } catch (const std::exception&) {
        }
    }

    void storingKeysResetsTheVerifiedFlagOnlyOnChange_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<bool>("stillVerified");
        QTest::addColumn<QString>("nowStored");
        // The entered text is trimmed to key-1, which equals the stored key, so the verified flag
        // survives.
        QTest::newRow("same key with spaces") << "key-1"
                                              << "  key-1 \n"
                                              << true << "key-1";
        QTest::newRow("different key") << "key-1"
                                       << "key-2" << false << "key-2";
        QTest::newRow("emptied") << "key-1"
                                 << " " << false << "";
        QTest::newRow("still empty") << ""
                                     << "" << true << "";
    }
    void storingKeysResetsTheVerifiedFlagOnlyOnChange() {
        QFETCH(QString, stored);
        QFETCH(QString, entered);
        QFETCH(bool, stillVerified);
        QFETCH(QString, nowStored);
        // The row's tag is added to the name, so every row starts with a settings file of its own.
        Fixture f(settingsPath() + QTest::currentDataTag());
        // Member pointers let the same checks run for both services' keys.
        struct Key {
            QString account;
            const char* flag;
            void (TranscriptionManager::*set)(const QString&);
            bool (TranscriptionManager::*has)() const;
        };
        const QList<Key> keys{{assemblyAccount, "AssemblyAIKeyVerified",
                               &TranscriptionManager::setAssemblyAIKey,
                               &TranscriptionManager::hasAssemblyAIKey},
                              {openAIAccount, "OpenAIKeyVerified", &TranscriptionManager::setOpenAIKey,
                               &TranscriptionManager::hasOpenAIKey}};
        for (const Key& key : keys) {
            f.secrets.write(stored, key.account);
            // Starting from true makes the outcome readable: true afterwards means the setter left
            // the flag alone, false means it reset it.
            f.defaults.setBool(QString::fromLatin1(key.flag), true);
            QSignalSpy changed(&f.manager, &TranscriptionManager::keysChanged);
            (f.manager.*key.set)(entered);
            // The signal is expected once per call, even in the rows where the stored key stays
            // the same.
            QCOMPARE(changed.size(), 1);
            QCOMPARE(f.secrets.read(key.account), nowStored);
            QCOMPARE((f.manager.*key.has)(), !nowStored.isEmpty());
            QCOMPARE(f.defaults.boolValue(QString::fromLatin1(key.flag)), std::optional<bool>(stillVerified));
        }
    }
};

// The moc include below is needed because a class with Q_OBJECT is defined in this .cpp file.
MURLANE_TEST_GUILESS_MAIN(tst_TranscriptionManager)
#include "tst_TranscriptionManager.moc"
