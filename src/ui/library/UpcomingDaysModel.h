#pragma once

#include "ui/library/UpcomingDayGroup.h"

#include <QAbstractListModel>
#include <QTimeZone>
#include <QtQmlIntegration>

namespace murlane {

// The Coming up list: one row per day of upcoming events, in the zone it is
// given (the user's own, or a test's), with the texts its day and event rows
// draw. The present is handed in with the events, so whether a day is today
// and whether an event runs is decided once per refresh, as the list is
// rebuilt whenever the events come back.
class UpcomingDaysModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library's controller owns its days")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        DayNumberRole = Qt::UserRole + 1,
        MonthRole,
        WeekdayRole,
        IsTodayRole,
        // A list of {eventID, title, timeText, inProgress}, by start.
        EventsRole,
        DateRole,
    };

    explicit UpcomingDaysModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_groups.size()); }

    const QList<UpcomingDayGroup>& groups() const { return m_groups; }
    void setEvents(const QList<UpcomingCalendarEvent>& events, const QTimeZone& zone, const QDateTime& now,
                   const QLocale& locale = QLocale());

    // "9:00 AM – 9:30 AM" in the locale's short time format.
    static QString timeText(const UpcomingCalendarEvent& event, const QTimeZone& zone, const QLocale& locale);
    // Running at `now`: its start and its end both count as running.
    static bool inProgress(const UpcomingCalendarEvent& event, const QDateTime& now);

Q_SIGNALS:
    void countChanged();

private:
    QList<UpcomingDayGroup> m_groups;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    QDateTime m_now;
    QLocale m_locale;
};

} // namespace murlane
