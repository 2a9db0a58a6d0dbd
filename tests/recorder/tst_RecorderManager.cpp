/*
 * Puts the recorder into chosen states and checks what it publishes, stores and leaves alone; no
 * test here gets as far as a running capture. Tests of stored settings write them before
 * makeRecorder(), since the recorder reads them as it is created. The start tests arrange keys and
 * settings so that one check refuses, or call the pre-flight rule directly on a plain state. The
 * stop and reset tests switch the run's flags by hand through run(), then read pending(), the
 * signals and the meeting in the library.
 */
#include "RecorderFixture.h"
#include "WaitForTask.h"

#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"
#include "recorder/RecordingStarter.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookSettings.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

// The recorder's published state, its settings, the microphone choice, the
// pre-flight checks of a start, the stop's bookkeeping and the reset.
class tst_RecorderManager : public RecorderFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    // QTest calls init() and cleanup() around each data row, not just around each test function,
    // so every row sets up and tears down for itself.
    void init() { setUpFolder(); }
    void cleanup() { tearDown(); }

    // Both settings are on unless a real Bool says otherwise. The last row matters because
    // QVariant itself would turn the string "false" into false; the recorder has to ignore the
    // string and keep the default.
    void initialisationReadsSettings_data() {
        QTest::addColumn<QVariant>("border");
        QTest::addColumn<QVariant>("detection");
        QTest::addColumn<bool>("expectedBorder");
        QTest::addColumn<bool>("expectedDetection");

        QTest::newRow("absent") << QVariant() << QVariant() << true << true;
        QTest::newRow("stored false") << QVariant(false) << QVariant(false) << false << false;
        QTest::newRow("stored true") << QVariant(true) << QVariant(true) << true << true;
        QTest::newRow("a string is not a Bool")
            << QVariant(QStringLiteral("false")) << QVariant(QStringLiteral("no")) << true << true;
    }
    void initialisationReadsSettings() {
        QFETCH(QVariant, border);
        QFETCH(QVariant, detection);
        QFETCH(bool, expectedBorder);
        QFETCH(bool, expectedDetection);
        // An invalid variant writes nothing, which is how the "absent" row leaves its keys out. A
        // Bool and a string go through different setters, so the stored type is the one the row
        // names.
        auto store = [this](const char* key, const QVariant& value) {
            if (value.typeId() == QMetaType::Bool)
                m_defaults->setBool(QString::fromLatin1(key), value.toBool());
            else if (value.isValid())
                m_defaults->setString(QString::fromLatin1(key), value.toString());
        };
        store(RecordingChoices::showBorderKey, border);
        store(RecordingChoices::callDetectionKey, detection);

        RecorderManager& recorder = makeRecorder();
        QCOMPARE(recorder.choices().showRecordingBorder(), expectedBorder);
        QCOMPARE(recorder.choices().callDetectionEnabled(), expectedDetection);
        QVERIFY(recorder.isIdle());
        QCOMPARE(recorder.savePhase(), SavePhase::idle());
        QCOMPARE(recorder.lastErrorMessage(), std::nullopt);
        // Reading a setting never writes it back.
        QCOMPARE(m_defaults->contains(QString::fromLatin1(RecordingChoices::callDetectionKey)),
                 detection.isValid());
    }

    void callPreferencesFromSettings_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<CallPreferences>("expected");
        QTest::newRow("absent") << QByteArray() << CallPreferences();
        QTest::newRow("undecodable") << QByteArray("{not json") << CallPreferences();
        // A stored object has to be complete. With keys missing the result equals the defaults,
        // the same as for absent or broken JSON, and the one value that is there is not merged in.
        QTest::newRow("a key missing") << QByteArray(R"({"keepScreenRecording":false})") << CallPreferences();
        // The JSON has its keys in alphabetical order, while the struct begins with the screen and
        // ends with the webhook. Read by position the values would be false, true, true, false,
        // the exact opposite of what is expected, so this row shows that they are matched by name.
        QTest::newRow("stored")
            << QByteArray(R"({"keepAudioRecording":false,"keepScreenRecording":true,"sendToWebhook":true,)"
                          R"("storeTranscriptInCloud":false})")
            << CallPreferences{true, false, false, true};
    }
    void callPreferencesFromSettings() {
        QFETCH(QByteArray, stored);
        QFETCH(CallPreferences, expected);
        // An empty array stands for "absent": the key is not written at all, rather than written
        // with no bytes.
        if (!stored.isEmpty())
            m_defaults->setBytes(QString::fromLatin1(RecordingChoices::callPreferencesKey), stored);
        QCOMPARE(makeRecorder().choices().callPreferences(), expected);
    }

    void settersPersistTheirSettings() {
        RecorderManager& recorder = makeRecorder();
        QSignalSpy preferencesChanged(&recorder.choices(), &RecordingChoices::callPreferencesChanged);
        // Written even when the value does not change.
        recorder.choices().setCallPreferences(CallPreferences());
        QVERIFY(
            m_defaults->bytesValue(QString::fromLatin1(RecordingChoices::callPreferencesKey)).has_value());
        // Storing and announcing are separate: the call above wrote the key, but the signal is
        // kept for a value that differs.
        QCOMPARE(preferencesChanged.size(), 0);
        const CallPreferences changed{false, true, true, true};
        recorder.choices().setCallPreferences(changed);
        QCOMPARE(preferencesChanged.size(), 1);
        // Read back through the struct's own decoder, so the test fixes that the value survives
        // the round trip and not how its bytes look.
        QCOMPARE(CallPreferences::fromStoredDefault(
                     *m_defaults->bytesValue(QString::fromLatin1(RecordingChoices::callPreferencesKey))),
                 changed);

        recorder.choices().setCallDetectionEnabled(false);
        QCOMPARE(m_defaults->boolValue(QString::fromLatin1(RecordingChoices::callDetectionKey)), false);
        recorder.choices().setShowRecordingBorder(false);
        QCOMPARE(m_defaults->boolValue(QString::fromLatin1(RecordingChoices::showBorderKey)), false);
        recorder.choices().selectMicrophone(QStringLiteral("alsa_input.pci-builtin"));
        QCOMPARE(m_defaults->stringValue(QString::fromLatin1(RecordingChoices::selectedMicrophoneKey)),
                 QStringLiteral("alsa_input.pci-builtin"));
    }

    void savedClientNameFillsTheNameField_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trimmed") << QStringLiteral("  Acme Corp \n") << QStringLiteral("Acme Corp");
        // A name of spaces alone counts as no name and leaves the field empty.
        QTest::newRow("blank") << QStringLiteral("   ") << QString();
    }
    void savedClientNameFillsTheNameField() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        m_defaults->setString(QString::fromLatin1(RecordingChoices::lastClientNameKey), stored);
        QCOMPARE(makeRecorder().choices().clientNameInput(), expected);
    }

    // The fixture's list begins with the headset and also holds the built-in microphone. A stored
    // choice that is not in the list falls back to the first entry, and an empty list gives no
    // choice at all, whatever is stored.
    void microphoneChoice_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("noDevices");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing stored: the first")
            << QString() << false << QStringLiteral("alsa_input.usb-headset");
        QTest::newRow("stored and present")
            << QStringLiteral("alsa_input.pci-builtin") << false << QStringLiteral("alsa_input.pci-builtin");
        QTest::newRow("stored but unplugged: the first")
            << QStringLiteral("alsa_input.gone") << false << QStringLiteral("alsa_input.usb-headset");
        QTest::newRow("no microphones") << QStringLiteral("alsa_input.pci-builtin") << true << QString();
    }
    void microphoneChoice() {
        QFETCH(QString, stored);
        QFETCH(bool, noDevices);
        QFETCH(QString, expected);
        if (!stored.isEmpty())
            m_defaults->setString(QString::fromLatin1(RecordingChoices::selectedMicrophoneKey), stored);
        // Has to happen before makeRecorder(), so that the recorder finds the empty list when it
        // makes its choice.
        if (noDevices)
            m_microphones.clear();
        RecorderManager& recorder = makeRecorder();
        QCOMPARE(recorder.choices().selectedMicrophoneIDText(), expected);
        // The ID and the device go together: an empty text means that there is no device either.
        QCOMPARE(recorder.choices().selectedMicrophoneDevice().has_value(), !expected.isEmpty());
        // The unplugged choice is kept for when the microphone is back.
        QCOMPARE(m_defaults->stringValue(QString::fromLatin1(RecordingChoices::selectedMicrophoneKey)),
                 stored.isEmpty() ? std::nullopt : std::optional<QString>(stored));
    }

    void microphonesComeFromTheSoundServer() {
        // The real sound server of the test environment: its sources without
        // their monitors.
        RecorderManager::Configuration config = configuration();
        // Without a function to list them, the recorder asks the sound server itself, and the
        // answer comes later, hence the wait below.
        config.listMicrophones = nullptr;
        RecorderManager& recorder = launch(servicesConfiguration(), std::move(config));
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.choices().microphoneDevices().isEmpty(), 10000);
        for (const MicrophoneDevice& device : recorder.choices().microphoneDevices())
            QVERIFY2(!device.id.endsWith(QLatin1String(".monitor")), qPrintable(device.id));
        // Nothing is stored in this test, so the choice falls on the first source.
        QCOMPARE(recorder.choices().selectedMicrophoneIDText(),
                 recorder.choices().microphoneDevices().first().id);
    }

    // Each row fixes every earlier check, so the start ends at the row's
    // check, with its message and nothing else changed.
    void preflightChecksInOrder_data() {
        // This is how far the set-up goes, not the number in the row's name. Each level includes
        // those below it: 3 stores the AssemblyAI key, marks it as tested and stores the OpenAI
        // key, so the start ends at "OpenAI key not tested". Check 5 has a row for each storage
        // mode, and check 6 has none because it needs a state of its own, built in
        // transcriptSyncNeedsAManagedSession().
        QTest::addColumn<int>("passing");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        // A keyring that does not answer would read as "no key stored".
        QTest::newRow("0 secure store unavailable")
            << -1 << "ownR2"
            << "Secure storage is unavailable: the keyring is locked.";
        QTest::newRow("1 no AssemblyAI key")
            << 0 << "ownR2"
            << "Open Settings and add your AssemblyAI API key before recording.";
        QTest::newRow("2 AssemblyAI key not tested")
            << 1 << "ownR2"
            << "Open Settings and test your AssemblyAI API key before recording.";
        QTest::newRow("3 no OpenAI key")
            << 2 << "ownR2"
            << "Open Settings and add your OpenAI API key for meeting summaries and next steps.";
        QTest::newRow("4 OpenAI key not tested")
            << 3 << "ownR2"
            << "Open Settings and test your OpenAI API key before recording.";
        QTest::newRow("5 no managed session")
            << 4 << "managed"
            << "Continue with Google before recording so the call has a cloud home.";
        QTest::newRow("5 half-filled R2 settings")
            << 4 << "ownR2"
            << "Complete your R2 account, bucket, access key, and secret key before recording.";
        QTest::newRow("7 webhook address not https")
            << 5 << "ownR2"
            << "Add a valid HTTPS webhook URL or turn off webhook delivery.";
        QTest::newRow("8 managed address not https") << 6 << "managed"
                                                     << "Enter a valid HTTPS Murlane Cloud API URL.";
    }
    void preflightChecksInOrder() {
        QFETCH(int, passing);
        QFETCH(QString, mode);
        QFETCH(QString, message);
        const bool managed = mode == QLatin1String("managed");
        // The row's message is what the store gives as its reason, so the check below also shows
        // that the text reaches the user unchanged.
        if (passing < 0)
            m_secrets->setUnavailable(message);
        m_defaults->setString(QStringLiteral("StorageMode"), mode);
        if (passing >= 1)
            m_secrets->write(QStringLiteral("assembly-key"), SecretAccount::assemblyAIKey);
        if (passing >= 2)
            m_defaults->setBool(QStringLiteral("AssemblyAIKeyVerified"), true);
        if (passing >= 3)
            m_secrets->write(QStringLiteral("openai-key"), SecretAccount::openAIKey);
        if (passing >= 4)
            m_defaults->setBool(QStringLiteral("OpenAIKeyVerified"), true);
        // Exactly 4, since from 5 on the storage is set up completely. In managed mode this level
        // stores nothing more, and the missing session is what stops the start.
        if (passing == 4 && !managed) {
            // Everything but the secret key.
            m_defaults->setString(QStringLiteral("R2AccountID"), accountID);
            m_defaults->setString(QStringLiteral("R2Bucket"), QStringLiteral("media"));
            m_secrets->write(QStringLiteral("key-id"), SecretAccount::r2AccessKeyID);
        }
        if (passing >= 5)
            managed ? configureManaged() : configureOwnR2();
        // The message offers turning delivery off as the other way out, so the row needs both
        // parts: an address without https and the preference that asks for delivery.
        if (passing == 5) {
            m_defaults->setString(QString::fromLatin1(WebhookSettings::urlKey),
                                  QStringLiteral("http://hooks.example/in"));
            CallPreferences preferences;
            preferences.sendToWebhook = true;
            m_defaults->setBytes(QString::fromLatin1(RecordingChoices::callPreferencesKey),
                                 preferences.toStoredDefault());
        }
        // Written after configureManaged(), so that this plain http address is the one that stands
        // while the session stays in place.
        if (passing == 6)
            m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"),
                                  QStringLiteral("http://127.0.0.1:1/api"));

        RecorderManager& recorder = makeRecorder();
        QSignalSpy starting(&recorder, &RecorderManager::isStartingChanged);
        // A phase that a start would not leave by chance. With idle here, a refused start that
        // reset the phase would look the same as one that left it alone.
        recorder.run().setSavePhase(SavePhase::completeWithWarning(QStringLiteral("earlier")));
        QVERIFY(!startRecording());
        QCOMPARE(recorder.lastErrorMessage(), std::optional<QString>(message));
        // A refused start never enters the starting state, not even for a moment: the spy would
        // have counted the change to true and the one back to false.
        QCOMPARE(starting.size(), 0);
        QVERIFY(recorder.isIdle());
        QCOMPARE(recorder.savePhase(), SavePhase::completeWithWarning(QStringLiteral("earlier")));
        QVERIFY(m_services->cloudStorage().libraryMeetings().isEmpty());
        // The refusal comes before a capture is built and before the storage server is asked
        // anything.
        QVERIFY(m_captures.isEmpty());
        QCOMPARE(m_s3->requests().size(), 0);
    }

    void transcriptSyncNeedsAManagedSession() {
        // The sixth check, on its own: the managed storage counts as
        // configured for the check before it, but the session is missing.
        PreflightState state;
        // Everything the earlier checks look at is in order, so the result can only come from the
        // one field left out below.
        state.hasAssemblyAIKey = state.assemblyAIKeyVerified = state.hasOpenAIKey = state.openAIKeyVerified =
            true;
        state.isStorageConfigured = true;
        state.mode = StorageMode::managed;
        state.hasManagedSession = false;
        // The state's call preferences are untouched here, so this result also relies on
        // transcript sync being on by default. Turning it off is the only change before the next
        // call, and it is enough to let the start through.
        QCOMPARE(RecordingStarter::preflightFailure(state),
                 std::optional<QString>(QStringLiteral(
                     "Sign in to Murlane Cloud or turn off transcript sync before recording.")));
        state.callPreferences.storeTranscriptInCloud = false;
        QCOMPARE(RecordingStarter::preflightFailure(state), std::nullopt);
        // With the user's own bucket the check never applies.
        state.mode = StorageMode::ownR2;
        state.callPreferences.storeTranscriptInCloud = true;
        QCOMPARE(RecordingStarter::preflightFailure(state), std::nullopt);
    }

    void anUnavailableKeyringIsNamedFirst() {
        PreflightState state;
        state.secretStoreAvailable = false;
        state.secretStoreMessage = QStringLiteral("Secure storage is unavailable: the keyring is locked.");
        // No other field is set, yet the answer is the store's own message and not one about a
        // missing key.
        QCOMPARE(RecordingStarter::preflightFailure(state), std::optional<QString>(state.secretStoreMessage));
    }

    // "title" is the name the meeting gets and "field" is what the input shows afterwards. In the
    // first row the outer spaces go and both "/" and ":" become "-", so " Team / Sync: Q3 " turns
    // into "Team - Sync- Q3" in both places. A title taken from the saved name is not written into
    // the field, and blank input stays as it was typed.
    void typedNameIsCleaned_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("field");
        QTest::newRow("slashes and colons")
            << QStringLiteral(" Team / Sync: Q3 ") << QString() << QStringLiteral("Team - Sync- Q3")
            << QStringLiteral("Team - Sync- Q3");
        QTest::newRow("empty field: the saved name")
            << QString() << QStringLiteral("Acme") << QStringLiteral("Acme") << QString();
        QTest::newRow("nothing") << QStringLiteral("   ") << QString() << QString() << QStringLiteral("   ");
    }
    void typedNameIsCleaned() {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        QFETCH(QString, title);
        QFETCH(QString, field);
        if (!saved.isEmpty())
            m_defaults->setString(QString::fromLatin1(RecordingChoices::lastClientNameKey), saved);
        RecorderManager& recorder = makeRecorder();
        // A saved name has already filled the field when the recorder was made, so setting it
        // here, even to nothing, replaces that. In the "Acme" row the title therefore comes from
        // the settings and not from the field.
        recorder.choices().setClientNameInput(typed);
        const std::optional<QString> resolved = RecordingStarter::resolvedManualTitle(recorder.choices());
        // No title and an empty title count as the same here.
        QCOMPARE(resolved.value_or(QString()), title);
        QCOMPARE(recorder.choices().clientNameInput(), field);
    }

    // Half a second rounds up, so 1500 ms gives 2 while 1400 ms gives 1, and a call under half a
    // second has length 0. An end before the start, as after a clock change, gives 0 and not a
    // negative length.
    void stopRoundsTheDuration_data() {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("1.4 s") << 1400 << qint64(1);
        QTest::newRow("1.5 s") << 1500 << qint64(2);
        QTest::newRow("0.9 s") << 900 << qint64(1);
        QTest::newRow("0.4 s") << 400 << qint64(0);
        QTest::newRow("end before start") << -3000 << qint64(0);
        QTest::newRow("an hour") << 3600400 << qint64(3600);
    }
    void stopRoundsTheDuration() {
        QFETCH(int, milliseconds);
        QFETCH(qint64, seconds);
        RecorderManager& recorder = makeRecorder();
        // Capture seldom begins on a whole second.
        const QDateTime start = m_clock->now().addMSecs(700);
        recorder.run().setRecording(true);
        // Only the start time matters here. The length comes from the end passed to
        // stopRecording(), so the test does not have to wait.
        recorder.run().startDurationTimer(start);
        QSignalSpy state(&recorder, &RecorderManager::recordingStateChange);
        QSignalSpy stopped(&recorder, &RecorderManager::recordingStopped);
        recorder.stopRecording(start.addMSecs(milliseconds));
        // Everything from here on is read without running the event loop: the stop fills in the
        // pending meeting, changes the state and adds the library entry before it returns.
        QCOMPARE(recorder.pending().duration, seconds);
        QVERIFY(recorder.pending().id.has_value());
        QVERIFY(!recorder.isRecording());
        QVERIFY(recorder.isProcessing());
        QCOMPARE(recorder.savePhase(), SavePhase::finalizing());
        QCOMPARE(state.size(), 1);
        QCOMPARE(state.first().first().toBool(), false);
        // The windows open the side panel for the save.
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(stopped.first().first().toBool(), false);
        // The library shows the meeting while it is saved.
        const std::optional<MeetingRecord> record =
            m_services->cloudStorage().meeting(*recorder.pending().id);
        QVERIFY(record.has_value());
        QCOMPARE(record->durationSeconds, seconds);
        // The end is the length after the start, also as stored in whole seconds.
        QCOMPARE(record->startedAt, start);
        QCOMPARE(record->endedAt, start.addSecs(seconds));
        // Take the 1.4 s row with a start at 0.7 s past a whole second. The true end would be at
        // 2.1 s, and with the fractions dropped the two times would be 2 s apart, against a length
        // of 1. One second after the start is 1.7 s, which leaves 1 s between them.
        const QJsonObject json = record->toJson();
        QCOMPARE(
            QDateTime::fromString(json.value(QStringLiteral("startedAt")).toString(), Qt::ISODate)
                .secsTo(QDateTime::fromString(json.value(QStringLiteral("endedAt")).toString(), Qt::ISODate)),
            seconds);
        QCOMPARE(record->saveStatus, MeetingSaveStatus::processing);
        // No name was typed and no call was detected, so the entry gets the fallback title until
        // the save finds a better one.
        QCOMPARE(record->insights.title, QStringLiteral("Untitled call"));
        QCOMPARE(record->screenFileExtension, std::optional<QString>(QStringLiteral("mp4")));
    }

    // Without a start time the stop counts back from the end by the measured duration. The start
    // keeps the fraction, 12600 ms before the end, while the length is rounded from 12.6 to 13.
    void stopWithoutStartTimeUsesTheDuration() {
        RecorderManager& recorder = makeRecorder();
        recorder.run().setRecording(true);
        recorder.run().setDuration(12.6);
        const QDateTime end = m_clock->now();
        recorder.stopRecording(end);
        QCOMPARE(recorder.pending().startedAt, std::optional<QDateTime>(end.addMSecs(-12600)));
        QCOMPARE(recorder.pending().duration, qint64(13));
    }

    void stopBeforeStartAndSecondStopDoNothing() {
        RecorderManager& recorder = makeRecorder();
        QSignalSpy state(&recorder, &RecorderManager::recordingStateChange);
        // While idle, all three ways to end a recording must return without a signal or a change
        // of state.
        recorder.stop();
        recorder.stopRecording(m_clock->now());
        recorder.discardRecording();
        QVERIFY(recorder.isIdle());
        QCOMPARE(state.size(), 0);
        recorder.run().setRecording(true);
        recorder.stopRecording(m_clock->now());
        const QUuid id = *recorder.pending().id;
        // The flag was cleared by the first stop, so this one has nothing to end. Had it been
        // taken, the length would be 60 or the meeting would have a new ID, and the save already
        // under way would lose its own.
        recorder.stopRecording(m_clock->now().addSecs(60));
        QCOMPARE(state.size(), 1);
        QCOMPARE(*recorder.pending().id, id);
        QCOMPARE(recorder.pending().duration, qint64(0));
    }

    // The pending ID decides what survives a reset. With one, the title and the start time still
    // belong to a meeting to be saved; without one they are leftovers and are cleared.
    void resetKeepsAPendingMeetingsFields_data() {
        QTest::addColumn<bool>("pendingID");
        QTest::newRow("pending meeting") << true;
        QTest::newRow("no pending meeting") << false;
    }
    void resetKeepsAPendingMeetingsFields() {
        QFETCH(bool, pendingID);
        RecorderManager& recorder = makeRecorder();
        if (pendingID)
            recorder.pending().id = QUuid::createUuid();
        recorder.pending().startedAt = m_clock->now();
        recorder.pending().manualTitle = QStringLiteral("Weekly");
        recorder.run().setDetectedCall(DetectedCall{QStringLiteral("Zoom"), QStringLiteral("Standup"), {}});
        recorder.run().setProcessing(true);
        // A level above zero, so that the check after the reset can see it fall back.
        recorder.run().setLevels(0.5f, 0.25f);
        QSignalSpy complete(&recorder, &RecorderManager::processingComplete);
        recorder.resetRecordingState();
        QVERIFY(recorder.isIdle());
        QCOMPARE(recorder.micLevel(), 0.0f);
        // Announced once in both rows, whether or not a meeting is pending.
        QCOMPARE(complete.size(), 1);
        QCOMPARE(recorder.pending().manualTitle.has_value(), pendingID);
        QCOMPARE(recorder.pending().startedAt.has_value(), pendingID);
        // The call of this recording never names the next one.
        QCOMPARE(recorder.detectedCall(), std::nullopt);
    }

    // Two events are the same when their titles match apart from case and they start close
    // together. "STANDUP" at 09:00:50 is dropped against "Standup" at 09:00:10, while the one at
    // 09:01:10 is kept. An equal start alone is not enough, as "Review" shows. The first of a pair
    // wins and the order stays, so the caller puts the preferred source in front.
    void upcomingEventsAreDeduplicated() {
        const QDateTime nine(QDate(2026, 5, 4), QTime(9, 0, 10), Qt::UTC);
        const QList<UpcomingCalendarEvent> events{
            {QStringLiteral("cloud-1"), QStringLiteral("Standup"), nine, nine.addSecs(900)},
            {QStringLiteral("local-1"), QStringLiteral("STANDUP"), nine.addSecs(40), nine.addSecs(900)},
            {QStringLiteral("local-2"), QStringLiteral("Standup"), nine.addSecs(60), nine.addSecs(900)},
            {QStringLiteral("local-3"), QStringLiteral("Review"), nine, nine.addSecs(900)},
        };
        const QList<UpcomingCalendarEvent> kept = RecorderManager::dedupeUpcomingEvents(events);
        QCOMPARE(kept.size(), 3);
        QCOMPARE(kept.at(0).id, QStringLiteral("cloud-1"));
        QCOMPARE(kept.at(1).id, QStringLiteral("local-2"));
        QCOMPARE(kept.at(2).id, QStringLiteral("local-3"));
    }
};

MURLANE_TEST_MAIN(tst_RecorderManager)
#include "tst_RecorderManager.moc"
