/*
 * Checks which name a recording gets from calendar events, and how the list of coming events is
 * built. Each test first sets what the managed double and the in-memory calendar will answer, then
 * launches a recorder and reads its choices, its upcoming events or its detected call. The cloud's
 * current event is one shared value that a route handler reads at request time, so a test can
 * change it while a recorder runs. Answers arrive asynchronously: an expected change is polled
 * for, while an expected absence of change is checked after a fixed pause.
 */
#include "RecorderFixture.h"

#include "SuiteMain.h"
#include "cloud/CloudStorageManager.h"

#include <QJsonArray>
#include <QMutex>
#include <QTest>

using namespace murlane;

namespace {

// Converts to UTC before formatting, so the text carries its zone and names the same instant
// whatever the machine's time zone. Qt::ISODate leaves out milliseconds.
QString iso(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

} // namespace

// Call naming from the managed cloud's calendar and the desktop's own
// calendars, the merged list of coming events, and the naming of a call by
// the calendar event at its start.
class tst_CallNaming : public RecorderFixture {
    Q_OBJECT

    QMutex m_eventMutex;
    // Written by the test and read by the route handler in init(), both under m_eventMutex, so the
    // handler may run on another thread. Null stands for no current event.
    QJsonValue m_event = QJsonValue::Null;

    // What the cloud calendar answers from now on.
    void cloudEvent(const QJsonValue& event) {
        QMutexLocker lock(&m_eventMutex);
        m_event = event;
    }
    // Makes an event that is under way on the manual clock: at 10:00 it runs from 9:55 to 10:25.
    // The times come from m_clock, not the system clock, because the recorder under test is given
    // that clock's time.
    void localEventNow(const QString& title) {
        LocalCalendarEvent event;
        event.identifier = QStringLiteral("local-now");
        event.title = title;
        event.start = m_clock->now().addSecs(-300);
        event.end = m_clock->now().addSecs(1500);
        m_calendar->setEvents({event});
    }
    // Waits for the suggestion that the recorder started to arrive.
    void settle() { QTest::qWait(300); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() {
        setUpFolder();
        configureManaged();
        // Qt Test runs all tests and data rows on one object, so without this the event of the
        // previous row would still be answered here.
        cloudEvent(QJsonValue::Null);
        // The handler looks at m_event on each request instead of capturing a value. That is why
        // cloudEvent() works after the recorder has been launched, with no new route.
        m_managed->server().route("GET", QStringLiteral("/v1/calendar/current"),
                                  [this](const RecordedRequest&) {
                                      QMutexLocker lock(&m_eventMutex);
                                      return TestReply::json(200, QJsonObject{{"event", m_event}});
                                  });
    }
    void cleanup() { tearDown(); }

    // Order of preference: the cloud title if anything is left after trimming, then the desktop
    // event, then an empty name.
    void suggestionFromTheCalendars_data() {
        QTest::addColumn<QJsonValue>("cloud");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cloud event, trimmed")
            << QJsonValue(QJsonObject{{"title", "  Quarterly review "}}) << QStringLiteral("Desk time")
            << QStringLiteral("Quarterly review");
        // Three spaces trim to nothing, so this cloud event counts as untitled and "Desk time" is
        // used.
        QTest::newRow("blank cloud title: the desktop's calendar")
            << QJsonValue(QJsonObject{{"title", "   "}}) << QStringLiteral("Desk time")
            << QStringLiteral("Desk time");
        QTest::newRow("no cloud event")
            << QJsonValue(QJsonValue::Null) << QStringLiteral("Desk time") << QStringLiteral("Desk time");
        QTest::newRow("no event anywhere") << QJsonValue(QJsonValue::Null) << QString() << QString();
    }
    void suggestionFromTheCalendars() {
        QFETCH(QJsonValue, cloud);
        QFETCH(QString, local);
        QFETCH(QString, expected);
        // Both calendars are set before the launch, because the recorder asks for a suggestion by
        // itself as it starts.
        cloudEvent(cloud);
        if (!local.isEmpty())
            localEventNow(local);
        RecorderManager& recorder = makeRecorder();
        QTRY_COMPARE(recorder.choices().clientNameInput(), expected);
        // The second comparison catches a later answer that overwrites the right name. It also
        // carries the row without events: there the expected name is empty, so the first
        // comparison can pass before any answer has come.
        settle();
        QCOMPARE(recorder.choices().clientNameInput(), expected);
    }

    // A suggestion may overwrite the field when it is empty or still equals the saved last name.
    // "Acme" with "Acme" saved is replaced, while "My own name" with nothing saved stays.
    void aTypedNameIsNeverReplaced_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("typed") << QStringLiteral("My own name") << QString() << false;
        QTest::newRow("the saved name") << QStringLiteral("Acme") << QStringLiteral("Acme") << true;
        QTest::newRow("empty") << QString() << QString() << true;
    }
    void aTypedNameIsNeverReplaced() {
        QFETCH(QString, field);
        QFETCH(QString, saved);
        QFETCH(bool, replaced);
        if (!saved.isEmpty())
            m_defaults->setString(QString::fromLatin1(RecordingChoices::lastClientNameKey), saved);
        cloudEvent(QJsonValue::Null);
        RecorderManager& recorder = makeRecorder();
        // Lets the suggestion from the launch finish while the calendar is still empty. Otherwise
        // that request could pick up "Planning" below, and the test would not show what the
        // explicit refresh does.
        settle();
        recorder.choices().setClientNameInput(field);
        cloudEvent(QJsonObject{{"title", "Planning"}});
        recorder.refreshSuggestedMeetingName();
        // A replacement is waited for, not timed: the suggestion crosses the
        // managed double, which a busy machine can hold up past any fixed pause.
        if (replaced) {
            QTRY_COMPARE(recorder.choices().clientNameInput(), QStringLiteral("Planning"));
        } else {
            // There is no change to poll for here, so the test gives a wrong replacement time to
            // arrive before it looks.
            settle();
            QCOMPARE(recorder.choices().clientNameInput(), field);
        }
    }

    // The field is neither empty nor a saved name when the second suggestion comes. "Planning" may
    // give way to "Retro" only because it was itself a suggestion and not typed.
    void theLastSuggestionIsReplacedByTheNext() {
        cloudEvent(QJsonObject{{"title", "Planning"}});
        RecorderManager& recorder = makeRecorder();
        QTRY_COMPARE(recorder.choices().clientNameInput(), QStringLiteral("Planning"));
        cloudEvent(QJsonObject{{"title", "Retro"}});
        recorder.refreshSuggestedMeetingName();
        QTRY_COMPARE(recorder.choices().clientNameInput(), QStringLiteral("Retro"));
    }

    // Covers both ways a name can change, the asynchronous suggestion and the direct pick of an
    // event. Both must leave the field alone while the run is processing.
    void nothingChangesTheNameWhileBusy() {
        cloudEvent(QJsonValue::Null);
        RecorderManager& recorder = makeRecorder();
        settle();
        recorder.run().setProcessing(true);
        cloudEvent(QJsonObject{{"title", "Planning"}});
        recorder.refreshSuggestedMeetingName();
        recorder.selectUpcomingEvent(
            {QStringLiteral("e"), QStringLiteral("Picked"), m_clock->now(), m_clock->now()});
        settle();
        QCOMPARE(recorder.choices().clientNameInput(), QString());
        recorder.run().setProcessing(false);
        // The same pick works once processing is off. It takes effect within the call, hence no
        // polling, and keeps the spaces around the title, unlike a suggestion from the cloud,
        // which is trimmed.
        recorder.selectUpcomingEvent(
            {QStringLiteral("e"), QStringLiteral(" Picked "), m_clock->now(), m_clock->now()});
        QCOMPARE(recorder.choices().clientNameInput(), QStringLiteral(" Picked "));
    }

    void upcomingEventsMergeBothCalendars() {
        cloudEvent(QJsonValue::Null);
        // Simply the clock's time one day on, well inside the seven days asked for below.
        const QDateTime nine = m_clock->now().addDays(1);
        m_managed->server().enqueue(
            "GET", QStringLiteral("/v1/calendar/upcoming"),
            {TestReply::json(
                200, QJsonObject{{"events", QJsonArray{QJsonObject{{"id", "cloud-standup"},
                                                                   {"title", "Standup"},
                                                                   {"startsAt", iso(nine)},
                                                                   {"endsAt", iso(nine.addSecs(900))}}}}})});
        // Counts as the cloud's event although its title differs in case and it starts 20 seconds
        // later. The merged list keeps the cloud's entry and drops this one.
        LocalCalendarEvent duplicate;
        duplicate.identifier = QStringLiteral("local-standup");
        duplicate.title = QStringLiteral("STANDUP");
        duplicate.start = nine.addSecs(20);
        duplicate.end = nine.addSecs(900);
        // Starts an hour before the standup but is handed over after the duplicate, so its first
        // place in the result shows that the merged list is sorted by start.
        LocalCalendarEvent earlier;
        earlier.identifier = QStringLiteral("local-review");
        earlier.title = QStringLiteral("Review");
        earlier.start = nine.addSecs(-3600);
        earlier.end = nine;
        m_calendar->setEvents({duplicate, earlier});
        RecorderManager& recorder = makeRecorder();
        recorder.refreshUpcomingEvents(7);
        // The loading flag is set within the refresh call itself. This makes the wait on the next
        // line a wait for the answer, not a check that passes before loading began.
        QVERIFY(recorder.isLoadingUpcomingEvents());
        QTRY_VERIFY(!recorder.isLoadingUpcomingEvents());
        QVERIFY(recorder.googleCalendarActive());
        QStringList ids;
        for (const UpcomingCalendarEvent& event : recorder.upcomingEvents())
            ids.append(event.id);
        QCOMPARE(ids, (QStringList{QStringLiteral("local-review"), QStringLiteral("cloud-standup")}));
    }

    // A 503 from the cloud must not empty the list: the desktop's event is still shown, and
    // googleCalendarActive() turns false to tell that the cloud gave nothing.
    void anUnavailableCloudCalendarGivesTheLocalEvents() {
        cloudEvent(QJsonValue::Null);
        m_managed->server().enqueue("GET", QStringLiteral("/v1/calendar/upcoming"),
                                    {TestReply::json(503, QJsonObject{{"error", "down"}})});
        LocalCalendarEvent local;
        local.identifier = QStringLiteral("local-review");
        local.title = QStringLiteral("Review");
        local.start = m_clock->now().addSecs(3600);
        local.end = m_clock->now().addSecs(7200);
        m_calendar->setEvents({local});
        RecorderManager& recorder = makeRecorder();
        recorder.refreshUpcomingEvents(7);
        // A second refresh supersedes the first; only its answer counts.
        recorder.refreshUpcomingEvents(7);
        QTRY_VERIFY(!recorder.isLoadingUpcomingEvents());
        QVERIFY(!recorder.googleCalendarActive());
        // Exactly one entry also shows that two refreshes in a row do not list the same local
        // event twice.
        QCOMPARE(recorder.upcomingEvents().size(), 1);
        QCOMPARE(recorder.upcomingEvents().first().id, QStringLiteral("local-review"));
    }

    // The calendar event happening at the start names the recording.
    void theCalendarNamesTheCallAtStart_data() {
        QTest::addColumn<QJsonValue>("event");
        QTest::addColumn<bool>("detected");
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("participants");
        // Without a detected call the event supplies everything: its title, its participants if it
        // has them, and "Google Calendar" as the app.
        QTest::newRow("no detected call")
            << QJsonValue(QJsonObject{{"title", "Sprint review"}, {"participants", QJsonArray{"Ana", "Bo"}}})
            << false << QStringLiteral("Google Calendar") << QStringLiteral("Sprint review")
            << QStringList{"Ana", "Bo"};
        QTest::newRow("no detected call, no participants")
            << QJsonValue(QJsonObject{{"title", "Sprint review"}}) << false
            << QStringLiteral("Google Calendar") << QStringLiteral("Sprint review") << QStringList();
        QTest::newRow("a titled detected call and no participants: unchanged")
            << QJsonValue(QJsonObject{{"title", "Sprint review"}}) << true << QStringLiteral("Zoom")
            << QStringLiteral("Zoom meeting") << QStringList{"Cy"};
        // The detected app and title win over the event's, but a non-empty participant list from
        // the event takes the place of the detected one: "Cy" goes and "Ana" is what remains.
        QTest::newRow("a titled detected call gains the participants")
            << QJsonValue(QJsonObject{{"title", "Sprint review"}, {"participants", QJsonArray{"Ana"}}})
            << true << QStringLiteral("Zoom") << QStringLiteral("Zoom meeting") << QStringList{"Ana"};
    }
    void theCalendarNamesTheCallAtStart() {
        QFETCH(QJsonValue, event);
        QFETCH(bool, detected);
        QFETCH(QString, appName);
        QFETCH(QString, title);
        QFETCH(QStringList, participants);
        storeVerifiedKeys();
        // The calendar stays empty until the launch suggestion is over. The event set afterwards
        // can then reach the recording only through the lookup made at its start.
        cloudEvent(QJsonValue::Null);
        RecorderManager& recorder = makeRecorder();
        settle();
        if (detected)
            recorder.run().setDetectedCall(
                DetectedCall{QStringLiteral("Zoom"), QStringLiteral("Zoom meeting"), {"Cy"}});
        cloudEvent(event);
        QVERIFY(startRecording());
        const DetectedCall expected{appName, title, participants};
        QCOMPARE(recorder.detectedCall(), std::optional<DetectedCall>(expected));
        // The library already holds a record while the recording runs, found by the pending id.
        // The names must be in that record too, not just in the recorder's live state.
        const std::optional<MeetingRecord> record =
            m_services->cloudStorage().meeting(*recorder.pending().id);
        QCOMPARE(record->callApp, std::optional<QString>(appName));
        QCOMPARE(record->insights.participants, participants);
        recorder.discardRecording();
        QVERIFY(waitUntilIdle());
    }

    void aFailingCalendarStillStarts() {
        storeVerifiedKeys();
        m_managed->server().enqueue("GET", QStringLiteral("/v1/calendar/current"),
                                    {TestReply::json(500, QJsonObject{{"error", "calendar down"}})});
        RecorderManager& recorder = makeRecorder();
        QVERIFY(startRecording());
        // With neither a detected call nor a usable event there is no call at all, rather than one
        // with empty names.
        QCOMPARE(recorder.detectedCall(), std::nullopt);
        recorder.discardRecording();
        QVERIFY(waitUntilIdle());
    }
};

// The Q_OBJECT class is defined in a .cpp, so the moc output is included below, after the full
// class definition.
MURLANE_TEST_MAIN(tst_CallNaming)
#include "tst_CallNaming.moc"
