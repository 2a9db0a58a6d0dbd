/*
 * Checks how a meeting title and a list of coming events are picked from a local calendar. A
 * seeded calendar service is started once and read through one shared EvolutionCalendarStore, and
 * the tests set a suggester at a chosen time on some day of that calendar. A hand-written store
 * and direct calls to static functions cover permission answers, ties and list rules, where the
 * exact input matters. The shared store starts undecided and keeps the access that an earlier test
 * obtained.
 */
#include "SuiteMain.h"
#include "TestCalendarService.h"
#include "WaitForTask.h"
#include "cloud/calendars/CalendarMeetingSuggester.h"
#include "cloud/calendars/EvolutionCalendarStore.h"

#include <QTest>

#include <memory>

using namespace murlane;

namespace {

// Builds one VEVENT. start and end are whole property lines rather than bare times, so a caller
// can pass DTSTART;VALUE=DATE for an all-day event as well as a UTC time.
QByteArray event(const QByteArray& uid, const QByteArray& summary, const QByteArray& start,
                 const QByteArray& end, const QByteArray& extra = {}) {
    QByteArray text = "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20300101T000000Z\r\n";
    if (!summary.isNull())
        text += "SUMMARY:" + summary + "\r\n";
    text += start + "\r\n";
    if (!end.isEmpty())
        text += end + "\r\n";
    // extra goes in unchanged, so it must bring its own line end, as the RRULE of the daily series
    // does; otherwise END:VEVENT would run on from it.
    return text + extra + "END:VEVENT\r\n";
}

// Each test reads its own day of this one calendar, so one service serves the suite.
QByteArray seededCalendar() {
    QByteArray events;
    // 2030-03-04: the grace window.
    events += event("review", "Design review", "DTSTART:20300304T100000Z", "DTEND:20300304T110000Z");
    events += event("standup", "Standup", "DTSTART:20300304T104500Z", "DTEND:20300304T110000Z");
    events += event("late", "Late sync", "DTSTART:20300304T105100Z", "DTEND:20300304T113000Z");
    // 2030-03-05: a tie, 5 minutes either side of 12:00.
    events += event("tie-a", "Started five ago", "DTSTART:20300305T115500Z", "DTEND:20300305T123000Z");
    events += event("tie-b", "Starts in five", "DTSTART:20300305T120500Z", "DTEND:20300305T123000Z");
    // 2030-03-06: a blank title, an all-day event and a title with white space around it.
    events += event("blank", "   ", "DTSTART:20300306T090000Z", "DTEND:20300306T093000Z");
    events += event("allday-6", "Offsite", "DTSTART;VALUE=DATE:20300306", "DTEND;VALUE=DATE:20300307");
    events += event("planning", "  Planning  ", "DTSTART:20300306T091000Z", "DTEND:20300306T100000Z");
    // 2030-03-07: only an all-day event.
    events += event("allday-7", "Holiday", "DTSTART;VALUE=DATE:20300307", "DTEND;VALUE=DATE:20300308");
    // From 2030-03-11: a daily series, an event already running at 07:45 and a later one.
    events += event("daily", "Daily sync", "DTSTART:20300311T080000Z", "DTEND:20300311T081500Z",
                    "RRULE:FREQ=DAILY;COUNT=10\r\n");
    events += event("running", "Running workshop", "DTSTART:20300311T073000Z", "DTEND:20300311T090000Z");
    events += event("retro", "Retro", "DTSTART:20300312T150000Z", "DTEND:20300312T160000Z");
    events += event("no-end", "Open end", "DTSTART:20300313T120000Z", {});
    // 2030-03-20: a floating time, read on the wall clock of the user's zone.
    events += event("floating", "Floating", "DTSTART:20300320T090000", "DTEND:20300320T093000");
    return TestCalendarService::calendar(events);
}

QDateTime utcTime(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// A store whose answers the test writes, for the rules that a real calendar
// service cannot be made to show on demand: a refused permission and the
// order in which equal candidates arrive.
class FixedCalendarStore : public LocalCalendarStore {
public:
    CalendarAccess access = CalendarAccess::granted;
    CalendarAccess answer = CalendarAccess::granted;
    // requests and queries count the calls, so a test can tell that a refused store was neither
    // asked again nor read.
    int requests = 0;
    int queries = 0;
    QList<LocalCalendarEvent> list;

    CalendarAccess accessState() const override { return access; }
    CalendarAccess requestAccess() override {
        ++requests;
        // A request moves the state on from undecided alone; a denied or unavailable store returns
        // the same state however often it is asked.
        if (access == CalendarAccess::notDetermined)
            access = answer;
        return access;
    }
    // The range is ignored and the list comes back in the test's order, so range filtering is not
    // exercised through this store.
    QList<LocalCalendarEvent> events(const QDateTime&, const QDateTime&) override {
        ++queries;
        return list;
    }
};

LocalCalendarEvent local(std::optional<QString> id, std::optional<QString> title, QDateTime start,
                         std::optional<QDateTime> end = std::nullopt, bool allDay = false) {
    return LocalCalendarEvent{std::move(id), std::move(title), start, std::move(end), allDay};
}

} // namespace

// Keeps one service and one store for the whole suite, while suggesters are made per test because
// each needs its own clock.
class TestCalendarMeetingSuggester : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCalendarService> m_service;
    std::shared_ptr<EvolutionCalendarStore> m_store;

    // The clock is a copy of now and stands still, so distances to event starts come out the same
    // on each run.
    CalendarMeetingSuggester suggesterAt(const QDateTime& now) {
        return CalendarMeetingSuggester(m_store, [now] { return now; });
    }

private Q_SLOTS:
    void initTestCase() {
        m_service = std::make_unique<TestCalendarService>(seededCalendar());
        QVERIFY2(m_service->isRunning(), qPrintable(m_service->errorString()));
        // With UTC as the user's zone, floating times in this store read as UTC; other zones get
        // their own store in floatingTimesReadInTheUsersZone().
        m_store = std::make_shared<EvolutionCalendarStore>("UTC");
        QCOMPARE(m_store->accessState(), CalendarAccess::notDetermined);
    }

    void cleanupTestCase() {
        // The store goes first, so it does not outlive the service it reads from.
        m_store.reset();
        m_service.reset();
    }

    void accessIsGrantedWhenTheServiceAnswers() {
        auto suggester = suggesterAt(utcTime("2030-03-04T10:40:00Z"));
        QVERIFY(waitForTask(suggester.ensureAccess()));
        QCOMPARE(m_store->accessState(), CalendarAccess::granted);
    }

    void titleWithinGraceWindow_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("title"); // empty: none

        // Design review began 40 min ago (2400 s); Standup starts in 5 min and
        // wins; Late sync starts after the 600 s window ends at 10:50.
        QTest::newRow("closest start wins") << utcTime("2030-03-04T10:40:00Z") << "Standup";
        // Design review began 1200 s ago, twice the window, yet counts because it is still
        // running; Standup is 1500 s ahead and does not.
        QTest::newRow("a running event alone") << utcTime("2030-03-04T10:20:00Z") << "Design review";
        // Late sync is 30 s ahead here, nearer than Standup, which began 330 s ago and is still
        // running.
        QTest::newRow("starting within the window") << utcTime("2030-03-04T10:50:30Z") << "Late sync";
        QTest::newRow("nothing near") << utcTime("2030-03-04T14:00:00Z") << "";
        // Planning at 09:10 and the blank event at 09:00 are both 300 s from 09:05, so a blank
        // title that took part could win the tie.
        QTest::newRow("blank title ignored, title trimmed") << utcTime("2030-03-06T09:05:00Z") << "Planning";
        QTest::newRow("all-day event alone is ignored") << utcTime("2030-03-07T12:00:00Z") << "";
    }
    void titleWithinGraceWindow() {
        QFETCH(QDateTime, now);
        QFETCH(QString, title);
        auto suggester = suggesterAt(now);
        const std::optional<QString> suggested = waitForTask(suggester.suggestedMeetingTitle());
        QCOMPARE(suggested.value_or(QString()), title);
        // value_or() turns a missing title into an empty one, so the line above would accept an
        // empty suggestion; this check tells the two apart.
        QCOMPARE(suggested.has_value(), !title.isEmpty());
    }

    // The order of the two events is up to the calendar service, so the expected title is taken
    // from the store's own listing instead of being written down.
    void equalDistanceGoesToTheFirstListed() {
        const QDateTime now = utcTime("2030-03-05T12:00:00Z");
        // The range catches tie-a because it is still running and tie-b because it starts 300 s
        // into the 600.
        const QList<LocalCalendarEvent> listed = m_store->events(now, now.addSecs(600));
        QCOMPARE(listed.size(), 2);
        auto suggester = suggesterAt(now);
        QCOMPARE(waitForTask(suggester.suggestedMeetingTitle()), listed.first().title);
    }

    void tieRule_data() {
        QTest::addColumn<bool>("startedFirst");
        QTest::newRow("the running one listed first") << true;
        QTest::newRow("the coming one listed first") << false;
    }
    // Calls bestTitle() on a hand-made list, so both orders can be tried. The distances are -300 s
    // and +300 s, equal in size, and the first listed wins whether it is running or still to come.
    void tieRule() {
        QFETCH(bool, startedFirst);
        const QDateTime now = utcTime("2030-03-05T12:00:00Z");
        QList<LocalCalendarEvent> events{local("a", "Started", now.addSecs(-300)),
                                         local("b", "Coming", now.addSecs(300))};
        if (!startedFirst)
            std::swap(events[0], events[1]);
        QCOMPARE(CalendarMeetingSuggester::bestTitle(events, now), events.first().title);
        // A later candidate that is strictly closer still wins.
        events.append(local("c", "Closer", now.addSecs(299)));
        // 299 s beats 300 s even from the last place, so list order matters just for equal
        // distances.
        QCOMPARE(CalendarMeetingSuggester::bestTitle(events, now), std::optional<QString>("Closer"));
    }

    void upcomingEventsLimits_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("titles");

        // One day from 07:45 ends at 07:45 on the 12th, 15 minutes before the second occurrence of
        // the series.
        const QStringList day{"Running workshop", "Daily sync"};
        // Seven days end at 07:45 on the 18th, so the series gives seven occurrences, from the
        // 11th to the 17th; with the three single events that makes ten, in order of start.
        QStringList week{"Running workshop", "Daily sync", "Daily sync", "Retro", "Daily sync", "Open end"};
        for (int i = 0; i < 4; ++i)
            week << "Daily sync";
        QTest::newRow("zero days counts as one") << 0 << 30 << day;
        QTest::newRow("one day") << 1 << 30 << day;
        QTest::newRow("seven days, every occurrence") << 7 << 30 << week;
        QTest::newRow("limit cuts the sorted list") << 7 << 3 << week.mid(0, 3);
        QTest::newRow("limit zero") << 7 << 0 << QStringList();
        QTest::newRow("negative limit") << 7 << -1 << QStringList();
    }
    void upcomingEventsLimits() {
        QFETCH(int, days);
        QFETCH(int, limit);
        QFETCH(QStringList, titles);
        auto suggester = suggesterAt(utcTime("2030-03-11T07:45:00Z"));
        const QList<UpcomingCalendarEvent> events = waitForTask(suggester.upcomingEvents(days, limit));
        QStringList got;
        for (const auto& event : events)
            got << event.title;
        QCOMPARE(got, titles);
        // Equal titles would hide a wrong order among the occurrences of the series, so the starts
        // are compared too.
        for (qsizetype i = 1; i < events.size(); ++i)
            QVERIFY(events[i - 1].start <= events[i].start);
    }

    void upcomingEventFields() {
        auto suggester = suggesterAt(utcTime("2030-03-11T07:45:00Z"));
        const QList<UpcomingCalendarEvent> events = waitForTask(suggester.upcomingEvents(7, 30));
        QCOMPARE(events.size(), 10);
        // Already running at 07:45: listed ahead of everything later.
        QCOMPARE(events[0].id, QStringLiteral("running"));
        QCOMPARE(events[0].start, utcTime("2030-03-11T07:30:00Z"));
        QCOMPARE(events[0].end, utcTime("2030-03-11T09:00:00Z"));
        // Each occurrence of the series is its own entry.
        QSet<QString> ids;
        for (const auto& event : events)
            ids.insert(event.id);
        QCOMPARE(ids.size(), events.size());
        QCOMPARE(events[1].start, utcTime("2030-03-11T08:00:00Z"));
        QCOMPARE(events[1].end, utcTime("2030-03-11T08:15:00Z"));
        QCOMPARE(events[2].start, utcTime("2030-03-12T08:00:00Z"));
        // No end given: it ends when it starts.
        const auto open =
            std::find_if(events.begin(), events.end(), [](const auto& e) { return e.id == "no-end"; });
        QVERIFY(open != events.end());
        QCOMPARE(open->start, utcTime("2030-03-13T12:00:00Z"));
        QCOMPARE(open->end, open->start);
    }

    void refusedAccessAsksOnlyWhenUndecided_data() {
        QTest::addColumn<CalendarAccess>("state");
        QTest::addColumn<CalendarAccess>("answer");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("granted");

        // The title and the event list are both requested, but the second call finds the refusal
        // already recorded, so the count stays at one.
        QTest::newRow("undecided, then refused")
            << CalendarAccess::notDetermined << CalendarAccess::denied << 1 << false;
        QTest::newRow("undecided, then allowed")
            << CalendarAccess::notDetermined << CalendarAccess::granted << 1 << true;
        // Even with a grant waiting as the answer, the count must stay at zero: the suggester
        // accepts an earlier refusal.
        QTest::newRow("denied is not asked again")
            << CalendarAccess::denied << CalendarAccess::granted << 0 << false;
        QTest::newRow("no calendar service")
            << CalendarAccess::unavailable << CalendarAccess::granted << 0 << false;
    }
    void refusedAccessAsksOnlyWhenUndecided() {
        QFETCH(CalendarAccess, state);
        QFETCH(CalendarAccess, answer);
        QFETCH(int, requests);
        QFETCH(bool, granted);
        auto store = std::make_shared<FixedCalendarStore>();
        store->access = state;
        store->answer = answer;
        const QDateTime now = utcTime("2030-03-04T10:40:00Z");
        store->list = {local("x", "Standup", now)};
        CalendarMeetingSuggester suggester(store, [now] { return now; });
        const auto title = waitForTask(suggester.suggestedMeetingTitle());
        const auto events = waitForTask(suggester.upcomingEvents(1, 30));
        QCOMPARE(store->requests, requests);
        QCOMPARE(title.has_value(), granted);
        QCOMPARE(events.size(), granted ? 1 : 0);
        // One query for the title and one for the list; without access the store is not read at
        // all.
        QCOMPARE(store->queries, granted ? 2 : 0);
    }

    // Feeds upcomingList() seven events, of which three survive. The blank, untitled and all-day
    // ones go, and of the two with id dup the first listed stays although the second starts 60 s
    // earlier, so duplicates are settled by list order, not by start.
    void listRules() {
        const QDateTime start = utcTime("2024-05-01T09:30:00Z");
        const QList<LocalCalendarEvent> events{
            local(std::nullopt, "  Standup ", start.addSecs(60)),
            local("dup", "First copy", start, start.addSecs(1800)),
            local("dup", "Second copy", start.addSecs(-60)),
            local("blank", " \n ", start),
            local("untitled", std::nullopt, start),
            local("allday", "Holiday", start, std::nullopt, true),
            local(std::nullopt, "Fraction", start.addMSecs(250)),
        };
        const QList<UpcomingCalendarEvent> list = CalendarMeetingSuggester::upcomingList(events, 30);
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0], (UpcomingCalendarEvent{"dup", "First copy", start, start.addSecs(1800)}));
        // With no identifier, the id is made from the title and the start in seconds since 1970,
        // fraction included: 09:30:00.250 gives 1714555800.25.
        QCOMPARE(list[1].id, QStringLiteral("Fraction-1714555800.25"));
        // A whole second still shows a decimal, and the missing end falls back to the start.
        QCOMPARE(list[2], (UpcomingCalendarEvent{"Standup-1714555860.0", "Standup", start.addSecs(60),
                                                 start.addSecs(60)}));
    }

    void floatingTimesReadInTheUsersZone_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("start");
        QTest::newRow("UTC") << QByteArray("UTC") << utcTime("2030-03-20T09:00:00Z");
        // Berlin is one hour ahead of UTC on this date, so 09:00 on its wall clock is 08:00 UTC.
        // New York is four hours behind, which gives 13:00.
        QTest::newRow("Berlin, winter time")
            << QByteArray("Europe/Berlin") << utcTime("2030-03-20T08:00:00Z");
        QTest::newRow("New York, summer time")
            << QByteArray("America/New_York") << utcTime("2030-03-20T13:00:00Z");
    }
    void floatingTimesReadInTheUsersZone() {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, start);
        EvolutionCalendarStore store(zone);
        // A new store does not share the state of m_store, so access is requested here before
        // events are read.
        QCOMPARE(store.requestAccess(), CalendarAccess::granted);
        const auto events = store.events(utcTime("2030-03-19T12:00:00Z"), utcTime("2030-03-21T00:00:00Z"));
        // The range also holds the last occurrence of the daily series, at 08:00 on the 20th, so
        // the event is looked up by its UID.
        const auto floating = std::find_if(events.begin(), events.end(), [](const LocalCalendarEvent& e) {
            return e.identifier == std::optional<QString>("floating");
        });
        QVERIFY(floating != events.end());
        QCOMPARE(floating->start, std::optional<QDateTime>(start));
        // The end is floating as well and shifts with the start, so the event stays 30 minutes
        // long.
        QCOMPARE(floating->end, std::optional<QDateTime>(start.addSecs(1800)));
    }

    void rangeEndFollowsCalendarDays() {
        const QDateTime now = utcTime("2030-03-11T07:45:00Z");
        QCOMPARE(CalendarMeetingSuggester::rangeEnd(now, 0), CalendarMeetingSuggester::rangeEnd(now, 1));
        // Days are added in local time and then turned back into UTC, so across a clock change the
        // range keeps its wall-clock hour and is not exactly 7 times 86400 s.
        QCOMPARE(CalendarMeetingSuggester::rangeEnd(now, 7), now.toLocalTime().addDays(7).toUTC());
    }
};

Q_DECLARE_METATYPE(murlane::CalendarAccess)

MURLANE_TEST_GUILESS_MAIN(TestCalendarMeetingSuggester)
#include "tst_CalendarMeetingSuggester.moc"
