#include "cloud/calendars/CalendarMeetingSuggester.h"
#include "cloud/calendars/EvolutionCalendarStore.h"

#include <QDir>
#include <QTest>

#include "SuiteMain.h"
#include "WaitForTask.h"

using namespace murlane;

// Where no calendar service answers on the session bus, the calendars are
// unavailable and the suggester answers nothing.
class TestEvolutionCalendarStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Before anything in the process opens the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QDir::tempPath().toUtf8() +
                                                "/murlane-no-such-bus-" +
                                                QByteArray::number(QCoreApplication::applicationPid()));
    }

    void noServiceMeansUnavailable() {
        auto store = std::make_shared<EvolutionCalendarStore>("UTC");
        QCOMPARE(store->accessState(), CalendarAccess::notDetermined);
        CalendarMeetingSuggester suggester(store);
        QVERIFY(!waitForTask(suggester.ensureAccess()));
        QCOMPARE(store->accessState(), CalendarAccess::unavailable);
        QCOMPARE(waitForTask(suggester.suggestedMeetingTitle()), std::nullopt);
        QVERIFY(waitForTask(suggester.upcomingEvents(7, 30)).isEmpty());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY(store->events(now, now.addDays(1)).isEmpty());
    }
};

MURLANE_TEST_GUILESS_MAIN(TestEvolutionCalendarStore)
#include "tst_EvolutionCalendarStore.moc"
