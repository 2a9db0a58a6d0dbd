// The library window's controller on a real recorder and storage manager: the
// meetings come from meeting files in a private folder, from the S3 test
// server as the user's R2 bucket and, in the managed mode, from the Murlane
// Cloud double on 127.0.0.1, whose meeting listing, search and detail routes
// the suite adds in the service's wire format.
#include "RecorderFixture.h"
#include "SampleMeeting.h"
#include "WaitForTask.h"
#include "WebhookTestReceiver.h"

#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"
#include "model/JsonCoding.h"
#include "services/WebhookSettings.h"
#include "ui/library/LibraryController.h"
#include "ui/library/RecordingLibraryNavigation.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

namespace {

QString lowerID(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toLower();
}

} // namespace

class tst_LibraryController : public RecorderFixture {
    Q_OBJECT

    std::unique_ptr<RecordingLibraryNavigation> m_navigation;
    std::unique_ptr<LibraryController> m_controller;
    QStringList m_revealed;
    // Cloud meetings the managed double lists, searches and serves, by id.
    QHash<QUuid, QJsonObject> m_cloudMeetings;
    int m_detailDelayMs = 0;

    MeetingRecord meeting(const QString& title, const QDateTime& startedAt,
                          StorageMode mode = StorageMode::ownR2) const {
        return sampleMeeting(title, startedAt, 1800, mode);
    }

    static QDateTime at(int day, int hour) { return QDateTime(QDate(2026, 3, day), QTime(hour, 0), Qt::UTC); }

    void store(const MeetingRecord& record) { m_services->cloudStorage().saveLocalMeeting(record); }

    // A record as Murlane Cloud sends it.
    static QJsonObject cloudJson(const MeetingRecord& record, const QString& transcript) {
        return QJsonObject{{"id", lowerID(record.id)},
                           {"startedAt", record.startedAt.toString(Qt::ISODate)},
                           {"endedAt", record.endedAt.toString(Qt::ISODate)},
                           {"durationSeconds", record.durationSeconds},
                           {"callTitle", record.callTitle.value_or(QString())},
                           {"transcript", transcript},
                           {"insights", QJsonObject{{"title", record.callTitle.value_or(QString())},
                                                    {"summary", "From the cloud"}}},
                           {"hasScreenRecording", record.hasScreenRecording},
                           {"hasAudioRecording", record.hasAudioRecording},
                           {"createdAt", record.createdAt.toString(Qt::ISODate)},
                           {"updatedAt", record.updatedAt.toString(Qt::ISODate)}};
    }

    // The meeting routes of the managed double: the paged listing (with the
    // "q" search), one meeting, and its deletion.
    void serveCloudMeetings() {
        TestHttpServer& server = m_managed->server();
        server.route("GET", "/v1/meetings", [this](const RecordedRequest& request) {
            const QString query = request.query.queryItemValue("q", QUrl::FullyDecoded).toLower();
            QJsonArray meetings;
            for (const QJsonObject& meeting : std::as_const(m_cloudMeetings)) {
                const QString text =
                    (meeting.value("callTitle").toString() + ' ' + meeting.value("transcript").toString())
                        .toLower();
                if (query.isEmpty() || text.contains(query))
                    meetings.append(meeting);
            }
            return TestReply::json(200, QJsonObject{{"meetings", meetings}});
        });
        server.routePrefix("GET", "/v1/meetings/", [this](const RecordedRequest& request) {
            const QUuid id = QUuid::fromString(request.path.section('/', 3, 3));
            if (!m_cloudMeetings.contains(id))
                return TestReply::json(404, QJsonObject{{"error", "Meeting not found."}});
            TestReply reply = TestReply::json(200, QJsonObject{{"meeting", m_cloudMeetings.value(id)}});
            reply.delayMs = m_detailDelayMs;
            return reply;
        });
        server.routePrefix("DELETE", "/v1/meetings/", [this](const RecordedRequest& request) {
            const QStringList parts = request.path.split('/', Qt::SkipEmptyParts);
            if (parts.size() == 3)
                m_cloudMeetings.remove(QUuid::fromString(parts.at(2)));
            return TestReply{204, {}, {}};
        });
    }

    LibraryController&
    makeController(int workerSearchFrom = LibraryController::Configuration{}.workerSearchFrom) {
        if (!m_recorder)
            makeRecorder();
        m_navigation = std::make_unique<RecordingLibraryNavigation>();
        LibraryController::Configuration configuration;
        configuration.workerSearchFrom = workerSearchFrom;
        configuration.timeZone = QTimeZone("Europe/Berlin");
        configuration.clock = m_clock->clock();
        configuration.playbackFolder = path(QStringLiteral("caches/Playback"));
        configuration.revealFile = [this](const QString& file) {
            m_revealed.append(file);
        };
        m_controller = std::make_unique<LibraryController>(*m_recorder, m_services->cloudStorage(),
                                                           m_services->calendarSuggester(), *m_http,
                                                           *m_navigation, configuration);
        return *m_controller;
    }

    void refresh() { waitForTask(m_controller->refreshAll()); }
    bool settle() {
        QDeadlineTimer deadline(30000);
        while ((m_controller->hasPendingWork() || m_services->cloudStorage().isLoadingLibrary()) &&
               !deadline.hasExpired())
            QTest::qWait(5);
        return !m_controller->hasPendingWork();
    }

    static QString idText(const MeetingRecord& record) { return record.id.toString(QUuid::WithoutBraces); }

    QStringList listedTitles() const {
        QStringList titles;
        for (const MeetingRecord& record : m_controller->list()->meetings()->meetings())
            titles.append(record.displayTitle());
        return titles;
    }

    int cloudSearches() const {
        int count = 0;
        for (const RecordedRequest& request : m_managed->server().requests("GET", "/v1/meetings"))
            count += request.query.hasQueryItem("q") ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() {
        setUpFolder();
        configureOwnR2();
        m_revealed.clear();
        m_cloudMeetings.clear();
        m_detailDelayMs = 0;
    }
    void cleanup() {
        m_controller.reset();
        m_navigation.reset();
        tearDown();
    }

    // The newest meeting is selected after the first load.
    void firstLoadSelectsNewest() {
        makeRecorder();
        const MeetingRecord older = meeting(QStringLiteral("Older"), at(2, 9));
        const MeetingRecord newer = meeting(QStringLiteral("Newer"), at(3, 9));
        store(older);
        store(newer);
        makeController();
        refresh();
        QCOMPARE(m_controller->list()->selectedMeetingIDText(), idText(newer));
        QCOMPARE(m_controller->detail()->meeting()->title(), QStringLiteral("Newer"));
        QCOMPARE(listedTitles(), (QStringList{"Newer", "Older"}));
    }

    // An empty library selects nothing; its first meeting is selected once it
    // arrives, and the selection is cleared again when the list empties.
    void emptyLibrarySelectsNothing() {
        LibraryController& controller = makeController();
        refresh();
        QCOMPARE(controller.list()->selectedMeetingIDText(), QString());
        QVERIFY(!controller.detail()->meeting()->hasMeeting());
        const MeetingRecord first = meeting(QStringLiteral("First"), at(2, 9));
        store(first);
        QCOMPARE(controller.list()->selectedMeetingIDText(), idText(first));
        QVERIFY(controller.detail()->meeting()->hasMeeting());
    }

    // A request for a meeting the list does not hold yet stays pending and is
    // acted on once a list that holds it is published, on the Past tab with
    // the search cleared; the same token twice counts once.
    void navigationRequestWaitsForItsMeeting() {
        LibraryController& controller = makeController();
        const MeetingRecord first = meeting(QStringLiteral("First"), at(2, 9));
        store(first);
        refresh();
        controller.list()->setSearchText(QStringLiteral("zzz"));

        const MeetingRecord later = meeting(QStringLiteral("Later"), at(1, 9));
        const QUuid token = QUuid::createUuid();
        m_navigation->setRequest({later.id, token});
        QCOMPARE(controller.tab(), LibraryController::LibraryTab::ComingUp);

        // The request asked the library to refresh; the meeting file arrives.
        QTRY_VERIFY(!m_services->cloudStorage().isLoadingLibrary());
        store(later);
        QTRY_COMPARE(controller.list()->selectedMeetingIDText(), idText(later));
        QCOMPARE(controller.tab(), LibraryController::LibraryTab::Past);
        QCOMPARE(controller.list()->searchText(), QString());

        // Handled: a later reconciliation is free to keep the tab.
        controller.selectTab(LibraryController::LibraryTab::ComingUp);
        m_navigation->setRequest({later.id, token});
        refresh();
        QCOMPARE(controller.tab(), LibraryController::LibraryTab::ComingUp);

        // A new request for the selected meeting loads it again, on its notes.
        controller.detail()->selectDetailTab(MeetingDetailController::DetailTab::Transcript);
        m_navigation->showMeeting(later.id);
        QCOMPARE(controller.tab(), LibraryController::LibraryTab::Past);
        QCOMPARE(controller.detail()->selectedTab(), MeetingDetailController::DetailTab::Summary);
    }

    // Searching on this computer: matches keep the library's order, a search
    // that hides the selection keeps it until the next reconciliation, and
    // the own-R2 mode never asks the cloud.
    void localSearch() {
        makeRecorder();
        MeetingRecord roadmap = meeting(QStringLiteral("Roadmap review"), at(3, 9));
        roadmap.insights.participants = {QStringLiteral("Ana")};
        MeetingRecord budget = meeting(QStringLiteral("Budget"), at(2, 9));
        budget.transcript = QStringLiteral("We talked about the roadmap.");
        const MeetingRecord other = meeting(QStringLiteral("Standup"), at(1, 9));
        store(roadmap);
        store(budget);
        store(other);
        LibraryController& controller = makeController();
        refresh();
        controller.list()->select(idText(other));

        controller.list()->setSearchText(QStringLiteral("  ROADMAP "));
        QCOMPARE(listedTitles(), (QStringList{"Roadmap review", "Budget"}));
        QVERIFY(!controller.list()->isSearching());
        QCOMPARE(controller.list()->selectedMeetingIDText(), idText(other));
        QCOMPARE(controller.list()->meetings()->rowOf(other.id), -1);

        // The next reconciliation (a list change) selects the first match.
        MeetingRecord updated = budget;
        updated.updatedAt = updated.updatedAt.addSecs(5);
        store(updated);
        QCOMPARE(controller.list()->selectedMeetingIDText(), idText(roadmap));

        controller.list()->setSearchText(QStringLiteral("nothing like this"));
        QCOMPARE(controller.list()->meetings()->count(), 0);
        QTest::qWait(400);
        QCOMPARE(cloudSearches(), 0);
    }

    // A large library is searched on a worker: the list keeps its rows
    // until the newest text's answer is in, a longer text narrows the
    // previous matches, and a save while a search is shown changes the row
    // of its meeting alone.
    void searchOnWorker() {
        makeRecorder();
        MeetingRecord roadmap = meeting(QStringLiteral("Roadmap review"), at(4, 9));
        MeetingRecord road = meeting(QStringLiteral("Road trip"), at(3, 9));
        MeetingRecord budget = meeting(QStringLiteral("Budget"), at(2, 9));
        budget.transcript = QStringLiteral("The ROADMAP slipped.");
        const MeetingRecord other = meeting(QStringLiteral("Standup"), at(1, 9));
        for (const MeetingRecord& record : {roadmap, road, budget, other})
            store(record);
        LibraryController& controller = makeController(1);
        refresh();
        QCOMPARE(controller.list()->meetings()->count(), 4);

        QSignalSpy resets(controller.list()->meetings(), &QAbstractItemModel::modelReset);
        for (const QString& text :
             {QStringLiteral("r"), QStringLiteral("ro"), QStringLiteral("roa"), QStringLiteral("road")}) {
            controller.list()->setSearchText(text);
            QVERIFY(controller.list()->isFiltering());
        }
        QCOMPARE(controller.list()->meetings()->count(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.list()->isFiltering(), 30000);
        QCOMPARE(listedTitles(), (QStringList{"Roadmap review", "Road trip", "Budget"}));

        controller.list()->setSearchText(QStringLiteral("roadmap"));
        QTRY_VERIFY_WITH_TIMEOUT(!controller.list()->isFiltering(), 30000);
        QCOMPARE(listedTitles(), (QStringList{"Roadmap review", "Budget"}));
        QCOMPARE(resets.size(), 0);

        // The search stays; a saved meeting that now matches comes in as a row.
        MeetingRecord renamed = other;
        renamed.callTitle = QStringLiteral("Standup about the roadmap");
        QSignalSpy inserted(controller.list()->meetings(), &QAbstractItemModel::rowsInserted);
        store(renamed);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.list()->isFiltering(), 30000);
        QCOMPARE(listedTitles(), (QStringList{"Roadmap review", "Budget", "Standup about the roadmap"}));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(resets.size(), 0);

        // Back to the whole library, in its order.
        controller.list()->setSearchText(QString());
        QVERIFY(!controller.list()->isFiltering());
        QCOMPARE(controller.list()->meetings()->count(), 4);
        QVERIFY(settle());
    }

    // Meetings that only their transcripts match come in as rows after the
    // matches that memory answers: the list never waits on meeting files to
    // show those, and while the files are read it does not say that nothing
    // matched.
    void transcriptMatchesComeInAfterTheFirstRows_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("firstRows");
        QTest::addColumn<QStringList>("wholeAnswer");
        QTest::newRow("title first, then transcript")
            << QStringLiteral("pricing") << QStringList{"Pricing review"}
            << QStringList{"Pricing review", "Budget"};
        QTest::newRow("only a transcript")
            << QStringLiteral("new pricing") << QStringList{} << QStringList{"Budget"};
    }
    void transcriptMatchesComeInAfterTheFirstRows() {
        QFETCH(QString, text);
        QFETCH(QStringList, firstRows);
        QFETCH(QStringList, wholeAnswer);
        makeRecorder();
        const MeetingRecord titled = meeting(QStringLiteral("Pricing review"), at(3, 9));
        MeetingRecord spoken = meeting(QStringLiteral("Budget"), at(2, 9));
        spoken.transcript = QStringLiteral("We went over the new pricing.");
        const MeetingRecord other = meeting(QStringLiteral("Standup"), at(1, 9));
        for (const MeetingRecord& record : {titled, spoken, other})
            store(record);
        LibraryController& controller = makeController(1);
        refresh();
        QCOMPARE(controller.list()->meetings()->count(), 3);

        std::optional<QStringList> shownWhileReading;
        // Goes with this test, and its connection with it.
        QObject watcher;
        connect(controller.list(), &MeetingListController::stateChanged, &watcher, [&] {
            if (controller.list()->isReadingTranscripts() && !shownWhileReading)
                shownWhileReading = listedTitles();
        });
        QSignalSpy inserted(controller.list()->meetings(), &QAbstractItemModel::rowsInserted);
        controller.list()->setSearchText(text);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.list()->isFiltering(), 30000);
        QVERIFY(!controller.list()->isReadingTranscripts());
        QVERIFY(shownWhileReading.has_value());
        QCOMPARE(*shownWhileReading, firstRows);
        QCOMPARE(listedTitles(), wholeAnswer);
        QCOMPARE(inserted.size(), 1);
        QVERIFY(settle());
    }

    // The managed mode: typing one key at a time sends one cloud search for
    // the whole word; its hits are merged (a hit the library holds shows
    // with the library's record, once); only the newest search owns the
    // "searching" flag.
    void cloudSearchIsDebouncedAndMerged() {
        configureManaged();
        serveCloudMeetings();
        makeRecorder();
        const MeetingRecord local = meeting(QStringLiteral("Local roadmap"), at(3, 9), StorageMode::managed);
        MeetingRecord cloudOnly = meeting(QStringLiteral("Cloud roadmap"), at(4, 9), StorageMode::managed);
        store(local);
        m_cloudMeetings.insert(cloudOnly.id, cloudJson(cloudOnly, QStringLiteral("roadmap talk")));
        m_cloudMeetings.insert(local.id, cloudJson(local, QStringLiteral("roadmap")));
        LibraryController& controller = makeController();
        refresh();
        QVERIFY(settle());
        // The refresh merged the cloud's meetings into the library; search
        // for one that is only in the cloud from now on.
        const int searchesBefore = cloudSearches();

        for (const QString& text : {QStringLiteral("r"), QStringLiteral("ro"), QStringLiteral("roa")}) {
            controller.list()->setSearchText(text);
            QVERIFY(controller.list()->isSearching());
        }
        QVERIFY(settle());
        QVERIFY(!controller.list()->isSearching());
        QCOMPARE(cloudSearches() - searchesBefore, 1);
        const QList<RecordedRequest> searches = m_managed->server().requests("GET", "/v1/meetings");
        QCOMPARE(searches.last().query.queryItemValue("q", QUrl::FullyDecoded), QStringLiteral("roa"));
        QCOMPARE(controller.list()->remoteSearchResults().size(), 2);
        QCOMPARE(listedTitles(), (QStringList{"Cloud roadmap", "Local roadmap"}));
        QCOMPARE(controller.list()->searchError(), std::nullopt);
    }

    // A failed cloud search shows its text and the local matches; the next
    // change of the text clears it.
    void failedCloudSearch() {
        configureManaged();
        serveCloudMeetings();
        makeRecorder();
        store(meeting(QStringLiteral("Local roadmap"), at(3, 9), StorageMode::managed));
        LibraryController& controller = makeController();
        refresh();
        QVERIFY(settle());
        m_managed->server().route("GET", "/v1/meetings", [](const RecordedRequest&) {
            return TestReply::json(503, QJsonObject{{"error", "Search is resting."}});
        });
        controller.list()->setSearchText(QStringLiteral("roadmap"));
        QVERIFY(settle());
        QCOMPARE(controller.list()->searchError(),
                 std::optional<QString>("Request failed (503): Search is resting."));
        QVERIFY(!controller.list()->isSearching());
        QCOMPARE(listedTitles(), (QStringList{"Local roadmap"}));
        controller.list()->setSearchText(QStringLiteral("roadmap!"));
        QCOMPARE(controller.list()->searchError(), std::nullopt);
    }

    // A saved Murlane Cloud meeting shows its cloud copy; a list change keeps
    // the cloud copy's transcript while taking the save state from the list.
    void detailLoadsCloudCopy() {
        configureManaged();
        serveCloudMeetings();
        makeRecorder();
        MeetingRecord record = meeting(QStringLiteral("Board"), at(3, 9), StorageMode::managed);
        store(record);
        m_cloudMeetings.insert(record.id, cloudJson(record, QStringLiteral("Full cloud transcript")));
        LibraryController& controller = makeController();
        m_detailDelayMs = 300;
        refresh();
        QVERIFY(controller.detail()->isLoadingDetail());
        QVERIFY(settle());
        QVERIFY(!controller.detail()->isLoadingDetail());
        QCOMPARE(controller.detail()->meeting()->transcript(), QStringLiteral("Full cloud transcript"));

        MeetingRecord failedWebhook = *controller.detail()->meeting()->record();
        failedWebhook.transcript.reset();
        failedWebhook.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        failedWebhook.webhookErrorMessage = QStringLiteral("The webhook answered 500.");
        m_services->cloudStorage().saveLocalMeeting(failedWebhook);
        QCOMPARE(controller.detail()->meeting()->transcript(), QStringLiteral("Full cloud transcript"));
        QVERIFY(controller.detail()->meeting()->retryWebhookShown());
    }

    // A save of the shown meeting (here what a successful retry stores) is
    // shown whole at once: new title, notes and length, no failure left.
    void aNewerSaveOfTheShownMeetingIsShownWhole() {
        makeRecorder();
        MeetingRecord failed = meeting(QStringLiteral("Weekly sync"), at(3, 9));
        failed.saveStatus = MeetingSaveStatus::failed;
        failed.saveStage = MeetingSaveStage::transcribing;
        failed.errorMessage = QStringLiteral("Transcription failed: the service refused the key.");
        failed.insights = MeetingInsights{};
        failed.hasAudioRecording = true;
        store(failed);
        LibraryController& controller = makeController();
        refresh();
        QCOMPARE(controller.list()->selectedMeetingIDText(), idText(failed));
        QVERIFY(controller.detail()->meeting()->notesFallbackShown());

        MeetingRecord saved = failed;
        saved.saveStatus = MeetingSaveStatus::saved;
        saved.saveStage = MeetingSaveStage::complete;
        saved.errorMessage.reset();
        saved.callTitle = QStringLiteral("Pricing decision");
        saved.insights.title = QStringLiteral("Pricing decision");
        saved.insights.summary = QStringLiteral("We agreed on the new prices.");
        saved.insights.aiNotes = QStringLiteral("- Prices rise in May");
        saved.durationSeconds = 39;
        saved.endedAt = saved.startedAt.addSecs(39);
        saved.updatedAt = failed.updatedAt.addSecs(60);
        store(saved);
        QVERIFY(settle());

        MeetingDetailModel& detail = *controller.detail()->meeting();
        QCOMPARE(detail.title(), QStringLiteral("Pricing decision"));
        QCOMPARE(detail.summary(), QStringLiteral("We agreed on the new prices."));
        QVERIFY(detail.aiNotesShown());
        QVERIFY(!detail.notesFallbackShown());
        QCOMPARE(detail.durationText(), QStringLiteral("0:39"));
        QVERIFY(!detail.retryProcessingShown());
        QVERIFY(detail.banners().isEmpty());
    }

    // The pane shows a meeting's other fields at once and its notes and
    // transcript, which the list leaves in the meeting file, once a worker
    // has read them.
    // The newest selection wins: no state of the pane pairs a meeting with
    // another's transcript. "Copy all" before the read still copies the
    // transcript; a file that cannot be read shows the meeting without one.
    void shownTranscriptIsReadOnAWorker() {
        makeRecorder();
        MeetingRecord first = meeting(QStringLiteral("First"), at(3, 9));
        first.transcript = QStringLiteral("What was said first.");
        MeetingRecord second = meeting(QStringLiteral("Second"), at(2, 9));
        second.transcript = QStringLiteral("What was said second.");
        second.insights.summary = QStringLiteral("Second summed up.");
        store(first);
        store(second);
        LibraryController& controller = makeController();
        refresh();
        QVERIFY(settle());
        MeetingDetailModel& detail = *controller.detail()->meeting();
        QCOMPARE(detail.transcript(), *first.transcript);

        QList<QPair<QString, QString>> states;
        const QMetaObject::Connection watching = connect(&detail, &MeetingDetailModel::changed, this, [&] {
            states.append({detail.title(), detail.transcript()});
        });
        controller.list()->select(idText(second));
        QCOMPARE(detail.title(), QStringLiteral("Second"));
        QVERIFY(detail.loadingFromFile());
        QVERIFY(!detail.transcriptShown());
        QCOMPARE(detail.transcriptFallback(), QString());
        QVERIFY(!detail.notesFallbackShown());
        controller.list()->select(idText(first));
        controller.list()->select(idText(second));
        QVERIFY(settle());
        disconnect(watching);
        QCOMPARE(detail.title(), QStringLiteral("Second"));
        QCOMPARE(detail.transcript(), *second.transcript);
        QCOMPARE(detail.summary(), second.insights.summary);
        QVERIFY(!detail.loadingFromFile());
        for (const auto& [title, transcript] : std::as_const(states)) {
            const QString own = title == QStringLiteral("First") ? *first.transcript : *second.transcript;
            QVERIFY2(transcript.isEmpty() || transcript == own, qPrintable(title + ": " + transcript));
        }

        controller.list()->select(idText(first));
        QVERIFY(detail.loadingFromFile());
        QVERIFY(controller.detail()->copyAll());
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("First\n\nTranscript\nWhat was said first."));
        QVERIFY(settle());

        QFile file(QDir(m_services->cloudStorage().localLibrary().meetingsDirectory())
                       .filePath(lowerID(second.id) + QStringLiteral(".json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("no meeting");
        file.close();
        controller.list()->select(idText(second));
        QVERIFY(settle());
        QCOMPARE(detail.title(), QStringLiteral("Second"));
        QVERIFY(!detail.loadingFromFile());
        QVERIFY(!detail.transcriptShown());
        QCOMPARE(detail.transcriptFallback(),
                 QStringLiteral(
                     "Transcript storage was enabled, but no transcript is available for this meeting."));
        QVERIFY(detail.record()->transcriptInFile);
    }

    // Another selection while the cloud copy loads drops the late answer;
    // the window closing while it loads clears the flag, and coming back
    // loads the copy again.
    void lateAndInterruptedDetailLoads() {
        configureManaged();
        serveCloudMeetings();
        makeRecorder();
        const MeetingRecord first = meeting(QStringLiteral("First"), at(3, 9), StorageMode::managed);
        const MeetingRecord second = meeting(QStringLiteral("Second"), at(2, 9), StorageMode::managed);
        store(first);
        store(second);
        m_cloudMeetings.insert(first.id, cloudJson(first, QStringLiteral("first from cloud")));
        m_cloudMeetings.insert(second.id, cloudJson(second, QStringLiteral("second from cloud")));
        LibraryController& controller = makeController();
        refresh();
        QVERIFY(settle());

        m_detailDelayMs = 500;
        controller.list()->select(idText(first));
        controller.list()->select(idText(first)); // reload
        QVERIFY(controller.detail()->isLoadingDetail());
        controller.list()->select(idText(second));
        QVERIFY(settle());
        QCOMPARE(controller.detail()->meeting()->title(), QStringLiteral("Second"));
        QCOMPARE(controller.detail()->meeting()->transcript(), QStringLiteral("second from cloud"));

        controller.appear();
        QVERIFY(settle());
        m_cloudMeetings.insert(first.id, cloudJson(first, QStringLiteral("first, edited in the cloud")));
        controller.list()->select(idText(first));
        QVERIFY(controller.detail()->isLoadingDetail());
        controller.disappear();
        QVERIFY(!controller.detail()->isLoadingDetail());
        QVERIFY(settle());
        // The answer came for a window that was gone: dropped.
        QCOMPARE(controller.detail()->meeting()->transcript(), QStringLiteral("first from cloud"));
        controller.appear();
        QVERIFY(controller.detail()->isLoadingDetail());
        QVERIFY(settle());
        QVERIFY(!controller.detail()->isLoadingDetail());
        QCOMPARE(controller.detail()->meeting()->transcript(), QStringLiteral("first, edited in the cloud"));
    }

    // Deleting: the row goes, the selection moves to the first listed
    // meeting, and a cloud search that still lists the meeting does not
    // bring it back.
    void deleteMeeting() {
        configureManaged();
        serveCloudMeetings();
        makeRecorder();
        const MeetingRecord keep = meeting(QStringLiteral("Keep roadmap"), at(2, 9), StorageMode::managed);
        const MeetingRecord gone = meeting(QStringLiteral("Gone roadmap"), at(3, 9), StorageMode::managed);
        store(keep);
        store(gone);
        m_cloudMeetings.insert(keep.id, cloudJson(keep, QString()));
        m_cloudMeetings.insert(gone.id, cloudJson(gone, QString()));
        LibraryController& controller = makeController();
        refresh();
        controller.list()->setSearchText(QStringLiteral("roadmap"));
        QVERIFY(settle());
        QCOMPARE(controller.list()->remoteSearchResults().size(), 2);
        controller.list()->select(idText(gone));

        const QVariantMap confirmation = controller.list()->deleteConfirmation(idText(gone));
        QCOMPARE(confirmation.value("title").toString(), QStringLiteral("Delete \u201cGone roadmap\u201d?"));
        controller.list()->deleteMeeting(idText(gone));
        QCOMPARE(controller.list()->deletingMeetingID(), std::optional<QUuid>(gone.id));
        QVERIFY(settle());
        QCOMPARE(controller.list()->deletingMeetingID(), std::nullopt);
        QCOMPARE(listedTitles(), (QStringList{"Keep roadmap"}));
        QCOMPARE(controller.list()->selectedMeetingIDText(), idText(keep));
        QVERIFY(!QFile::exists(path(QStringLiteral("support/Meetings/%1.json").arg(lowerID(gone.id)))));

        // The cloud still answers with the deleted meeting (an old copy).
        m_cloudMeetings.insert(gone.id, cloudJson(gone, QString()));
        controller.list()->setSearchText(QStringLiteral("roadmap "));
        QVERIFY(settle());
        QCOMPARE(listedTitles(), (QStringList{"Keep roadmap"}));
    }

    // A delete that fails keeps everything and reports the failure until its
    // alert is closed.
    void failedDelete() {
        configureManaged();
        serveCloudMeetings();
        makeRecorder();
        const MeetingRecord record = meeting(QStringLiteral("Stays"), at(2, 9), StorageMode::managed);
        store(record);
        LibraryController& controller = makeController();
        refresh();
        QVERIFY(settle());
        m_managed->server().routePrefix("DELETE", "/v1/meetings/", [](const RecordedRequest&) {
            return TestReply::json(500, QJsonObject{{"error", "Storage is down."}});
        });
        controller.list()->deleteMeeting(idText(record));
        QVERIFY(settle());
        QCOMPARE(controller.list()->deleteFailure().value("title").toString(),
                 QStringLiteral("Could not delete \u201cStays\u201d"));
        QVERIFY(controller.list()->deleteFailure().value("message").toString().contains("Storage is down."));
        QCOMPARE(controller.list()->deletingMeetingID(), std::optional<QUuid>(record.id));
        QCOMPARE(listedTitles(), (QStringList{"Stays"}));
        controller.list()->dismissDeleteFailure();
        QCOMPARE(controller.list()->deletingMeetingID(), std::nullopt);
    }

    void deleteConfirmationText_data() {
        QTest::addColumn<bool>("cloudRecording");
        QTest::addColumn<bool>("localPath");
        QTest::addColumn<QString>("expected");
        const QString start =
            QStringLiteral("This permanently deletes the meeting, including its transcript and AI notes");
        const QString end = QStringLiteral(". It cannot be undone.");
        QTest::newRow("neither") << false << false << start + end;
        QTest::newRow("cloud") << true << false << start + ", the cloud recording" + end;
        QTest::newRow("local") << false << true << start + ", the local recording file" + end;
        QTest::newRow("both") << true << true
                              << start + ", the cloud recording, the local recording file" + end;
    }
    void deleteConfirmationText() {
        QFETCH(bool, cloudRecording);
        QFETCH(bool, localPath);
        QFETCH(QString, expected);
        MeetingRecord record = meeting(QStringLiteral("M"), at(2, 9));
        record.hasAudioRecording = cloudRecording;
        if (localPath)
            record.localScreenPath = QStringLiteral("/tmp/gone.mp4");
        QCOMPARE(MeetingListController::deleteConfirmationText(record), expected);
    }

    // Adopting an event names the next call and highlights the row; while a
    // recording runs nothing is adopted and nothing pretends it was.
    void adoptingEvents() {
        makeRecorder();
        const QDateTime now = m_clock->clock()();
        m_calendar->setEvents({{QStringLiteral("ev-1"), QStringLiteral("Design review"), now.addSecs(600),
                                now.addSecs(2400), false}});
        LibraryController& controller = makeController();
        refresh();
        QTRY_VERIFY(!m_recorder->upcomingEvents().isEmpty());
        QVERIFY(controller.upcoming()->upcomingDays()->count() >= 1);

        controller.upcoming()->adoptEvent(QStringLiteral("ev-1"));
        QCOMPARE(m_recorder->choices().clientNameInput(), QStringLiteral("Design review"));
        QCOMPARE(controller.upcoming()->adoptedEventID(), QStringLiteral("ev-1"));
        QTRY_COMPARE_WITH_TIMEOUT(controller.upcoming()->adoptedEventID(), QString(), 10000);

        m_recorder->choices().setClientNameInput(QStringLiteral("Running call"));
        m_recorder->run().setRecording(true);
        QVERIFY(controller.detail()->recorderBusy());
        controller.upcoming()->adoptEvent(QStringLiteral("ev-1"));
        QCOMPARE(m_recorder->choices().clientNameInput(), QStringLiteral("Running call"));
        QCOMPARE(controller.upcoming()->adoptedEventID(), QString());
        m_recorder->run().setRecording(false);
    }

    // The calendar card's actions reach the storage manager through the
    // Coming up list: "Connect" without a Murlane Cloud session opens the
    // settings (the window's controller passes that on), with one it asks the
    // service for a connect link; removing an account asks the service to
    // drop it, and the card then shows the accounts the service still lists.
    void calendarSourceActions_data() {
        QTest::addColumn<bool>("managed");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("settingsOpened");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QStringList>("emailsAfter");

        const QStringList both{"work@example.com", "home@example.com"};
        QTest::newRow("connect without a session") << false << "connect" << 1 << QByteArray("POST")
                                                   << "/v1/calendar/connect/session" << QStringList{};
        QTest::newRow("connect signed in")
            << true << "connect" << 0 << QByteArray("POST") << "/v1/calendar/connect/session" << both;
        QTest::newRow("remove an account") << true << "remove" << 0 << QByteArray("DELETE")
                                           << "/v1/calendar/connection" << QStringList{"home@example.com"};
    }
    void calendarSourceActions() {
        QFETCH(bool, managed);
        QFETCH(QString, action);
        QFETCH(int, settingsOpened);
        QFETCH(QByteArray, method);
        QFETCH(QString, route);
        QFETCH(QStringList, emailsAfter);

        // The routes may still answer after the case: the list lives with them.
        const auto listed =
            std::make_shared<QStringList>(QStringList{"work@example.com", "home@example.com"});
        TestHttpServer& server = m_managed->server();
        server.route("GET", "/v1/calendar/status", [listed](const RecordedRequest&) {
            return TestReply::json(200, QJsonObject{{"emails", QJsonArray::fromStringList(*listed)}});
        });
        // A refused link: the connection goes no further than the service.
        server.route("POST", "/v1/calendar/connect/session", [](const RecordedRequest&) {
            return TestReply::json(503, QJsonObject{{"error", "Calendar connections are paused."}});
        });
        server.route("DELETE", "/v1/calendar/connection", [listed](const RecordedRequest& request) {
            listed->removeAll(request.query.queryItemValue("email", QUrl::FullyDecoded));
            return TestReply{204, {}, {}};
        });
        if (managed) {
            configureManaged();
            m_defaults->setStringList(QStringLiteral("CalendarEmails"), *listed);
        }
        makeRecorder();
        LibraryController& controller = makeController();
        QSignalSpy settings(&controller, &LibraryController::openSettingsRequested);
        UpcomingEventsController& upcoming = *controller.upcoming();
        QCOMPARE(upcoming.canConnectGoogleCalendar(), managed);

        if (action == QLatin1String("connect"))
            upcoming.connectGoogleCalendar();
        else
            upcoming.removeCalendarAccount(QStringLiteral("work@example.com"));

        const int asked = settingsOpened ? 0 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(server.requests(method, route).size(), asked, 10000);
        QCOMPARE(settings.size(), settingsOpened);
        if (asked) {
            const RecordedRequest request = server.requests(method, route).first();
            QCOMPARE(request.header("Authorization"),
                     QByteArray("Bearer ") + QByteArray(ManagedCloudDouble::token));
            if (action == QLatin1String("remove"))
                QCOMPARE(request.query.queryItemValue("email", QUrl::FullyDecoded),
                         QStringLiteral("work@example.com"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(upcoming.calendarEmails(), emailsAfter, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!upcoming.isConnectingCalendar(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(settle(), 10000);
    }

    // "Copy all" reports a copy only when the clipboard holds the text.
    void copyAll() {
        makeRecorder();
        MeetingRecord record = meeting(QStringLiteral("Weekly sync"), at(2, 9));
        record.insights.summary = QStringLiteral("Planned the release.");
        store(record);
        LibraryController& controller = makeController();
        refresh();
        QVERIFY(controller.detail()->copyAll());
        QVERIFY(controller.detail()->copied());
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Weekly sync\n\nSummary\nPlanned the release."));
        QTRY_VERIFY_WITH_TIMEOUT(!controller.detail()->copied(), 10000);
    }

    // Retrying a failed save whose recovery file is gone tells the recorder,
    // which says why; "Show in folder" points at the existing local copy.
    void retryAndReveal() {
        makeRecorder();
        QDir().mkpath(path(QStringLiteral("recordings")));
        const QString audio = path(QStringLiteral("recordings/call.m4a"));
        QFile file(audio);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("audio");
        file.close();
        MeetingRecord record = meeting(QStringLiteral("Failed call"), at(2, 9));
        record.saveStatus = MeetingSaveStatus::failed;
        record.localScreenPath = path(QStringLiteral("recordings/missing.mp4"));
        record.localAudioPath = audio;
        store(record);
        LibraryController& controller = makeController();
        refresh();
        QVERIFY(!controller.detail()->meeting()->retryProcessingShown());
        QVERIFY(controller.detail()->meeting()->banners().size() >= 1);
        QCOMPARE(controller.detail()->meeting()->localCopyPath(), audio);
        controller.detail()->revealLocalCopy();
        QCOMPARE(m_revealed, (QStringList{audio}));
        controller.detail()->retryProcessing();
        QVERIFY(m_recorder->lastErrorMessage().has_value());
    }

    // "Retry webhook" sends the shown meeting to the user's receiver again:
    // an answer of 200 marks it delivered, a refusal keeps it failed with the
    // receiver's reason. While a recording runs the button does nothing.
    void retryWebhook_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("receiver takes it") << 200 << true;
        QTest::newRow("receiver refuses") << 500 << false;
    }
    void retryWebhook() {
        QFETCH(int, status);
        QFETCH(bool, delivered);
        WebhookTestReceiver receiver;
        QVERIFY(receiver.listen());
        receiver.setReplies({TestReply::json(status, QJsonObject{{"error", "Receiver is down"}})});
        storeVerifiedKeys();
        m_defaults->setString(QString::fromLatin1(WebhookSettings::urlKey), receiver.url().toString());
        m_secrets->write(QStringLiteral("hook-secret"), SecretAccount::webhookSecret);
        makeRecorder();
        MeetingRecord record = meeting(QStringLiteral("Pricing review"), at(2, 9));
        record.preferences.sendToWebhook = true;
        record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        record.webhookErrorMessage = QStringLiteral("Request failed (502)");
        store(record);
        LibraryController& controller = makeController();
        refresh();
        QVERIFY(controller.detail()->meeting()->retryWebhookShown());

        controller.detail()->retryWebhook();
        QVERIFY(m_recorder->isProcessing());
        QVERIFY(waitUntilIdle());
        QCOMPARE(receiver.deliveries().size(), 1);
        QVERIFY(receiver.deliveries().first().body.toLower().contains(lowerID(record.id).toLatin1()));
        const MeetingRecord stored = *m_services->cloudStorage().meeting(record.id);
        QCOMPARE(stored.webhookDeliveryStatus,
                 std::optional(delivered ? WebhookDeliveryStatus::delivered : WebhookDeliveryStatus::failed));
        QCOMPARE(controller.detail()->meeting()->retryWebhookShown(), !delivered);
        if (delivered) {
            QCOMPARE(m_recorder->savePhase(), SavePhase::complete());
            return;
        }
        QVERIFY2(stored.webhookErrorMessage.value_or(QString()).contains(QLatin1String("Receiver is down")),
                 qPrintable(stored.webhookErrorMessage.value_or(QString())));

        // A recording in progress holds the retry back.
        QVERIFY(startRecording());
        QVERIFY(controller.detail()->recorderBusy());
        controller.detail()->retryWebhook();
        QCOMPARE(receiver.deliveries().size(), 1);
        m_recorder->stop();
        QVERIFY(waitUntilIdle());
        QCOMPARE(receiver.deliveries().size(), 1);
    }

    void appVersionLabel_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << "1.4"
                              << "77"
                              << "v1.4 (77)";
        QTest::newRow("version") << " 1.4\n"
                                 << ""
                                 << "v1.4";
        QTest::newRow("build") << ""
                               << "77"
                               << "build 77";
        QTest::newRow("neither") << "  "
                                 << ""
                                 << "dev build";
    }
    void appVersionLabel() {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, expected);
        QCOMPARE(LibraryController::appVersionLabel(version, build), expected);
    }
};

static int runLibraryController(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    tst_LibraryController test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
MURLANE_TEST_OWN_MAIN(runLibraryController)
#include "tst_LibraryController.moc"
