#pragma once

#include "core/Clock.h"
#include "ui/library/UpcomingDaysModel.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QtQmlIntegration>

#include <memory>

namespace murlane {

class CalendarMeetingSuggester;
class CloudStorageManager;
class RecorderManager;

// The library's Coming up list and its calendar sources: the events of the
// next days, adopting one as the next call's name, and the calendars that
// answer. The library's controller owns it and tells it when the window and
// the tab come and go.
class UpcomingEventsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library's controller creates its Coming up list")

    Q_PROPERTY(murlane::UpcomingDaysModel* upcomingDays READ upcomingDays CONSTANT)
    Q_PROPERTY(QString adoptedEventID READ adoptedEventID NOTIFY stateChanged)
    Q_PROPERTY(bool localCalendarGranted READ localCalendarGranted NOTIFY stateChanged)
    // A recording starts, runs or is saved: adopting an event waits.
    Q_PROPERTY(bool recorderBusy READ recorderBusy NOTIFY stateChanged)
    Q_PROPERTY(QStringList calendarEmails READ calendarEmails NOTIFY stateChanged)
    Q_PROPERTY(bool isConnectingCalendar READ isConnectingCalendar NOTIFY stateChanged)
    Q_PROPERTY(bool hasUpcomingEvents READ hasUpcomingEvents NOTIFY stateChanged)
    Q_PROPERTY(bool isLoadingUpcomingEvents READ isLoadingUpcomingEvents NOTIFY stateChanged)
    Q_PROPERTY(bool googleCalendarActive READ googleCalendarActive NOTIFY stateChanged)
    // Google calendars are read through a Murlane Cloud account, so only with
    // that storage and a signed-in session can one be connected from here.
    // Otherwise the list offers no connect prompt, and the card's Google row
    // says what is missing and leads to the settings, where it is chosen.
    Q_PROPERTY(bool canConnectGoogleCalendar READ canConnectGoogleCalendar NOTIFY stateChanged)
    Q_PROPERTY(QString googleCalendarStatus READ googleCalendarStatus NOTIFY stateChanged)
    Q_PROPERTY(QString googleCalendarAction READ googleCalendarAction NOTIFY stateChanged)

public:
    // `pendingWork` counts the waiting work of the whole library window.
    UpcomingEventsController(RecorderManager& recorder, CloudStorageManager& cloud,
                             CalendarMeetingSuggester& calendars, QTimeZone timeZone, WallClock clock,
                             std::shared_ptr<int> pendingWork, QObject* parent = nullptr);

    UpcomingDaysModel* upcomingDays() const { return m_upcomingDays; }
    const QString& adoptedEventID() const { return m_adoptedEventID; }
    bool localCalendarGranted() const { return m_localCalendarGranted; }
    bool recorderBusy() const;
    QStringList calendarEmails() const;
    bool isConnectingCalendar() const;
    bool hasUpcomingEvents() const;
    bool isLoadingUpcomingEvents() const;
    bool googleCalendarActive() const;
    bool canConnectGoogleCalendar() const;
    QString googleCalendarStatus() const;
    QString googleCalendarAction() const;

    Q_INVOKABLE void adoptEvent(const QString& eventID);
    Q_INVOKABLE void comingUpAppeared();
    Q_INVOKABLE void connectGoogleCalendar();
    Q_INVOKABLE void removeCalendarAccount(const QString& email);
    Q_INVOKABLE void allowMacCalendars();

    // Asks the recorder for the events of the days the list shows.
    void refresh();
    // Whether the desktop calendar may be read, as the window appears.
    QCoro::Task<> readCalendarAccess();

Q_SIGNALS:
    void stateChanged();
    // Connecting a Google calendar needs the settings first.
    void openSettingsRequested();

private:
    void connectNeighbours();
    void updateUpcomingDays();

    RecorderManager& m_recorder;
    CloudStorageManager& m_cloud;
    CalendarMeetingSuggester& m_calendars;
    QTimeZone m_timeZone;
    WallClock m_clock;
    std::shared_ptr<int> m_pendingWork;
    UpcomingDaysModel* m_upcomingDays;
    QString m_adoptedEventID;
    bool m_localCalendarGranted = true;
    bool m_hadManagedSession = false;
};

} // namespace murlane
