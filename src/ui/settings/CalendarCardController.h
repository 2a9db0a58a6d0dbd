#pragma once

#include "ui/settings/CalendarConnectionCheck.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration>

namespace murlane {

class CalendarMeetingSuggester;
class CloudStorageManager;

// The calendar card of the settings window: which calendars name new calls.
// With Murlane Cloud and a session it connects Google calendar accounts (any
// number, apart from the sign-in account), disconnects them, and checks that
// the connected calendars can be read; with the user's own bucket it tells
// whether the desktop's calendar service can be read.
//
// Checks overlap (a sign-in changes the token, the mode and the status line
// at once, and each starts one); every check takes a generation number and
// only the newest one may write its answer, so a slow older answer never
// overwrites a newer one.
class CalendarCardController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings controller owns the calendar card")

public:
    enum class Tone { Neutral, Good, Warning };
    Q_ENUM(Tone)
    // What the desktop's calendar service said when last asked.
    enum class LocalCalendar { Unknown, Readable, Unavailable };
    Q_ENUM(LocalCalendar)

private:
    Q_PROPERTY(murlane::CalendarConnectionCheck* check READ check CONSTANT)
    // Murlane Cloud is the storage and a session token is stored: only then
    // are there buttons and checks.
    Q_PROPERTY(bool managedSignedIn READ managedSignedIn NOTIFY changed)
    // The card's heading: whose calendars the card is about.
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // The colour of the calendar symbol.
    Q_PROPERTY(Tone tone READ tone NOTIFY changed)
    Q_PROPERTY(QString connectTitle READ connectTitle NOTIFY changed)
    Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY changed)
    Q_PROPERTY(bool connectProminent READ connectProminent NOTIFY changed)
    Q_PROPERTY(bool showsCheckButton READ showsCheckButton NOTIFY changed)
    Q_PROPERTY(QString checkTitle READ checkTitle NOTIFY changed)
    Q_PROPERTY(bool checkEnabled READ checkEnabled NOTIFY changed)
    // The connected Google accounts, each with its own disconnect button.
    Q_PROPERTY(QStringList accounts READ accounts NOTIFY changed)
    // The account whose disconnection runs; "" when none.
    Q_PROPERTY(QString disconnecting READ disconnecting NOTIFY changed)
    Q_PROPERTY(LocalCalendar localCalendar READ localCalendar NOTIFY changed)

public:
    CalendarCardController(CloudStorageManager& cloud, CalendarMeetingSuggester& localCalendars,
                           QObject* parent = nullptr);
    ~CalendarCardController() override;

    static QString connectHelp();

    CalendarConnectionCheck* check() const { return m_check; }
    bool managedSignedIn() const;
    QString title() const;
    QString statusText() const;
    Tone tone() const;
    QString connectTitle() const;
    bool connectEnabled() const;
    bool connectProminent() const;
    bool showsCheckButton() const;
    QString checkTitle() const;
    bool checkEnabled() const;
    QStringList accounts() const;
    QString disconnecting() const { return m_disconnecting; }
    LocalCalendar localCalendar() const { return m_localCalendar; }
    // How many checks were started; the newest one's answer is the one shown.
    quint64 generation() const { return m_generation; }

    // The card came on screen: it checks, and follows the account from now on.
    Q_INVOKABLE void appear();
    // The card left the screen: changes of the account start no checks.
    Q_INVOKABLE void disappear();
    // What the card reports of itself: on screen or not. Each time it comes
    // on screen again (its window shown again, its section chosen again) it
    // appears, and so checks again.
    Q_INVOKABLE void setShown(bool shown);
    // "Check access": checks while managed and signed in, else goes idle.
    Q_INVOKABLE void checkAccess();
    // "Connect calendar" / "Add account": the browser connection, then a check.
    Q_INVOKABLE void connectCalendar();
    Q_INVOKABLE void disconnectAccount(const QString& email);

    // The bodies of the buttons, for callers that wait for them.
    QCoro::Task<> runCheck(quint64 generation);
    QCoro::Task<> runConnect();
    QCoro::Task<> runDisconnect(QString email);
    QCoro::Task<> refreshLocalCalendar();

Q_SIGNALS:
    void changed();
    // A check has ended, whether its answer was shown or a newer check
    // had taken over.
    void checkEnded();

private:
    void accountChanged();

    CloudStorageManager& m_cloud;
    CalendarMeetingSuggester& m_localCalendars;
    CalendarConnectionCheck* m_check;
    bool m_shown = false;
    bool m_lastSignedIn = false;
    quint64 m_generation = 0;
    quint64 m_localGeneration = 0;
    QString m_disconnecting;
    LocalCalendar m_localCalendar = LocalCalendar::Unknown;
};

} // namespace murlane
