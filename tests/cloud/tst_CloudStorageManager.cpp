// The published storage manager: its state over the storage settings, the library list and its
// refresh, playback and webhook links, the transport factory and the R2
// connection test.

#include "StorageManagerFixture.h"
#include "SuiteMain.h"
#include "WaitForTask.h"
#include "cloud/CryptoHelpers.h"
#include "cloud/library/LocalMeetingsStore.h"
#include "cloud/library/MeetingFileCoder.h"
#include "cloud/managed/ManagedMediaStreamingTransport.h"
#include "cloud/managed/ManagedMeetingCloud.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "core/Sleeper.h"
#include "core/UserReadableError.h"
#include "model/FileSystemError.h"
#include "model/MurlaneError.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUrlQuery>

using namespace murlane;

namespace {

// A run of the recovery that takes until the test lets it end.
QCoro::Task<> heldUntil(CancellationToken released) {
    // The hour is only an upper bound. Cancelling the token makes sleepFor throw SleepCancelled,
    // which is swallowed here so that the held run ends as a normal completion instead of passing
    // a failure on to whoever waits for it.
    try {
        co_await sleepFor(std::chrono::hours(1), released);
    } catch (const SleepCancelled&) {
    }
}

} // namespace

// Each test gets its own manager on top of state the fixture holds: m_defaults and m_secrets carry
// the stored settings and credentials, m_server answers as the managed cloud and m_s3 as the
// bucket. Many tests prepare stored values and meeting files before they make the manager, because
// what it finds at construction is part of what they check.
class tst_CloudStorageManager : public StorageManagerFixture {
    Q_OBJECT

private Q_SLOTS:
    // The S3 server is started once for the whole suite, while setUp() and tearDown() run around
    // each test row. If it does not start, Qt Test runs none of the test functions, and the
    // server's own error text is the reported reason.
    void initTestCase() { QVERIFY2(startS3(), qPrintable(m_s3->errorText())); }
    void cleanupTestCase() { stopS3(); }
    void init() { QVERIFY(setUp()); }
    void cleanup() { tearDown(); }

    // State, mode and context

    // The published mode and readiness are those of the storage settings
    // (tested on their own), announced when the settings change, whoever
    // changes them.
    void publishedStateFollowsTheSettings() {
        // The stored text differs from the written form "ownR2" only in its first letter. It is
        // not accepted as that mode: the manager comes up as managed.
        m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("OwnR2"));
        const auto manager = makeManager();
        StorageSettings& settings = manager->storageSettings();
        QCOMPARE(manager->mode(), StorageMode::managed);
        QVERIFY(manager->isStorageConfigured());
        QVERIFY(manager->hasManagedSession());

        QSignalSpy modeChanged(manager.get(), &CloudStorageManager::modeChanged);
        QSignalSpy announced(manager.get(), &CloudStorageManager::storageConfigurationChanged);
        QSignalSpy settingsAnnounced(&settings, &StorageSettings::configurationChanged);
        // Setting the mode that is already in force still replaces the stored text, "OwnR2"
        // becoming "managed". The published mode was managed before and after, so modeChanged
        // stays at 0.
        manager->setMode(StorageMode::managed);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), std::optional<QString>("managed"));
        QCOMPARE(modeChanged.size(), 0);
        // No R2 values are stored yet, so the switch leaves the storage unconfigured. The session
        // token is still in the secret store at this point, which shows that hasManagedSession()
        // depends on the mode as well as on the token.
        manager->setMode(StorageMode::ownR2);
        QCOMPARE(settings.mode(), StorageMode::ownR2);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), std::optional<QString>("ownR2"));
        QCOMPARE(modeChanged.size(), 1);
        QVERIFY(!manager->isStorageConfigured());
        QVERIFY(!manager->hasManagedSession());
        // This change goes through the settings object and not through the manager. The manager
        // has to follow it and announce it as its own second mode change.
        settings.setMode(StorageMode::managed);
        QCOMPARE(manager->mode(), StorageMode::managed);
        QCOMPARE(modeChanged.size(), 2);
        // An empty token counts as no session. The write goes straight to the secret store, so
        // neither the manager nor its settings object is the one asked to make the change, yet
        // both answers must reflect it.
        m_secrets->write(QString(), tokenAccount);
        QVERIFY(!manager->isStorageConfigured());
        QVERIFY(!manager->hasManagedSession());
        // Equal counts show that the manager passes each announcement of the settings on exactly
        // once. The lower bound that follows keeps the comparison from holding trivially with 0 on
        // both sides.
        QCOMPARE(announced.size(), settingsAnnounced.size());
        QVERIFY(announced.size() >= 2);

        useOwnR2();
        const CloudStorageContext context = manager->recordingContext(StorageMode::ownR2);
        QCOMPARE(context.mode, StorageMode::ownR2);
        QCOMPARE(context.r2Signer, settings.r2SignerFromSettings());
        // Needed beside the equality above, since two empty optionals would compare equal as well.
        QVERIFY(context.r2Signer);
    }

    void accountSettingsAreRead() {
        m_defaults->setString(QStringLiteral("ManagedEmail"), QStringLiteral("ada@example.com"));
        m_defaults->setStringList(QStringLiteral("CalendarEmails"),
                                  {QStringLiteral("a@x.com"), QStringLiteral("b@x.com")});
        auto manager = makeManager();
        QCOMPARE(manager->managedEmail(), std::optional<QString>("ada@example.com"));
        QCOMPARE(manager->calendarEmails(), (QStringList{"a@x.com", "b@x.com"}));
        QVERIFY(!manager->isSigningIn() && !manager->isConnectingCalendar() && !manager->isLoadingLibrary());

        // The same key now holds a plain string where a list is expected. It is read as no
        // addresses at all and not as a list of one.
        m_defaults->setString(QStringLiteral("CalendarEmails"), QStringLiteral("a@x.com"));
        manager = makeManager();
        QCOMPARE(manager->calendarEmails(), QStringList());
    }

    void recoveryRunsOnceAfterInitialisation() {
        auto manager = makeManager();
        // The constructor only schedules the recovery: the count is still 0 when it returns, and
        // the run comes once QTRY_COMPARE lets the event loop turn. The short wait afterwards
        // gives an unwanted second run the chance to show up.
        QCOMPARE(m_recoveryRuns, 0);
        QTRY_COMPARE(m_recoveryRuns, 1);
        QTest::qWait(20);
        QCOMPARE(m_recoveryRuns, 1);

        // The second manager is destroyed before the event loop turns, so the recovery it
        // scheduled must never start and the count stays at 1.
        manager = makeManager();
        manager.reset();
        QTest::qWait(20);
        QCOMPARE(m_recoveryRuns, 1);
    }

    // A recovery asked for while one runs (a recording's start beside the
    // launch's, or a start after one whose wait gave up) waits for that run:
    // two runs side by side would settle the same rows.
    void aRecoveryAskedForWhileOneRunsWaitsForIt() {
        // The recovery is replaced by one that counts its start and then stays suspended. The
        // token is captured by value, and cancelling the test's own copy still ends the wait, so
        // copies of a CancellationToken have to share their state.
        CloudStorageManager::Configuration held = configuration();
        CancellationToken released;
        held.interruptedUploadRecovery = [this, released] {
            ++m_recoveryRuns;
            return heldUntil(released);
        };
        CloudStorageManager manager(held);
        QTRY_COMPARE(m_recoveryRuns, 1);
        bool firstEnded = false;
        bool secondEnded = false;
        // The lambda captures nothing and gets the manager and the flag as parameters. Captures of
        // a coroutine lambda live in the lambda object and not in the coroutine's frame, so they
        // would tie each task to the lifetime of the lambda.
        auto wait = [](CloudStorageManager& cloud, bool& ended) -> QCoro::Task<> {
            co_await cloud.recoverInterruptedUploads();
            ended = true;
        };
        QCoro::Task<> first = wait(manager, firstEnded);
        QCoro::Task<> second = wait(manager, secondEnded);
        // A QCoro task runs up to its first suspension as soon as it is called. Both requests have
        // therefore already reached the manager here, and a count of 1 means that neither started
        // a run of its own.
        QCOMPARE(m_recoveryRuns, 1);
        QVERIFY(!firstEnded && !secondEnded);

        released.cancel();
        waitForTask(std::move(first));
        waitForTask(std::move(second));
        QVERIFY(firstEnded && secondEnded);
        QCOMPARE(m_recoveryRuns, 1);
        // Once it has ended, the next one is a run of its own.
        waitForTask(manager.recoverInterruptedUploads());
        // The token stays cancelled, so this run is not held. The count goes from 1, the run
        // shared by both waiters, to 2.
        QCOMPARE(m_recoveryRuns, 2);
    }

    // The library list

    void saveAppendsThenReplacesInLibraryOrder() {
        const auto manager = makeManager();
        QSignalSpy changed(manager.get(), &CloudStorageManager::libraryMeetingsChanged);
        // The list runs from the newest start to the oldest. "older" and "twin" share one start
        // time, so their order can only come from the order in which they were saved.
        const QUuid older = QUuid::createUuid(), newer = QUuid::createUuid(), twin = QUuid::createUuid();
        manager->saveLocalMeeting(record(older, "2024-01-01T10:00:00Z"));
        manager->saveLocalMeeting(record(newer, "2024-02-01T10:00:00Z"));
        manager->saveLocalMeeting(record(twin, "2024-01-01T10:00:00Z"));
        QCOMPARE(changed.size(), 3);
        QCOMPARE(manager->libraryMeetings().size(), 3);
        QCOMPARE(manager->libraryMeetings().at(0).id, newer);
        QCOMPARE(manager->libraryMeetings().at(1).id, older);
        QCOMPARE(manager->libraryMeetings().at(2).id, twin);

        // A known id replaces its entry and keeps its place. Had the save removed the record and
        // appended it again, the twin with the same start time would have moved up to index 1.
        MeetingRecord changedOlder = record(older, "2024-01-01T10:00:00Z");
        changedOlder.callTitle = QStringLiteral("Renamed");
        manager->saveLocalMeeting(changedOlder);
        QCOMPARE(manager->libraryMeetings().size(), 3);
        QCOMPARE(manager->libraryMeetings().at(1).callTitle, std::optional<QString>("Renamed"));
        QCOMPARE(manager->libraryMeetings().at(2).id, twin);
        QVERIFY(QFile::exists(meetingFile(older)));
        // Read back from the files, equal start times come in listing order.
        const QList<MeetingRecord> reloaded = manager->loadLocalMeetings();
        // Only the first entry is compared by position, because "newer" is alone with its start
        // time. The other two share theirs and may come back in either order, so they are only
        // looked up.
        QCOMPARE(reloaded.size(), 3);
        QCOMPARE(reloaded.first(), manager->libraryMeetings().first());
        for (const MeetingRecord& meeting : manager->libraryMeetings())
            QVERIFY(reloaded.contains(meeting));
    }

    // The program reads its library on a worker: the manager is usable at
    // once, and what is saved or settled before the list is in survives it.
    void libraryLoadsInTheBackground() {
        // Four of the five ids get a file before the manager exists. savedMeanwhile gets none, so
        // it can only enter the list through the save made while the worker reads.
        const QUuid older = QUuid::createUuid(), newer = QUuid::createUuid(), renamed = QUuid::createUuid(),
                    interrupted = QUuid::createUuid(), savedMeanwhile = QUuid::createUuid();
        writeMeetingFile(record(older, "2024-01-01T10:00:00Z"));
        writeMeetingFile(record(newer, "2024-03-01T10:00:00Z"));
        writeMeetingFile(record(renamed, "2024-02-01T10:00:00Z"));
        // This is the state a save leaves behind when the program ends in the middle of
        // transcribing: a status of processing that no running task will ever complete.
        MeetingRecord processing = record(interrupted, "2023-06-01T10:00:00Z");
        processing.saveStatus = MeetingSaveStatus::processing;
        processing.saveStage = MeetingSaveStage::transcribing;
        writeMeetingFile(processing);

        // The local variable hides the fixture's method of the same name, hence the explicit
        // this->. The manager is built directly from the changed configuration because
        // makeManager() takes none.
        CloudStorageManager::Configuration configuration = this->configuration();
        configuration.loadsLibraryInBackground = true;
        const auto manager = std::make_unique<CloudStorageManager>(configuration);
        QSignalSpy changed(manager.get(), &CloudStorageManager::libraryMeetingsChanged);
        // The event loop has not turned since the constructor, so the worker's list cannot have
        // been taken in yet, however quickly the files were read. That makes these two checks
        // independent of timing.
        QVERIFY(manager->isLoadingLibrary());
        QVERIFY(manager->libraryMeetings().isEmpty());

        // Asked before the list is in, as the recorder does at launch.
        manager->normalizeInterruptedSaves();
        // Two kinds of overlap are covered. The worker may already have read the renamed meeting
        // with its old title, and the other one had no file when the manager was made. Both saves
        // must win over the worker's list, and neither meeting may appear twice.
        MeetingRecord newTitle = record(renamed, "2024-02-01T10:00:00Z");
        newTitle.callTitle = QStringLiteral("Renamed meanwhile");
        manager->saveLocalMeeting(newTitle);
        manager->saveLocalMeeting(record(savedMeanwhile, "2024-04-01T10:00:00Z"));
        QCoro::Task<> refresh = manager->refreshLibrary();

        QTRY_VERIFY(!manager->isLoadingLibrary());
        QVERIFY(changed.size() >= 1);
        const QList<MeetingRecord> library = manager->libraryMeetings();
        QList<QUuid> ids;
        for (const MeetingRecord& meeting : library)
            ids.append(meeting.id);
        // By start time the order is April, March, February and January 2024, then June 2023. Five
        // entries for five ids also shows that no overlap produced a duplicate.
        QCOMPARE(ids, (QList<QUuid>{savedMeanwhile, newer, renamed, older, interrupted}));
        QCOMPARE(library.at(2).callTitle, std::optional<QString>("Renamed meanwhile"));
        QCOMPARE(library.at(4).saveStatus, MeetingSaveStatus::failed);
        // Settling the interrupted save has to reach the meeting file too. If only the list
        // changed, the next launch would find the same unfinished save again.
        QCOMPARE(LocalMeetingsStore::readFile(meetingFile(interrupted), StorageMode::ownR2)->saveStatus,
                 MeetingSaveStatus::failed);
        // The refresh asked for meanwhile ran once the list was in, and left
        // it as this computer has it.
        waitForTask(std::move(refresh));
        QTRY_VERIFY(!manager->isLoadingLibrary());
        QCOMPARE(manager->libraryMeetings().size(), 5);
        QCOMPARE(manager->libraryMeetings().at(2).callTitle, std::optional<QString>("Renamed meanwhile"));
    }

    // A manager that goes while its library is still being read is not
    // touched by the answer.
    void aManagerGoneBeforeItsLibraryIsInIsLeftAlone() {
        // Two hundred files make it likely that the worker is still reading when the manager is
        // destroyed a few lines below.
        for (int index = 0; index < 200; ++index)
            writeMeetingFile(record(QUuid::createUuid(), "2024-01-01T10:00:00Z"));
        CloudStorageManager::Configuration configuration = this->configuration();
        configuration.loadsLibraryInBackground = true;
        auto manager = std::make_unique<CloudStorageManager>(configuration);
        QVERIFY(manager->isLoadingLibrary());
        manager.reset();
        // The worker's answer arrives on a later turn and finds nobody.
        QThreadPool::globalInstance()->waitForDone();
        // A finished worker has only queued its answer, and it takes a turn of the event loop to
        // deliver it. There is no value left to compare: the test passes if the delivery does not
        // touch the destroyed manager.
        QTest::qWait(50);
    }

    // The list holds no transcript and no notes; they stay in the meeting
    // file, the list record says so, and whatever writes such a record back
    // (a status change, the settling of an interrupted save) writes every
    // field the file held with it. A file that cannot give them back is not
    // written.
    void aSaveOfAListRecordKeepsEveryField_data() {
        QTest::addColumn<bool>("interrupted");
        QTest::addColumn<bool>("fileGone");
        QTest::newRow("a status change") << false << false;
        QTest::newRow("an interrupted save settled") << true << false;
        QTest::newRow("file gone meanwhile") << false << true;
    }

    void aSaveOfAListRecordKeepsEveryField() {
        QFETCH(bool, interrupted);
        QFETCH(bool, fileGone);
        const QString transcript = QStringLiteral("Speaker A: the roadmap slips a week");
        // Fields of both kinds are filled in: the title and the participants, which the list
        // keeps, and the transcript, the summary and the action items, which it leaves in the
        // file. The checks below tell the two apart.
        MeetingRecord stored = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        stored.transcript = transcript;
        stored.insights.title = QStringLiteral("Roadmap");
        stored.insights.summary = QStringLiteral("The roadmap slips a week.");
        stored.insights.aiNotes = QStringLiteral("## Roadmap\n- Slips a week");
        stored.insights.participants = {QStringLiteral("Ada"), QStringLiteral("Grace")};
        stored.insights.actionItems = {{QUuid::createUuid(), QStringLiteral("Ada"),
                                        QStringLiteral("Tell the customer"), QStringLiteral("Friday")}};
        stored.insights.decisions = {QStringLiteral("Ship a week later")};
        stored.preferences.storeTranscriptInCloud = true;
        // An interruption during cleaningUp is settled as saved, as the check of the written file
        // shows, whereas one during transcribing, in libraryLoadsInTheBackground, is settled as
        // failed.
        if (interrupted) {
            stored.saveStatus = MeetingSaveStatus::processing;
            stored.saveStage = MeetingSaveStage::cleaningUp;
        }
        writeMeetingFile(stored);

        CloudStorageManager::Configuration configuration = this->configuration();
        configuration.loadsLibraryInBackground = true;
        const auto manager = std::make_unique<CloudStorageManager>(configuration);
        QTRY_VERIFY(!manager->isLoadingLibrary());
        QCOMPARE(manager->libraryMeetings().size(), 1);
        // A copy is taken because this is how a caller works: it picks up a list record, which has
        // no transcript and no summary, changes one field and hands it back to be saved.
        MeetingRecord listed = manager->libraryMeetings().first();
        QCOMPARE(listed.transcript, std::nullopt);
        QVERIFY(listed.transcriptInFile);
        // What the list shows stays; the notes go to the file.
        QCOMPARE(listed.displayTitle(), QStringLiteral("Roadmap"));
        QCOMPARE(listed.insights.participants, stored.insights.participants);
        QCOMPARE(listed.insights.summary, QString());
        QVERIFY(listed.insights.actionItems.isEmpty());
        QVERIFY(listed.notesInFile);
        // Compared as stored: an action item's id is not part of its file.
        QCOMPARE(manager->meeting(stored.id)->toJson(), stored.toJson());

        // The file is removed only after the list was read, so the list record still claims a
        // transcript and notes that can no longer be fetched.
        if (fileGone)
            QVERIFY(QFile::remove(meetingFile(stored.id)));
        if (interrupted) {
            manager->normalizeInterruptedSaves();
        } else {
            listed.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
            if (fileGone) {
                // The save has to fail as a whole. Writing the list record alone would create a
                // file without the transcript and the notes, and would look like a complete
                // meeting at the next launch.
                QVERIFY_THROWS_EXCEPTION(FileSystemError, manager->saveLocalMeeting(listed));
                QVERIFY(!QFileInfo::exists(meetingFile(stored.id)));
                // The list must still show the old delivery status: a change that did not reach
                // the file may not appear in the list either.
                QCOMPARE(manager->libraryMeetings().first().webhookDeliveryStatus, std::nullopt);
                return;
            }
            manager->saveLocalMeeting(listed);
        }

        const std::optional<MeetingRecord> written =
            LocalMeetingsStore::readFile(meetingFile(stored.id), StorageMode::ownR2);
        QVERIFY(written);
        QCOMPARE(written->transcript, std::optional<QString>(transcript));
        QCOMPARE(written->insights.toJson(), stored.insights.toJson());
        QCOMPARE(written->saveStatus, MeetingSaveStatus::saved);
        // For a plain status change the whole record can be compared, since the delivery status is
        // the only field that may differ from what was stored. Settling changes the save state
        // itself, so that row is checked field by field above.
        if (!interrupted) {
            MeetingRecord expected = stored;
            expected.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
            QCOMPARE(written->toJson(), expected.toJson());
        }
        // The save filled the record up from the file in order to write it. The list entry must
        // come out of this slim again, with both flags set, while meeting() still returns the full
        // contents.
        QCOMPARE(manager->libraryMeetings().first().transcript, std::nullopt);
        QVERIFY(manager->libraryMeetings().first().transcriptInFile);
        QVERIFY(manager->libraryMeetings().first().notesInFile);
        QCOMPARE(manager->meeting(stored.id)->toJson(), written->toJson());
    }

    void failedSaveLeavesListUnchanged() {
        const auto manager = makeManager();
        // The folder is replaced by a plain file of the same name, so no meeting file can be
        // created below it. The list staying empty shows that a record is not listed when its file
        // could not be written.
        QDir(meetingsFolder()).removeRecursively();
        touch(meetingsFolder(), "a file where the folder should be");
        QVERIFY_THROWS_EXCEPTION(
            FileSystemError, manager->saveLocalMeeting(record(QUuid::createUuid(), "2024-01-01T10:00:00Z")));
        QVERIFY(manager->libraryMeetings().isEmpty());
    }

    void refreshPagesThroughTheCloudAndMerges() {
        const QUuid shared = QUuid::createUuid(), cloudOnly = QUuid::createUuid(),
                    localOnly = QUuid::createUuid();
        // The shared meeting gets two values that only this computer knows, the path of its audio
        // file and the webhook result. The cloud's answer holds neither, so they are lost if the
        // merge simply takes the cloud copy.
        MeetingRecord local = record(shared, "2024-02-01T10:00:00Z", StorageMode::managed);
        local.localAudioPath = path(QStringLiteral("recordings/a.m4a"));
        local.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        writeMeetingFile(local);
        writeMeetingFile(record(localOnly, "2024-01-01T10:00:00Z"));
        // The first page holds one meeting and names 20 as the next offset, and the answer to any
        // other offset names no further page. The second request therefore has to take its offset
        // from the reply: counting the meetings received would give offset=1.
        m_server->route("GET", "/v1/meetings", [&](const RecordedRequest& request) {
            if (request.query.queryItemValue("offset") == "0")
                return page({cloudMeeting(shared, "2024-02-01T10:00:00Z", "cloud words")}, 20);
            return page({cloudMeeting(cloudOnly, "2024-03-01T10:00:00Z")});
        });
        const auto manager = makeManager();
        QSignalSpy loading(manager.get(), &CloudStorageManager::isLoadingLibraryChanged);
        QCoro::waitFor(manager->refreshLibrary());

        const QList<RecordedRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).rawQuery, QByteArray("offset=0"));
        QCOMPARE(requests.at(1).rawQuery, QByteArray("offset=20"));
        QCOMPARE(requests.at(0).header("Authorization"), "Bearer " + token.toUtf8());
        // One signal for the start and one for the end: loading spans all the pages and does not
        // flicker between them.
        QCOMPARE(loading.size(), 2);
        QVERIFY(!manager->isLoadingLibrary());
        QCOMPARE(manager->libraryError(), std::nullopt);

        const QList<MeetingRecord> library = manager->libraryMeetings();
        // March exists only in the cloud, February in both places and January only here. For the
        // shared one the title and transcript come from the cloud, the audio path and the webhook
        // result from this computer.
        QCOMPARE(library.size(), 3);
        QCOMPARE(library.at(0).id, cloudOnly);
        QCOMPARE(library.at(0).screenFileExtension, std::optional<QString>("mp4"));
        QCOMPARE(library.at(0).transcript, std::nullopt);
        QVERIFY(!library.at(0).preferences.storeTranscriptInCloud);
        QCOMPARE(library.at(1).id, shared);
        QCOMPARE(library.at(1).transcript, std::optional<QString>("cloud words"));
        QCOMPARE(library.at(1).insights.title, QStringLiteral("Cloud meeting"));
        QCOMPARE(library.at(1).localAudioPath, local.localAudioPath);
        QCOMPARE(library.at(1).webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::failed));
        QCOMPARE(library.at(2).id, localOnly);
    }

    // While a refresh waits for the cloud, a meeting is saved and another is
    // deleted; the answer, which still lists the deleted one, is merged into
    // the list as it is when it arrives.
    void refreshKeepsChangesMadeWhileItWaits() {
        const QUuid deleted = QUuid::createUuid(), saved = QUuid::createUuid();
        writeMeetingFile(record(deleted, "2024-01-01T10:00:00Z", StorageMode::managed));
        TestReply listing = page({cloudMeeting(deleted, "2024-01-01T10:00:00Z")});
        // Long enough that the save and the delete below are done before it answers.
        listing.delayMs = 3000;
        m_server->enqueue("GET", "/v1/meetings", {listing});
        m_server->enqueue("DELETE", "/v1/meetings/" + deleted.toString(QUuid::WithoutBraces).toLower(),
                          {TestReply::text(204, QByteArray())});
        const auto manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);

        QCoro::Task<> refresh = manager->refreshLibrary();
        // Starting the refresh does not mean that the request has left. Waiting until the server
        // has recorded it makes sure that the save and the delete happen while the answer is
        // pending.
        QTRY_COMPARE(m_server->requests("GET", "/v1/meetings").size(), 1);
        QVERIFY(manager->isLoadingLibrary());
        const MeetingRecord savedRecord = record(saved, "2024-02-01T10:00:00Z", StorageMode::managed);
        manager->saveLocalMeeting(savedRecord);
        // The list runs from newest to oldest, so after the February save the last entry is the
        // January meeting that is to go.
        waitForTask(manager->deleteLibraryMeeting(manager->libraryMeetings().last()));
        QCOMPARE(manager->libraryMeetings(), QList<MeetingRecord>{savedRecord});
        waitForTask(std::move(refresh));

        QVERIFY(!manager->isLoadingLibrary());
        QCOMPARE(manager->libraryError(), std::nullopt);
        // The late answer may neither bring the deleted meeting back nor drop the saved one,
        // although it lists the first and does not know the second.
        QCOMPARE(manager->libraryMeetings(), QList<MeetingRecord>{savedRecord});
    }

    void refreshFallsBackToThisComputer_data() {
        QTest::addColumn<QList<TestReply>>("replies");
        QTest::addColumn<QString>("reason");
        QTest::newRow("401") << QList<TestReply>{TestReply::json(401,
                                                                 QJsonObject{{"error", "Session revoked"}})}
                             << "Request failed (401): Session revoked";
        // The request for offset 0 is answered with 0 as the next offset, so following it would
        // ask for the same page again and again.
        QTest::newRow("offset that does not grow")
            << QList<TestReply>{page({}, 0)}
            << "Murlane Cloud returned a meeting list page that does not move forward.";
        // The next offset does grow here, from 0 to 20, but a page without a single meeting that
        // still promises more is refused as well.
        QTest::newRow("empty page that names another")
            << QList<TestReply>{page({}, 20)}
            << "Murlane Cloud returned an empty meeting list page that names a next page.";
        QTest::newRow("undecodable") << QList<TestReply>{TestReply::json(200, QJsonObject{{"items", 1}})}
                                     << "The data is not in the expected format (\"meetings\": missing).";
    }

    void refreshFallsBackToThisComputer() {
        QFETCH(QList<TestReply>, replies);
        QFETCH(QString, reason);
        const MeetingRecord local = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::managed);
        writeMeetingFile(local);
        m_server->enqueue("GET", "/v1/meetings", replies);
        const auto manager = makeManager();
        QCoro::waitFor(manager->refreshLibrary());
        QCOMPARE(manager->libraryMeetings(), QList<MeetingRecord>{local});
        QCOMPARE(manager->libraryError(),
                 std::optional<QString>(
                     "Cloud meetings could not be refreshed. Showing this computer’s meetings. " + reason));
        QVERIFY(!manager->isLoadingLibrary());
        // None of these replies may lead to another request, neither a retry nor a next page.
        QVERIFY(m_server->requests().size() <= 1);
    }

    // A list that names one more page after every page is followed up to the
    // cap, then given up with a clear reason rather than for as long as the
    // server answers.
    void endlessMeetingListIsCut() {
        const MeetingRecord local = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::managed);
        writeMeetingFile(local);
        m_server->route("GET", "/v1/meetings", [](const RecordedRequest& request) {
            // Every page holds one meeting with a new id and names the offset after its own, so 0
            // leads to 1 and 1 to 2. It is never empty and always moves forward, which leaves the
            // cap as the only thing that can end the reading.
            const qint64 offset = request.query.queryItemValue(QStringLiteral("offset")).toLongLong();
            return page({cloudMeeting(QUuid::createUuid(), "2024-02-01T10:00:00Z")}, offset + 1);
        });
        const auto manager = makeManager();
        QCoro::waitFor(manager->refreshLibrary());
        // The refresh asks for exactly as many pages as the cap allows. The meetings from those
        // pages are dropped, and the list stays at the one local record instead of showing a part
        // of the cloud's list as if it were whole.
        QCOMPARE(m_server->requests("GET", "/v1/meetings").size(), ManagedMeetingCloud::maxMeetingListPages);
        QCOMPARE(manager->libraryMeetings(), QList<MeetingRecord>{local});
        QCOMPARE(manager->libraryError(),
                 std::optional<QString>("Cloud meetings could not be refreshed. Showing this computer’s "
                                        "meetings. Murlane Cloud kept listing meetings past 1000 pages; the "
                                        "list was not read."));
    }

    void refreshWithoutSessionAsksNobody() {
        m_secrets->write(QString(), tokenAccount);
        writeMeetingFile(record(QUuid::createUuid(), "2024-01-01T10:00:00Z"));
        writeMeetingFile(record(QUuid::createUuid(), "2024-03-01T10:00:00Z"));
        const auto manager = makeManager();
        // An error from earlier is planted so that the test can see it go: a refresh clears it
        // even when there is no session and so no cloud to ask.
        manager->setLibraryError(QStringLiteral("old problem"));
        QCoro::waitFor(manager->refreshLibrary());
        QCOMPARE(m_server->requests().size(), 0);
        QCOMPARE(manager->libraryError(), std::nullopt);
        QCOMPARE(manager->libraryMeetings().size(), 2);
        QVERIFY(manager->libraryMeetings().at(0).startedAt > manager->libraryMeetings().at(1).startedAt);
    }

    void secondRefreshReturnsAtOnce() {
        TestReply slow = page({});
        slow.delayMs = 300;
        m_server->enqueue("GET", "/v1/meetings", {slow});
        const auto manager = makeManager();
        QCoro::Task<> first = manager->refreshLibrary();
        QVERIFY(manager->isLoadingLibrary());
        QCoro::Task<> second = manager->refreshLibrary();
        // The second call finds the first still waiting for its delayed reply and ends without
        // suspending, so its task is ready before the event loop turns. It does not wait for the
        // running refresh, unlike recoverInterruptedUploads(), which does wait for a running
        // recovery.
        QVERIFY(second.isReady());
        QCoro::waitFor(first);
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(!manager->isLoadingLibrary());
    }

    void ownR2RefreshMergesTheBucket() {
        useOwnR2();
        const auto manager = makeManager();
        const QUuid shared = QUuid::createUuid();
        MeetingRecord local = record(shared, "2024-01-01T10:00:00Z");
        local.localScreenPath = path(QStringLiteral("recordings/call.mp4"));
        local.transcript = QStringLiteral("kept on this computer");
        manager->saveLocalMeeting(local);
        // The bucket's copy is written by the manager itself, under the id and start time of the
        // local record. The refresh then meets the same meeting in both places and has to make one
        // entry of it.
        waitForTask(
            manager->persistMeeting(payload(shared, "2024-01-01T10:00:00Z"), {.storesTranscript = true,
                                                                              .hasScreenRecording = true,
                                                                              .hasAudioRecording = false,
                                                                              .isComplete = true}));
        waitForTask(manager->refreshLibrary());
        QCOMPARE(manager->libraryError(), std::nullopt);
        QCOMPARE(manager->libraryMeetings().size(), 1);
        const MeetingRecord merged = manager->libraryMeetings().first();
        // The title comes from the bucket's copy, while the local transcript and the path of the
        // screen recording survive the merge.
        QCOMPARE(merged.insights.title, QStringLiteral("Stored in R2"));
        // The list leaves the local transcript in the meeting file.
        QCOMPARE(manager->wholeRecord(merged).transcript, local.transcript);
        QCOMPARE(merged.localScreenPath, local.localScreenPath);
        QVERIFY(merged.hasScreenRecording);
    }

    // Each row breaks just one of the three conditions, storage mode, save status or session, and
    // leaves the other two fulfilled, so each has to be enough on its own to skip the request.
    void detailIsSkippedWhenNothingApplies_data() {
        QTest::addColumn<StorageMode>("mode");
        QTest::addColumn<MeetingSaveStatus>("status");
        QTest::addColumn<bool>("session");
        QTest::newRow("own R2") << StorageMode::ownR2 << MeetingSaveStatus::saved << true;
        QTest::newRow("failed save") << StorageMode::managed << MeetingSaveStatus::failed << true;
        QTest::newRow("no session") << StorageMode::managed << MeetingSaveStatus::saved << false;
    }

    void detailIsSkippedWhenNothingApplies() {
        QFETCH(StorageMode, mode);
        QFETCH(MeetingSaveStatus, status);
        QFETCH(bool, session);
        if (!session)
            m_secrets->write(QString(), tokenAccount);
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", mode);
        meeting.saveStatus = status;
        const auto manager = makeManager();
        // Skipping is not an error: the caller gets its own record back unchanged, and the server
        // has seen no request.
        QCOMPARE(QCoro::waitFor(manager->refreshManagedMeetingDetail(meeting)), meeting);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void detailMergesTheCloudCopy() {
        const QUuid id = QUuid::createUuid();
        MeetingRecord local = record(id, "2024-01-01T10:00:00Z", StorageMode::managed);
        local.localScreenPath = path(QStringLiteral("recordings/s.mp4"));
        local.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        local.webhookErrorMessage = QStringLiteral("Endpoint down");
        writeMeetingFile(local);
        const QString resource = "/v1/meetings/" + id.toString(QUuid::WithoutBraces).toLower();
        m_server->enqueue(
            "GET", resource,
            {TestReply::json(
                200, QJsonObject{{"meeting", cloudMeeting(id, "2024-01-01T10:00:00Z", "cloud text")}})});
        const auto manager = makeManager();
        // The record returned and the one in the list must be the same merge: transcript and
        // summary from the cloud, screen path and webhook error from this computer.
        const MeetingRecord result = QCoro::waitFor(manager->refreshManagedMeetingDetail(local));
        QCOMPARE(result.transcript, std::optional<QString>("cloud text"));
        QCOMPARE(result.insights.summary, QStringLiteral("From the cloud"));
        QCOMPARE(result.localScreenPath, local.localScreenPath);
        QCOMPARE(result.webhookErrorMessage, local.webhookErrorMessage);
        QCOMPARE(manager->libraryMeetings(), QList<MeetingRecord>{result});
        QCOMPARE(m_server->requests().first().header("Authorization"), "Bearer " + token.toUtf8());
        // The file on disk is not rewritten by a detail refresh.
        QCOMPARE(*LocalMeetingsStore::readFile(meetingFile(id), StorageMode::managed), local);
    }

    // The program may let the manager go while one of its operations waits
    // on the files or the cloud (a quit during a refresh). The operation then
    // ends without touching it, and what it does to the files is done whole.
    void operationsOutliveTheManager_data() {
        // The flag picks the moment at which the manager goes: directly after the call when true,
        // otherwise as soon as the server has received the first request.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("whileReadingFiles");
        QTest::newRow("refresh, reading the files") << "refresh" << true;
        QTest::newRow("refresh, asking the cloud") << "refresh" << false;
        QTest::newRow("detail") << "detail" << false;
        QTest::newRow("delete") << "delete" << false;
        QTest::newRow("discard") << "discard" << false;
        QTest::newRow("webhook links") << "webhook links" << false;
    }

    void operationsOutliveTheManager() {
        QFETCH(QString, operation);
        QFETCH(bool, whileReadingFiles);
        const QUuid id = QUuid::createUuid();
        MeetingRecord meeting = record(id, "2024-01-01T10:00:00Z", StorageMode::managed);
        // Both recordings are marked as present, so the webhook row needs two links. The manager
        // goes with the first request, and the operation still has to deliver both.
        meeting.hasScreenRecording = true;
        meeting.hasAudioRecording = true;
        const QString audio = path(QStringLiteral("recordings/outlived/audio.m4a"));
        // Only the delete row names a local recording, which must then be removed with the meeting
        // file. In the webhook row the record has no local path, so its links have to come from
        // the cloud.
        if (operation == "delete") {
            meeting.localAudioPath = audio;
            touch(audio);
        }
        writeMeetingFile(meeting);
        const QString resource = "/v1/meetings/" + id.toString(QUuid::WithoutBraces).toLower();
        const QString link = QStringLiteral("https://media.example/recording");
        m_server->route("GET", "/v1/meetings", [](const RecordedRequest&) { return page({}); });
        m_server->route("GET", resource, [&](const RecordedRequest&) {
            return TestReply::json(
                200, QJsonObject{{"meeting", cloudMeeting(id, "2024-01-01T10:00:00Z", "words")}});
        });
        m_server->route("DELETE", resource,
                        [](const RecordedRequest&) { return TestReply::text(204, QByteArray()); });
        m_server->routePrefix("GET", resource + "/media/", [&](const RecordedRequest&) {
            return TestReply::json(200, QJsonObject{{"url", link}, {"expiresAt", "2030-01-01T00:00:00Z"}});
        });

        std::unique_ptr<CloudStorageManager> manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);
        // Gone the moment the cloud holds the request, before it answers.
        QObject scope;
        // The scope object ends the connection. It is declared after the manager pointer and so is
        // destroyed before it, and no late signal can run the lambda on a variable that is gone. A
        // second request only resets an empty pointer, which does nothing.
        connect(m_server.get(), &TestHttpServer::requestReceived, &scope, [&] { manager.reset(); });

        if (operation == "refresh") {
            QCoro::Task<> refresh = manager->refreshLibrary();
            if (whileReadingFiles)
                manager.reset();
            waitForTask(std::move(refresh));
            // Let go at once, the refresh is mostly still reading the files;
            // a worker thread done before the refresh looked lets it reach
            // the cloud first, so only the other row counts the requests.
            if (!whileReadingFiles)
                QCOMPARE(m_server->requests().size(), 1);
        } else if (operation == "detail") {
            // The cloud's answer carries the transcript "words", but with the manager gone there
            // is no list to merge it into, and the record comes back exactly as it was passed in.
            QCOMPARE(waitForTask(manager->refreshManagedMeetingDetail(meeting)), meeting);
        } else if (operation == "delete") {
            // The manager is gone once the DELETE request has arrived, yet both files must have
            // been removed when the task ends. Stopping halfway would leave a local copy of a
            // meeting that the cloud no longer has.
            waitForTask(manager->deleteLibraryMeeting(meeting));
            QVERIFY(!QFile::exists(meetingFile(id)));
            QVERIFY(!QFile::exists(audio));
        } else if (operation == "discard") {
            waitForTask(manager->discardAbandonedMeeting(id, StorageMode::managed));
            QVERIFY(!QFile::exists(meetingFile(id)));
        } else {
            const WebhookMediaURLs urls = waitForTask(manager->webhookMediaURLs(meeting));
            QCOMPARE(urls.screen, std::optional<QUrl>(link));
            QCOMPARE(urls.audio, std::optional<QUrl>(link));
        }
        // This guards the test itself: if no request had been sent, the manager would still be
        // alive and the row would have proved nothing.
        QVERIFY(!manager);
    }

    // Playback and webhook links

    void playbackPrefersTheLocalFile() {
        useOwnR2();
        const auto manager = makeManager();
        const QString screen = path(QStringLiteral("recordings/call/recording_1.mp4"));
        touch(screen);
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        meeting.hasScreenRecording = true;
        meeting.localScreenPath = screen;
        // As long as the file is there, the answer is a file URL and the bucket is not asked at
        // all.
        QCOMPARE(waitForTask(manager->mediaURL(meeting, MeetingMediaKind::screen)),
                 QUrl::fromLocalFile(screen));
        QVERIFY(m_s3->requests().isEmpty());

        meeting.hasAudioRecording = true;
        // The record still names a path, but no file was created there. The stored path alone is
        // not enough, and playback turns to the copy in the bucket.
        meeting.localAudioPath = path(QStringLiteral("recordings/call/deleted.m4a"));
        const QUrl link = waitForTask(manager->mediaURL(meeting, MeetingMediaKind::audio));
        QCOMPARE(link.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(link.path().endsWith("/audio.m4a"));
        // The signed link is valid for 3600 seconds, one hour, and stops working after that.
        QCOMPARE(QUrlQuery(link).queryItemValue(QStringLiteral("X-Amz-Expires")), QStringLiteral("3600"));
        const HttpResponse fetched = waitForTask(m_http->send([&] {
            HttpRequest request;
            request.url = link;
            return request;
        }()));
        QCOMPARE(fetched.statusCode, 404); // signed correctly; nothing was uploaded
    }

    void playbackOfAMissingRecordingFails() {
        const auto manager = makeManager();
        // The file does exist, so its absence is not the reason for the refusal. It lies in a
        // temporary folder of its own, away from the recordings folder used by the other tests,
        // and a path there is treated as if the meeting had no recording.
        QTemporaryDir elsewhere;
        const QString foreign = elsewhere.filePath(QStringLiteral("secret.m4a"));
        touch(foreign);
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        meeting.localAudioPath = foreign;
        QCOMPARE(taskFailureText((manager->mediaURL(meeting, MeetingMediaKind::audio))),
                 QStringLiteral("This meeting has no voice recording."));
        QCOMPARE(taskFailureText((manager->mediaURL(meeting, MeetingMediaKind::screen))),
                 QStringLiteral("This meeting has no screen recording."));
    }

    void playbackUsesTheRecordsStorageMode() {
        const auto manager = makeManager(); // managed is the current mode
        useOwnR2();
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::ownR2);
        meeting.hasScreenRecording = true;
        const QUrl link = waitForTask(manager->mediaURL(meeting, MeetingMediaKind::screen));
        // Both test servers run on this computer, so it is the port that shows which of them the
        // link leads to.
        QCOMPARE(link.port(), m_s3->port());
        QVERIFY(link.path().endsWith("/recording.mp4"));
    }

    void webhookLinks() {
        const auto manager = makeManager();
        const QString audio = path(QStringLiteral("recordings/webhook/audio.m4a"));
        touch(audio);
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        meeting.localAudioPath = audio;
        // The path names a file that does not exist, and the record does not claim a stored screen
        // recording. For a webhook this simply means no link, whereas mediaURL() fails in the same
        // situation.
        meeting.localScreenPath = path(QStringLiteral("recordings/webhook/gone.mp4"));
        WebhookMediaURLs urls = waitForTask(manager->webhookMediaURLs(meeting));
        QCOMPARE(urls.screen, std::nullopt);
        QCOMPARE(urls.audio, std::optional<QUrl>(QUrl::fromLocalFile(audio)));

        useOwnR2();
        meeting.hasScreenRecording = true;
        // With a stored screen recording and a context for the bucket, the screen gets a signed
        // link. The audio file is still on this computer and keeps its file URL, so each kind is
        // decided separately.
        urls = waitForTask(manager->webhookMediaURLs(meeting, manager->recordingContext(StorageMode::ownR2)));
        QVERIFY(urls.screen && urls.screen->path().endsWith("/recording.mp4"));
        QCOMPARE(urls.audio, std::optional<QUrl>(QUrl::fromLocalFile(audio)));
    }

    void transportFactory() {
        const auto manager = makeManager();
        CloudStorageContext context;
        context.mode = StorageMode::managed;
        context.managedBaseURL = m_server->baseUrl();
        context.managedToken = QString();
        // The context holds a signer from the start, although its mode is managed. The empty token
        // must still be refused and not be made up for by the R2 credentials.
        context.r2Signer = R2RequestSigner("0123456789abcdef0123456789abcdef", "media", "key", "secret");
        try {
            manager->makeStreamingTransport(context);
            QFAIL("a transport was made without a token");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.message(), QStringLiteral("Your Murlane Cloud session expired. Sign in again."));
        }
        context.managedToken = token;
        // Token and signer are both present now, so nothing but the mode decides which type is
        // made. The transport lives only until the end of the expression, which is why the cast is
        // merely tested for null.
        QVERIFY(
            dynamic_cast<ManagedMediaStreamingTransport*>(manager->makeStreamingTransport(context).get()));
        context.mode = StorageMode::ownR2;
        QVERIFY(dynamic_cast<OwnR2MediaStreamingTransport*>(manager->makeStreamingTransport(context).get()));
        // The reverse case: the token is still there, but own R2 storage without a signer fails
        // with its own message and does not fall back to the managed transport.
        context.r2Signer.reset();
        try {
            manager->makeStreamingTransport(context);
            QFAIL("a transport was made without a signer");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.message(), QStringLiteral("The R2 recording context is unavailable."));
        }
    }

    // The R2 connection test

    void connectionTestRunsOnTheStoredValues() {
        useOwnR2();
        const auto manager = makeManager();
        waitForTask(manager->testR2Connection());
        // The connection test runs against the real request path, five requests in all, and must
        // leave the bucket as empty as it found it.
        QCOMPARE(s3Requests().size(), 5);
        QVERIFY(m_s3->objects().isEmpty());
    }

    void connectionTestNeedsOwnR2AndAllFourValues() {
        auto manager = makeManager();
        QCOMPARE(
            taskFailureText((manager->testR2Connection())),
            QStringLiteral("Choose your own R2 bucket as the storage before testing the R2 connection."));
        useOwnR2();
        // One empty value out of four is enough to refuse the test, and an empty string in the
        // secret store counts as not filled in. As in the first case, the refusal comes before any
        // request reaches the bucket.
        m_secrets->write(QString(), SecretAccount::r2SecretAccessKey);
        manager = makeManager();
        QCOMPARE(taskFailureText((manager->testR2Connection())),
                 QStringLiteral("Complete all four R2 fields before testing the connection."));
        QVERIFY(m_s3->requests().isEmpty());
    }

    // Stored values that break a header

    void storedValueThatBreaksAHeaderIsNeverSent_data() {
        // The rows combine four stored R2 values with four line breaks and three ways to use them,
        // which gives 4 × 4 × 3 = 48. The session token adds four rows for the listing, 52 in all.
        QTest::addColumn<QString>("value"); // the setting or keyring account that holds the bad text
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("failure");
        const QString stored = QStringLiteral("The stored R2 %1 holds a line break or another control "
                                              "character. Enter it again in Settings.");
        const struct {
            QString value;
            QString name;
            QString good;
        } r2Values[] = {
            {QStringLiteral("R2AccountID"), QStringLiteral("account ID"),
             QStringLiteral("0123456789abcdef0123456789abcdef")},
            {QStringLiteral("R2Bucket"), QStringLiteral("bucket name"), QLatin1String(S3TestServer::bucket)},
            {SecretAccount::r2AccessKeyID, QStringLiteral("access key ID"),
             QLatin1String(S3TestServer::accessKeyID)},
            {SecretAccount::r2SecretAccessKey, QStringLiteral("secret access key"),
             QLatin1String(S3TestServer::secretAccessKey)},
        };
        // LF alone would not be enough of a test. NEL is a control character above the ASCII
        // range, and Unicode classes U+2028 and U+2029 as separators and not as control
        // characters, so a check that looks only for ASCII controls would let all three through.
        const struct {
            const char* name;
            QChar character;
        } breaks[] = {
            {"LF", u'\n'}, {"U+2028", QChar(0x2028)}, {"U+2029", QChar(0x2029)}, {"NEL", QChar(0x85)}};
        for (const auto& r2 : r2Values) {
            for (const auto& lineBreak : breaks) {
                // The break goes in after the fourth character of a value that is otherwise right,
                // so "0123456789…" becomes "0123", the break, then "456789…". Nothing but the
                // break can then be the cause of the failure.
                const QString text = r2.good.left(4) + lineBreak.character + r2.good.mid(4);
                const QByteArray row = r2.name.toUtf8() + " with " + lineBreak.name;
                QTest::newRow("library listing, " + row)
                    << r2.value << text << QStringLiteral("listing") << stored.arg(r2.name);
                QTest::newRow("connection test, " + row)
                    << r2.value << text << QStringLiteral("connection test") << stored.arg(r2.name);
                QTest::newRow("recording, " + row)
                    << r2.value << text << QStringLiteral("recording") << stored.arg(r2.name);
            }
        }
        // The token is caught at a later point than the R2 values, when the request header is
        // made. Its message therefore names the header and not a stored setting to enter again.
        for (const auto& lineBreak : breaks) {
            QTest::newRow(QByteArray("library listing, Murlane Cloud session with ") + lineBreak.name)
                << tokenAccount << token.left(4) + lineBreak.character + token.mid(4)
                << QStringLiteral("listing")
                << QStringLiteral(
                       "The request header \"Authorization\" holds a line break or another control "
                       "character; nothing was sent.");
        }
    }

    // A value stored before such values were refused, or edited by hand, is
    // caught wherever a signer or a bearer header is made of it: the library's
    // listing as well as a recording's start and the connection test. Nothing
    // reaches a server, and the text names the value to enter again.
    void storedValueThatBreaksAHeaderIsNeverSent() {
        QFETCH(QString, value);
        QFETCH(QString, text);
        QFETCH(QString, path);
        QFETCH(QString, failure);
        const bool managed = value == tokenAccount;
        // The good R2 values have to be stored first, because the single bad one is written over
        // them below. In the other order useOwnR2() would put the good value back.
        if (!managed)
            useOwnR2();
        // The text in the value column also decides where the bad text goes: names that begin with
        // "R2", such as R2AccountID and R2Bucket, are settings keys, and anything else is an
        // account in the secret store.
        if (value.startsWith(QLatin1String("R2")))
            m_defaults->setString(value, text);
        else
            m_secrets->write(text, value);
        const auto manager = makeManager();
        if (path == QLatin1String("listing")) {
            // The three ways report the same failure differently. A refresh completes normally and
            // publishes the text as the library error after its usual opening sentence, the
            // connection test fails its task, and recordingContext() throws directly to its
            // caller.
            waitForTask(manager->refreshLibrary());
            QCOMPARE(
                manager->libraryError(),
                std::optional<QString>(
                    "Cloud meetings could not be refreshed. Showing this computer’s meetings. " + failure));
        } else if (path == QLatin1String("connection test")) {
            QCOMPARE(taskFailureText(manager->testR2Connection()), failure);
        } else {
            try {
                manager->recordingContext();
                QFAIL("a recording context was built");
            } catch (const MurlaneError& error) {
                QCOMPARE(error.message(), failure);
            }
        }
        // Both servers are checked in every row, so a request that went to the wrong one of the
        // two would be noticed as well.
        QCOMPARE(m_s3->requests().size(), 0);
        QCOMPARE(m_server->requests().size(), 0);
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the code
// generated for it has to be included below, after the class is complete.
MURLANE_TEST_GUILESS_MAIN(tst_CloudStorageManager)
#include "tst_CloudStorageManager.moc"
