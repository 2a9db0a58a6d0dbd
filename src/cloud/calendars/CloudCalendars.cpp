/*
 * Links Google calendars to the managed cloud account and reads their events over HTTP with the
 * account's bearer token. Requests are built from a storage context that isManagedSession accepts,
 * and replies are read as JSON. Connecting has two legs: a POST obtains a web link, then the
 * browser flow returns a callback URL, after which refreshStatus fetches the list of accounts.
 * That list lives in m_emails and is mirrored in the user defaults, so code that changes one
 * writes the other too. Operations that use members after a suspension check a QPointer first,
 * because the object may be gone by then.
 */
#include "cloud/calendars/CloudCalendars.h"

#include "cloud/CloudLogging.h"
#include "cloud/StorageSettings.h"
#include "cloud/managed/ManagedAccount.h"
#include "cloud/managed/ManagedCallbackQuery.h"
#include "cloud/managed/ManagedCloudEndpoints.h"
#include "cloud/managed/WebAuthenticator.h"
#include "core/BearerRequest.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"
#include "core/UserReadableError.h"
#include "model/HttpReplyCheck.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

#include <chrono>

using namespace std::chrono_literals;

namespace murlane {

namespace {

// The saved list is only a cache: the constructor loads it, and a successful refreshStatus
// overwrites it with the service's answer.
const QString calendarEmailsKey = QStringLiteral("CalendarEmails");
// Used both in the redirect address sent to the service and in the browser flow that waits for the
// callback. The two must agree, or the flow would wait for a different address than the one the
// service was given.
const QString calendarHost = QStringLiteral("calendar");

QString signInFirstMessage() {
    return QStringLiteral("Sign in to Murlane Cloud first, then connect a calendar.");
}

// Must hold before managedBaseURL and managedToken are dereferenced; the callers do so without
// further checks. An empty token counts as no session.
bool isManagedSession(const CloudStorageContext& context) {
    return context.mode == StorageMode::managed && context.managedBaseURL && context.managedToken &&
           !context.managedToken->isEmpty();
}

// All or nothing: one item that is not a string rejects the whole array, so ["a", 1] gives none
// while [] gives an empty list. Callers here turn none into an empty list.
std::optional<QStringList> stringList(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

} // namespace

CloudCalendars::CloudCalendars(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration)) {
    // The four pointers are used later without null checks, and this assertion is active only in
    // builds that keep assertions.
    Q_ASSERT(m_configuration.settings && m_configuration.http && m_configuration.webAuthenticator &&
             m_configuration.account);
    // Lets emails() answer with the last known accounts before any request has been made.
    m_emails =
        m_configuration.settings->defaults().stringListValue(calendarEmailsKey).value_or(QStringList());
}

// Changes memory and notifies only when the list differs. It does not save, so callers also write
// the user defaults.
void CloudCalendars::setEmails(const QStringList& emails) {
    if (m_emails == emails)
        return;
    m_emails = emails;
    Q_EMIT emailsChanged();
}

void CloudCalendars::setConnecting(bool value) {
    if (m_isConnecting == value)
        return;
    m_isConnecting = value;
    Q_EMIT isConnectingChanged();
}

// Qt's ISO parser also takes text without an offset and reads it as local time, so the pattern
// insists on Z or a numeric offset first. T10:00:00+02:00 becomes 08:00 UTC, while T10:00:00 alone
// gives none.
std::optional<QDateTime> CloudCalendars::internetDateTime(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The pattern checks only the shape; a month of 13 matches it and is refused here.
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

// A non-empty title and a readable start are required; without either the entry gives none. The
// end and the identifier have substitutes.
std::optional<UpcomingCalendarEvent> CloudCalendars::upcomingEvent(const QJsonObject& object) {
    const QJsonValue title = object.value(QStringLiteral("title"));
    if (!title.isString() || title.toString().isEmpty())
        return std::nullopt;
    const QJsonValue startsAt = object.value(QStringLiteral("startsAt"));
    if (!startsAt.isString())
        return std::nullopt;
    const std::optional<QDateTime> start = internetDateTime(startsAt.toString());
    if (!start)
        return std::nullopt;
    // A missing or unreadable end leaves the event with zero length instead of dropping it.
    QDateTime end = *start;
    if (const QJsonValue endsAt = object.value(QStringLiteral("endsAt")); endsAt.isString()) {
        if (const std::optional<QDateTime> read = internetDateTime(endsAt.toString()))
            end = *read;
    }
    const QJsonValue id = object.value(QStringLiteral("id"));
    // Without an id from the service, the identifier is derived from title and start.
    const QString identifier =
        id.isString() ? id.toString() : UpcomingCalendarEvent::fallbackID(title.toString(), *start);
    return UpcomingCalendarEvent{identifier, title.toString(), *start, end};
}

// Failures inside the try block all end in the handler at the bottom, which puts their text on the
// status line and clears the connecting flag. The flag must be cleared on every path where the
// object still exists, or later calls would return at the first check.
QCoro::Task<bool> CloudCalendars::connectGoogleCalendar() {
    // A second call during a running connection returns false at once and leaves the status line
    // alone.
    if (m_isConnecting)
        co_return false;
    if (!m_configuration.settings->hasManagedSession()) {
        m_configuration.account->setStatusMessage(signInFirstMessage());
        co_return false;
    }
    setConnecting(true);
    // The object can be destroyed while the coroutine is suspended. After each co_await, self is
    // tested before a member is touched, and a vanished object simply ends the coroutine with
    // false.
    QPointer<CloudCalendars> self(this);
    std::exception_ptr failure;
    try {
        const CloudStorageContext context = m_configuration.settings->recordingContext();
        // The context is a separate reading of the settings, so it is checked on its own before
        // its optional fields are dereferenced below.
        if (!isManagedSession(context))
            throw MurlaneError::invalidConfiguration(signInFirstMessage());
        // A reference into this object, not a copy: after a suspension it may be read only once
        // self has been checked.
        const QString& scheme = m_configuration.callbackScheme;
        // One value serves both legs: it goes out in the request body and into the flow that
        // receives the callback.
        const QString state = WebAuthenticator::makeState();

        HttpRequest request =
            bearerRequest("POST",
                          ManagedCloudEndpoints::appendingPath(*context.managedBaseURL,
                                                               QStringLiteral("v1/calendar/connect/session")),
                          *context.managedToken, 20s);
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        // "state" rides along for a service that echoes it on the callback.
        request.body = QJsonDocument(QJsonObject{{QStringLiteral("redirect_uri"),
                                                  scheme + QStringLiteral("://") + calendarHost},
                                                 {QStringLiteral("state"), state}})
                           .toJson(QJsonDocument::Compact);
        const HttpResponse response = co_await m_configuration.http->send(std::move(request));
        if (!self)
            co_return false;
        // Comes before parsing, so a failing status is reported as such and not as an unusable
        // link.
        validateHTTPResponse(response, response.body);
        const QJsonDocument document = json::documentFromBytes(response.body);
        const QString unusable = QStringLiteral("The calendar server returned an unusable connect link.");
        if (!document.isObject())
            throw MurlaneError::invalidResponse(unusable);
        const QJsonValue link = document.object().value(QStringLiteral("url"));
        if (!link.isString())
            throw MurlaneError::invalidResponse(unusable);
        // Strict mode makes a malformed address invalid, where the tolerant mode would try to
        // repair it.
        const QUrl connectURL(link.toString(), QUrl::StrictMode);
        // Only a web page goes to the browser; any other scheme could start
        // a local program or open a file.
        if (!connectURL.isValid() || connectURL.scheme() != QLatin1StringView("https") ||
            connectURL.host().isEmpty())
            throw MurlaneError::invalidResponse(unusable);

        WebAuthenticator::Flow flow{scheme,
                                    calendarHost,
                                    state,
                                    QStringLiteral("Could not start the Google Calendar connection."),
                                    QStringLiteral("The Google Calendar connection was cancelled."),
                                    QStringLiteral("The Google Calendar connection timed out. Try again.")};
        const QUrl callback = co_await m_configuration.webAuthenticator->authenticate(connectURL, flow);
        if (!self)
            co_return false;
        // A callback without a status parameter compares unequal as well, so only an explicit
        // "connected" passes.
        if (firstQueryValue(callback, QStringLiteral("status")) !=
            std::optional<QString>(QStringLiteral("connected")))
            throw MurlaneError::invalidResponse(
                QStringLiteral("The Google Calendar connection was not completed."));
        // The address is optional: without it the connection still counts, and the refresh below
        // supplies the list. An address already listed is not added twice.
        if (const std::optional<QString> email = firstQueryValue(callback, QStringLiteral("email"))) {
            if (!m_emails.contains(*email)) {
                QStringList emails = m_emails;
                emails.append(*email);
                setEmails(emails);
                m_configuration.settings->defaults().setStringList(calendarEmailsKey, emails);
            }
        }
        // refreshStatus handles its own request failures, so a failed refresh neither undoes the
        // connection nor removes the address added above.
        co_await refreshStatus();
        if (!self)
            co_return false;
        setConnecting(false);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure may have arrived after the object was destroyed, so this check precedes the
    // status line and the flag.
    if (!self)
        co_return false;
    m_configuration.account->setStatusMessage(userReadableText(failure));
    setConnecting(false);
    co_return false;
}

// Replaces the list with the service's answer. On a failed request or a reply that is not a JSON
// object, the known list stays as it was.
QCoro::Task<> CloudCalendars::refreshStatus() {
    if (m_configuration.settings->mode() != StorageMode::managed)
        co_return;
    QPointer<CloudCalendars> self(this);
    QStringList emails;
    // Nobody signed in: nothing to ask, and nothing went wrong either.
    if (m_configuration.settings->managedSessionToken().isEmpty())
        co_return;
    try {
        const CloudStorageContext context = m_configuration.settings->recordingContext();
        if (!isManagedSession(context))
            co_return;
        const HttpResponse response = co_await m_configuration.http->send(
            bearerRequest("GET",
                          ManagedCloudEndpoints::appendingPath(*context.managedBaseURL,
                                                               QStringLiteral("v1/calendar/status")),
                          *context.managedToken, 15s));
        // From here to the self check below only locals are used, since the object may have gone
        // during the wait.
        validateHTTPResponse(response, response.body);
        const QJsonDocument document = json::documentFromBytes(response.body);
        if (!document.isObject())
            co_return;
        emails = stringList(document.object().value(QStringLiteral("emails"))).value_or(QStringList());
    } catch (...) {
        qCWarning(lcCloud).noquote() << "The calendar status was not refreshed:"
                                     << userReadableText(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    setEmails(emails);
    m_configuration.settings->defaults().setStringList(calendarEmailsKey, emails);
}

// Does not edit the list itself; the address disappears when the closing refresh no longer reports
// it.
QCoro::Task<> CloudCalendars::disconnect(QString email) {
    if (m_configuration.settings->mode() != StorageMode::managed)
        co_return;
    QPointer<CloudCalendars> self(this);
    // Nobody signed in: nothing to ask, and nothing went wrong either.
    if (m_configuration.settings->managedSessionToken().isEmpty())
        co_return;
    try {
        const CloudStorageContext context = m_configuration.settings->recordingContext();
        if (!isManagedSession(context))
            co_return;
        QUrl url = ManagedCloudEndpoints::appendingPath(*context.managedBaseURL,
                                                        QStringLiteral("v1/calendar/connection"));
        QUrlQuery query;
        // Encoded by hand because QUrlQuery leaves a plus sign as it is, and servers commonly read
        // that as a space. "a+b" is sent as "a%2Bb".
        query.addQueryItem(QStringLiteral("email"), QString::fromUtf8(QUrl::toPercentEncoding(email)));
        url.setQuery(query);
        if (!url.isValid())
            co_return;
        // The reply is dropped unread; the refresh is what brings the list up to date.
        co_await m_configuration.http->send(bearerRequest("DELETE", url, *context.managedToken, 15s));
    } catch (...) {
        // The status refresh below shows whether the calendar is still connected.
        qCWarning(lcCloud).noquote() << "A calendar was not disconnected:"
                                     << userReadableText(std::current_exception());
    }
    if (!self)
        co_return;
    co_await refreshStatus();
}

// Failures of the request or the reply reach the caller here, unlike in the other operations. A
// given context is used in place of the settings' current one. No member is touched after the
// wait, so no QPointer is needed.
QCoro::Task<std::optional<CloudCalendarEvent>>
CloudCalendars::currentEvent(std::optional<CloudStorageContext> given) {
    const CloudStorageContext context = given ? *given : m_configuration.settings->recordingContext();
    if (!isManagedSession(context))
        co_return std::nullopt;
    // The client keeps no response cache, so every call asks the service anew.
    HttpRequest request = bearerRequest(
        "GET",
        ManagedCloudEndpoints::appendingPath(*context.managedBaseURL, QStringLiteral("v1/calendar/current")),
        *context.managedToken, 15s);
    const HttpResponse response = co_await m_configuration.http->send(std::move(request));
    validateHTTPResponse(response, response.body);
    const QJsonDocument document = json::documentFromBytes(response.body);
    if (!document.isObject())
        throw MurlaneError::invalidResponse(QStringLiteral("The calendar server returned unreadable data."));
    const QJsonValue event = document.object().value(QStringLiteral("event"));
    // A missing or null event means nothing is happening now, which is an answer and not an error.
    if (!event.isObject())
        co_return std::nullopt;
    const QJsonObject object = event.toObject();
    const QJsonValue title = object.value(QStringLiteral("title"));
    // The substitute title applies when the title is missing or not a string; an empty string is
    // kept. Unreadable participants become an empty list.
    co_return CloudCalendarEvent{
        title.isString() ? title.toString() : QStringLiteral("Calendar call"),
        stringList(object.value(QStringLiteral("participants"))).value_or(QStringList())};
}

// Failures are logged and returned as none, so a caller can tell them from a calendar without
// events.
QCoro::Task<std::optional<QList<UpcomingCalendarEvent>>> CloudCalendars::upcomingEvents(int days) {
    if (m_configuration.settings->mode() != StorageMode::managed)
        co_return std::nullopt;
    // Nobody signed in: nothing to ask, and nothing went wrong either.
    if (m_configuration.settings->managedSessionToken().isEmpty())
        co_return std::nullopt;
    try {
        const CloudStorageContext context = m_configuration.settings->recordingContext();
        if (!isManagedSession(context))
            co_return std::nullopt;
        QUrl url = ManagedCloudEndpoints::appendingPath(*context.managedBaseURL,
                                                        QStringLiteral("v1/calendar/upcoming"));
        // The number of days is passed on as given, with no limit applied here.
        url.setQuery(QUrlQuery{{QStringLiteral("days"), QString::number(days)}});
        if (!url.isValid())
            co_return std::nullopt;
        HttpRequest request = bearerRequest("GET", url, *context.managedToken, 15s);
        const HttpResponse response = co_await m_configuration.http->send(std::move(request));
        validateHTTPResponse(response, response.body);
        const QJsonDocument document = json::documentFromBytes(response.body);
        if (!document.isObject())
            co_return std::nullopt;
        const QJsonValue events = document.object().value(QStringLiteral("events"));
        if (!events.isArray())
            co_return std::nullopt;
        QList<UpcomingCalendarEvent> list;
        // An element that is not an object voids the whole answer, while an object without a
        // usable title or start is only skipped. Three objects, one of them untitled, give two
        // events.
        for (const QJsonValue& element : events.toArray()) {
            if (!element.isObject())
                co_return std::nullopt;
            if (std::optional<UpcomingCalendarEvent> event = upcomingEvent(element.toObject()))
                list.append(*event);
        }
        co_return list;
    } catch (...) {
        qCWarning(lcCloud).noquote() << "The coming calendar events were not read:"
                                     << userReadableText(std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace murlane
