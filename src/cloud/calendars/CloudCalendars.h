#pragma once

#include "cloud/CloudStorageContext.h"
#include "cloud/calendars/CloudCalendarEvent.h"
#include "cloud/calendars/UpcomingCalendarEvent.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace murlane {

class HttpClient;
class ManagedAccount;
class StorageSettings;
class WebAuthenticator;

// The Google calendars connected through the Murlane Cloud account: the
// connection in the browser, the list of connected accounts, and the
// current and coming events. Problems the user must see go to the
// account's status line. It lives on the GUI thread like the manager that
// owns it.
class CloudCalendars : public QObject {
    Q_OBJECT

public:
    struct Configuration {
        StorageSettings* settings = nullptr;          // required
        HttpClient* http = nullptr;                   // required
        WebAuthenticator* webAuthenticator = nullptr; // required
        ManagedAccount* account = nullptr;            // required
        // "murlane", or "murlane-dev" for the development variant.
        QString callbackScheme;
    };

    explicit CloudCalendars(Configuration configuration, QObject* parent = nullptr);

    const QStringList& emails() const { return m_emails; }
    bool isConnecting() const { return m_isConnecting; }

    // Never fails: whether a calendar was connected; why not is on the
    // account's status line.
    QCoro::Task<bool> connectGoogleCalendar();
    QCoro::Task<> refreshStatus();
    QCoro::Task<> disconnect(QString email);
    // Throws: a failing status arrives as requestFailed with it (409: the
    // Google connection must be renewed).
    QCoro::Task<std::optional<CloudCalendarEvent>>
    currentEvent(std::optional<CloudStorageContext> context = std::nullopt);
    // None when the cloud calendar gave no usable answer; empty when it has no events.
    QCoro::Task<std::optional<QList<UpcomingCalendarEvent>>> upcomingEvents(int days);

    static std::optional<UpcomingCalendarEvent> upcomingEvent(const QJsonObject& object);
    // An RFC 3339 date-time, with or without a fraction of a second.
    static std::optional<QDateTime> internetDateTime(const QString& text);

Q_SIGNALS:
    void emailsChanged();
    void isConnectingChanged();

private:
    void setEmails(const QStringList& emails);
    void setConnecting(bool value);

    Configuration m_configuration;
    QStringList m_emails;
    bool m_isConnecting = false;
};

} // namespace murlane
