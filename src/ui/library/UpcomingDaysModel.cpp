/*
 * Presents the day groups as rows for QML. A refresh replaces the groups together with the zone,
 * the present and the locale they are read with, and the role texts are worked out from these when
 * a view asks. Nothing here watches the clock, so the today and in-progress answers stay as of the
 * last refresh.
 */
#include "ui/library/UpcomingDaysModel.h"

#include <QVariantMap>

namespace murlane {

UpcomingDaysModel::UpcomingDaysModel(QObject* parent)
    : QAbstractListModel(parent) {}

int UpcomingDaysModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QHash<int, QByteArray> UpcomingDaysModel::roleNames() const {
    return {
        {DayNumberRole, "dayNumber"}, {MonthRole, "month"},   {WeekdayRole, "weekday"},
        {IsTodayRole, "isToday"},     {EventsRole, "events"}, {DateRole, "date"},
    };
}

QVariant UpcomingDaysModel::data(const QModelIndex& index, int role) const {
    // Keeps `at()` below within range; a stale or foreign index yields an empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const UpcomingDayGroup& group = m_groups.at(index.row());
    switch (role) {
    case DayNumberRole:
        return QString::number(group.date.day());
    case MonthRole:
        return m_locale.standaloneMonthName(group.date.month(), QLocale::LongFormat);
    case WeekdayRole:
        return m_locale.dayName(group.date.dayOfWeek(), QLocale::ShortFormat);
    case IsTodayRole:
        return group.date == m_now.toTimeZone(m_zone).date();
    case DateRole:
        return group.date;
    case EventsRole: {
        QVariantList events;
        events.reserve(group.events.size());
        for (const UpcomingCalendarEvent& event : group.events) {
            events.append(QVariantMap{
                {QStringLiteral("eventID"), event.id},
                {QStringLiteral("title"), event.title},
                {QStringLiteral("timeText"), timeText(event, m_zone, m_locale)},
                {QStringLiteral("inProgress"), inProgress(event, m_now)},
            });
        }
        return events;
    }
    default:
        return {};
    }
}

void UpcomingDaysModel::setEvents(const QList<UpcomingCalendarEvent>& events, const QTimeZone& zone,
                                  const QDateTime& now, const QLocale& locale) {
    // Taken before the groups are replaced, so a refresh that leaves the same number of days does
    // not signal a count change.
    const int before = count();
    beginResetModel();
    m_groups = UpcomingDayGroup::group(events, zone, now);
    m_zone = zone;
    m_now = now;
    m_locale = locale;
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

QString UpcomingDaysModel::timeText(const UpcomingCalendarEvent& event, const QTimeZone& zone,
                                    const QLocale& locale) {
    // Only clock times are shown, so an event that ends on the next day reads like 23:30 – 00:30
    // with no sign of the date change.
    return locale.toString(event.start.toTimeZone(zone).time(), QLocale::ShortFormat) +
           QStringLiteral(" \u2013 ") +
           locale.toString(event.end.toTimeZone(zone).time(), QLocale::ShortFormat);
}

bool UpcomingDaysModel::inProgress(const UpcomingCalendarEvent& event, const QDateTime& now) {
    return now >= event.start && now <= event.end;
}

} // namespace murlane
