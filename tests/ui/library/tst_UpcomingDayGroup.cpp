/*
 * Checks how UpcomingDayGroup::group() sorts calendar events into local days, given the events, a
 * time zone and the current instant. Table rows spell events and expected groups as short strings:
 * events() turns the first kind into values, described() turns the resulting groups back into
 * text, and group() compares that text with the row. A second test skips the text and runs 200
 * generated events through a clock change, looking for lost, doubled or misplaced ones.
 */
#include "SuiteMain.h"
#include "ui/library/UpcomingDayGroup.h"

#include <QTest>

using namespace murlane;

namespace {

QDateTime instant(const QString& iso) {
    const QDateTime value = QDateTime::fromString(iso, Qt::ISODate);
    // A mistyped instant ends the whole run here; otherwise an invalid QDateTime would flow into
    // the grouping and show up as a puzzling mismatch.
    if (!value.isValid())
        qFatal("bad instant in test table: %s", qPrintable(iso));
    return value;
}

// "id@instant" entries, in the order the recorder published them.
QList<UpcomingCalendarEvent> events(const QStringList& entries) {
    QList<UpcomingCalendarEvent> result;
    for (const QString& entry : entries) {
        // An id must not contain "@", since the instant is taken from the second part:
        // "b@2024-06-02T09:00:00Z" gives the id "b" and a start at 09:00 UTC.
        const QStringList parts = entry.split(u'@');
        const QDateTime start = instant(parts.at(1));
        result.append(UpcomingCalendarEvent{parts.at(0), QStringLiteral("Event ") + parts.at(0), start,
                                            start.addSecs(1800)});
    }
    return result;
}

// "day|first instant of the day|ids" per group.
QStringList described(const QList<UpcomingDayGroup>& groups, const QTimeZone& zone) {
    QStringList result;
    for (const UpcomingDayGroup& group : groups) {
        QStringList ids;
        for (const UpcomingCalendarEvent& event : group.events)
            ids.append(event.id);
        // The instant is converted to the tested zone first, so the text shows the local clock and
        // its offset. A day without events ends in a bare "|", which is how the rows spell an
        // empty today.
        result.append(group.date.toString(Qt::ISODate) + u'|' +
                      group.day.toTimeZone(zone).toString(Qt::ISODate) + u'|' + ids.join(u','));
    }
    return result;
}

} // namespace

class tst_UpcomingDayGroup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void group_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("no events: an empty today")
            << QByteArray("UTC") << "2024-06-01T12:00:00Z" << QStringList{}
            << QStringList{"2024-06-01|2024-06-01T00:00:00+00:00|"};
        // The input is out of order on purpose, and 3 June has no entry in the result: today is
        // the one day that gets a group without events.
        QTest::newRow("only later days: today empty, then the days in order")
            << QByteArray("UTC") << "2024-06-01T12:00:00Z"
            << QStringList{"c@2024-06-04T09:00:00Z", "b@2024-06-02T09:00:00Z"}
            << QStringList{"2024-06-01|2024-06-01T00:00:00+00:00|", "2024-06-02|2024-06-02T00:00:00+00:00|b",
                           "2024-06-04|2024-06-04T00:00:00+00:00|c"};
        // The two starts are an hour apart, so grouping by elapsed time rather than by date would
        // wrongly join them.
        QTest::newRow("23:30 and 00:30 are two days")
            << QByteArray("UTC") << "2024-06-01T12:00:00Z"
            << QStringList{"late@2024-06-01T23:30:00Z", "early@2024-06-02T00:30:00Z"}
            << QStringList{"2024-06-01|2024-06-01T00:00:00+00:00|late",
                           "2024-06-02|2024-06-02T00:00:00+00:00|early"};
        // b1 and b2 both start at 11:00, so an unstable sort could swap them.
        QTest::newRow("events within a day by start, equal starts in published order")
            << QByteArray("UTC") << "2024-06-01T08:00:00Z"
            << QStringList{"c@2024-06-01T15:00:00Z", "a@2024-06-01T09:00:00Z", "b1@2024-06-01T11:00:00Z",
                           "b2@2024-06-01T11:00:00Z"}
            << QStringList{"2024-06-01|2024-06-01T00:00:00+00:00|a,b1,b2,c"};
        // The fault this guards: today's empty group was put in front of all
        // others, above a meeting that began yesterday and still runs.
        QTest::newRow("an ongoing event from yesterday comes before today")
            << QByteArray("UTC") << "2024-06-01T00:10:00Z"
            << QStringList{"ongoing@2024-05-31T23:30:00Z", "next@2024-06-02T10:00:00Z"}
            << QStringList{"2024-05-31|2024-05-31T00:00:00+00:00|ongoing",
                           "2024-06-01|2024-06-01T00:00:00+00:00|",
                           "2024-06-02|2024-06-02T00:00:00+00:00|next"};
        // At seven hours behind UTC, 06:30Z on 2 June is 23:30 on 1 June and 07:30Z is 00:30 on 2
        // June. Both have the same UTC date, yet belong to different groups.
        QTest::newRow("Los Angeles: local days, not UTC days")
            << QByteArray("America/Los_Angeles") << "2024-06-01T20:00:00Z"
            << QStringList{"late@2024-06-02T06:30:00Z", "early@2024-06-02T07:30:00Z"}
            << QStringList{"2024-06-01|2024-06-01T00:00:00-07:00|late",
                           "2024-06-02|2024-06-02T00:00:00-07:00|early"};
        // Local midnight is 18:30Z, so the two events sit at 23:59 and 00:00, one minute apart on
        // either side of it.
        QTest::newRow("Kolkata: half-hour offset")
            << QByteArray("Asia/Kolkata") << "2024-06-01T06:00:00Z"
            << QStringList{"last@2024-06-01T18:29:00Z", "first@2024-06-01T18:30:00Z"}
            << QStringList{"2024-06-01|2024-06-01T00:00:00+05:30|last",
                           "2024-06-02|2024-06-02T00:00:00+05:30|first"};
        // With +12:45 the day turns at 11:15Z; an offset rounded to whole or half hours would
        // misplace one of the two.
        QTest::newRow("Chatham: quarter-hour offset")
            << QByteArray("Pacific/Chatham") << "2024-06-01T00:00:00Z"
            << QStringList{"last@2024-06-01T11:14:00Z", "first@2024-06-01T11:15:00Z"}
            << QStringList{"2024-06-01|2024-06-01T00:00:00+12:45|last",
                           "2024-06-02|2024-06-02T00:00:00+12:45|first"};
        // Sunday has 23 hours here. It begins at +01:00 and ends at +02:00, so 21:59Z is 23:59 and
        // still Sunday, while Monday's first instant already carries the new offset.
        QTest::newRow("Berlin across the spring change")
            << QByteArray("Europe/Berlin") << "2024-03-30T12:00:00Z"
            << QStringList{"sat@2024-03-30T22:30:00Z", "sunNight@2024-03-30T23:30:00Z",
                           "sunLate@2024-03-31T21:59:00Z", "mon@2024-03-31T22:30:00Z"}
            << QStringList{"2024-03-30|2024-03-30T00:00:00+01:00|sat",
                           "2024-03-31|2024-03-31T00:00:00+01:00|sunNight,sunLate",
                           "2024-04-01|2024-04-01T00:00:00+02:00|mon"};
        // Sunday has 25 hours, from 22:00Z to 23:00Z the next day. Adding 24 hours to its start
        // would give 23:00 on Sunday, not Monday's midnight. The event at 00:30Z falls in the
        // first of the two passes through 02:30.
        QTest::newRow("Berlin across the autumn change")
            << QByteArray("Europe/Berlin") << "2024-10-27T12:00:00Z"
            << QStringList{"first@2024-10-26T22:00:00Z", "repeated@2024-10-27T00:30:00Z",
                           "last@2024-10-27T22:59:00Z", "next@2024-10-27T23:00:00Z"}
            << QStringList{"2024-10-27|2024-10-27T00:00:00+02:00|first,repeated,last",
                           "2024-10-28|2024-10-28T00:00:00+01:00|next"};
        // Clocks jump from 00:00 to 01:00, so 02:30Z is 23:30 on Saturday and 03:30Z is already
        // 01:30 on Sunday.
        QTest::newRow("São Paulo 2018-11-04: the day starts at 01:00")
            << QByteArray("America/Sao_Paulo") << "2018-11-04T12:00:00Z"
            << QStringList{"saturday@2018-11-04T02:30:00Z", "sunday@2018-11-04T03:30:00Z"}
            << QStringList{"2018-11-03|2018-11-03T00:00:00-03:00|saturday",
                           "2018-11-04|2018-11-04T01:00:00-02:00|sunday"};
        // The empty group takes its first instant from the zone as well, since no event is there
        // to supply one.
        QTest::newRow("São Paulo: today without events on the day with no midnight")
            << QByteArray("America/Sao_Paulo") << "2018-11-04T03:00:00Z"
            << QStringList{"monday@2018-11-05T12:00:00Z"}
            << QStringList{"2018-11-04|2018-11-04T01:00:00-02:00|",
                           "2018-11-05|2018-11-05T00:00:00-02:00|monday"};
    }

    void group() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(QStringList, events);
        QFETCH(QStringList, expected);
        const QTimeZone timeZone(zone);
        // An identifier that the system's time zone data lacks yields an invalid zone, so the row
        // fails with its name instead of a wrong grouping.
        QVERIFY2(timeZone.isValid(), zone.constData());
        // The fetched list named events hides the helper of the same name, hence the leading "::"
        // in the call.
        const QList<UpcomingDayGroup> groups =
            UpcomingDayGroup::group(::events(events), timeZone, instant(now));
        QCOMPARE(described(groups, timeZone), expected);
        // Each group's first instant lies in its own day, in that zone.
        for (const UpcomingDayGroup& group : groups)
            QCOMPARE(group.day.toTimeZone(timeZone).date(), group.date);
    }

    void everyEventIsKeptExactlyOnce() {
        const QTimeZone zone("Pacific/Chatham");
        QList<UpcomingCalendarEvent> published;
        // This is 23:45 on 6 April in Chatham, so today's group is empty and the first event, 17
        // minutes later, starts at 00:02 on the 7th. The clocks go back between the second and
        // third events.
        const QDateTime first = instant(QStringLiteral("2024-04-06T10:00:00Z")); // the autumn change
        for (int index = 0; index < 200; ++index)
            published.append(UpcomingCalendarEvent{QString::number(index), QStringLiteral("E"),
                                                   first.addSecs(qint64(index) * 3 * 3600 + 17 * 60),
                                                   first.addSecs(qint64(index) * 3 * 3600 + 47 * 60)});
        const QList<UpcomingDayGroup> groups = UpcomingDayGroup::group(published, zone, first);
        QStringList seen;
        for (qsizetype index = 0; index < groups.size(); ++index) {
            // Strictly less also rules out two groups for the same date.
            if (index > 0)
                QVERIFY(groups.at(index - 1).date < groups.at(index).date);
            for (const UpcomingCalendarEvent& event : groups.at(index).events) {
                QCOMPARE(event.start.toTimeZone(zone).date(), groups.at(index).date);
                seen.append(event.id);
            }
        }
        QStringList ids;
        for (const UpcomingCalendarEvent& event : published)
            ids.append(event.id);
        // The events were published in order of start, so walking the groups must give back the
        // same list; a lost, doubled or reordered id breaks the equality.
        QCOMPARE(seen, ids);
    }
};

// The moc output is included after the class because Q_OBJECT stands in this source file, and the
// generated code needs the full class definition.
MURLANE_TEST_GUILESS_MAIN(tst_UpcomingDayGroup)
#include "tst_UpcomingDayGroup.moc"
