// The Google calendars of CloudStorageManager, connected through the managed
// cloud: the connection in the browser, the list of connected accounts, and
// the current and coming events.

#include "cloud/CloudStorageManager.h"

#include "cloud/ManagedCallbackQuery.h"
#include "cloud/ManagedCloudEndpoints.h"
#include "cloud/WebAuthenticator.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"
#include "model/HttpReplyCheck.h"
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

// Holds the connected addresses in the user defaults. Each change of the list in these functions
// is written here too, so the published list and the stored one must be updated together.
const QString calendarEmailsKey = QStringLiteral("CalendarEmails");
// The host of the callback URL. It goes both into the redirect_uri sent to the service and into
// the sign-in flow that waits for the callback, so the two cannot drift apart.
const QString calendarHost = QStringLiteral("calendar");

QString signInFirstMessage() {
    return QStringLiteral("Sign in to Murlane Cloud first, then connect a calendar.");
}

// True only when the context has a base URL and a non-empty token. Callers dereference both
// optionals without a further check, so this test must come before every calendarRequest().
bool isManagedSession(const CloudStorageContext& context) {
    return context.mode == StorageMode::managed && context.managedBaseURL && context.managedToken &&
           !context.managedToken->isEmpty();
}

// The timeout is set as the idle timeout of the request. A body and its content type are left to
// the caller; only the connect request has them.
HttpRequest calendarRequest(QByteArray method, QUrl url, const QString& token,
                            std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.append({QByteArrayLiteral("Authorization"), ManagedCloudEndpoints::bearer(token)});
    request.idleTimeout = timeout;
    return request;
}

// Turns a parse error into invalidResponse. A root that is an array also passes, so callers still
// have to test isObject() before reading fields.
QJsonDocument parseJson(const QByteArray& body) {
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw MurlaneError::invalidResponse(
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
    return document;
}

// All or nothing: one item that is not a string makes the whole list unusable, so ["a", 3] gives
// none rather than ["a"]. An empty array is a valid, empty list.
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

// Reads a date and time that names its zone and returns it in UTC: 09:30:00+02:00 becomes 07:30
// UTC. The pattern comes first because Qt would also accept a text without a zone and take it as
// local time, which would shift the event by this computer's offset.
std::optional<QDateTime> CloudStorageManager::internetDateTime(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The pattern only counts digits; a month 13 matches it and is turned away here.
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

// Gives none for an event without a title or a readable start, and the caller then leaves out that
// event alone. A missing end or id does not cost the event; both have a substitute.
std::optional<UpcomingCalendarEvent> CloudStorageManager::upcomingEvent(const QJsonObject& object) {
    const QJsonValue title = object.value(QStringLiteral("title"));
    if (!title.isString() || title.toString().isEmpty())
        return std::nullopt;
    const QJsonValue startsAt = object.value(QStringLiteral("startsAt"));
    if (!startsAt.isString())
        return std::nullopt;
    const std::optional<QDateTime> start = internetDateTime(startsAt.toString());
    if (!start)
        return std::nullopt;
    // An end that is missing or unreadable leaves the event with no length, ending at its start.
    QDateTime end = *start;
    if (const QJsonValue endsAt = object.value(QStringLiteral("endsAt")); endsAt.isString()) {
        if (const std::optional<QDateTime> read = internetDateTime(endsAt.toString()))
            end = *read;
    }
    // An id that is not a string, a number included, counts as missing, and one is derived from
    // the title and start instead.
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QString identifier =
        id.isString() ? id.toString() : UpcomingCalendarEvent::fallbackID(title.toString(), *start);
    return UpcomingCalendarEvent{identifier, title.toString(), *start, end};
}

// Asks the service for a connect link, opens it through the web authenticator, and reads the
// outcome from the callback URL. Failures inside the try do not reach the caller: they become the
// status message and a false result.
QCoro::Task<bool> CloudStorageManager::connectGoogleCalendar() {
    if (m_isConnectingCalendar)
        co_return false;
    if (!hasManagedSession()) {
        setStatusMessage(signInFirstMessage());
        co_return false;
    }
    // Set before the first suspension, so a second call made while the browser is open returns at
    // once. Each later way out has to clear it while the manager exists, or no calendar could be
    // connected again.
    setConnectingCalendar(true);
    // The manager can be destroyed while the coroutine is suspended. The pointer is then null, and
    // it is tested after each wait before a member is touched.
    QPointer<CloudStorageManager> self(this);
    std::exception_ptr failure;
    try {
        const CloudStorageContext context = recordingContext();
        if (!isManagedSession(context))
            throw MurlaneError::invalidConfiguration(signInFirstMessage());
        const QString scheme = callbackScheme();
        const QString state = WebAuthenticator::makeState();

        HttpRequest request =
            calendarRequest("POST",
                            ManagedCloudEndpoints::appendingPath(
                                *context.managedBaseURL, QStringLiteral("v1/calendar/connect/session")),
                            *context.managedToken, 20s);
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        // "state" rides along for a service that echoes it on the callback.
        request.body = QJsonDocument(QJsonObject{{QStringLiteral("redirect_uri"),
                                                  scheme + QStringLiteral("://") + calendarHost},
                                                 {QStringLiteral("state"), state}})
                           .toJson(QJsonDocument::Compact);
        const HttpResponse response = co_await send(std::move(request));
        if (!self)
            co_return false;
        validateHTTPResponse(response, response.body);
        const QJsonDocument document = parseJson(response.body);
        const QString unusable = QStringLiteral("The calendar server returned an unusable connect link.");
        if (!document.isObject())
            throw MurlaneError::invalidResponse(unusable);
        const QJsonValue link = document.object().value(QStringLiteral("url"));
        if (!link.isString())
            throw MurlaneError::invalidResponse(unusable);
        // Strict parsing makes a link with illegal characters invalid instead of repairing it.
        // QUrl lower-cases the scheme, so a link written with HTTPS still passes the comparison
        // below.
        const QUrl connectURL(link.toString(), QUrl::StrictMode);
        // Only a web page goes to the browser; any other scheme could start
        // a local program or open a file.
        if (!connectURL.isValid() || connectURL.scheme() != QLatin1StringView("https") ||
            connectURL.host().isEmpty())
            throw MurlaneError::invalidResponse(unusable);

        // Scheme, host and state are the ones sent in the request above; a change to one place
        // must be made in the other.
        WebAuthenticator::Flow flow{scheme,
                                    calendarHost,
                                    state,
                                    QStringLiteral("Could not start the Google Calendar connection."),
                                    QStringLiteral("The Google Calendar connection was cancelled."),
                                    QStringLiteral("The Google Calendar connection timed out. Try again.")};
        const QUrl callback = co_await webAuthenticator().authenticate(connectURL, flow);
        if (!self)
            co_return false;
        // Comparing optionals makes a callback without a status fail like one with another value.
        if (firstQueryValue(callback, QStringLiteral("status")) !=
            std::optional<QString>(QStringLiteral("connected")))
            throw MurlaneError::invalidResponse(
                QStringLiteral("The Google Calendar connection was not completed."));
        // The address is listed at once, without a duplicate, so it shows even when the refresh
        // below gets no answer. A successful refresh replaces the whole list with the service's
        // own.
        if (const std::optional<QString> email = firstQueryValue(callback, QStringLiteral("email"))) {
            if (!m_calendarEmails.contains(*email)) {
                QStringList emails = m_calendarEmails;
                emails.append(*email);
                setCalendarEmails(emails);
                defaults().setStringList(calendarEmailsKey, emails);
            }
        }
        co_await refreshCalendarStatus();
        if (!self)
            co_return false;
        setConnectingCalendar(false);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    setStatusMessage(describeError(failure));
    setConnectingCalendar(false);
    co_return false;
}

// Replaces the list with the service's. A failed request, or a reply that is not a JSON object,
// leaves the present list as it is.
QCoro::Task<> CloudStorageManager::refreshCalendarStatus() {
    if (mode() != StorageMode::managed)
        co_return;
    QPointer<CloudStorageManager> self(this);
    QStringList emails;
    try {
        const CloudStorageContext context = recordingContext();
        if (!isManagedSession(context))
            co_return;
        const HttpResponse response =
            co_await send(calendarRequest("GET",
                                          ManagedCloudEndpoints::appendingPath(
                                              *context.managedBaseURL, QStringLiteral("v1/calendar/status")),
                                          *context.managedToken, 15s));
        validateHTTPResponse(response, response.body);
        const QJsonDocument document = parseJson(response.body);
        if (!document.isObject())
            co_return;
        // In a readable reply, a missing or malformed list counts as no calendars and empties both
        // the published and the stored list.
        emails = stringList(document.object().value(QStringLiteral("emails"))).value_or(QStringList());
    } catch (...) {
        co_return;
    }
    if (!self)
        co_return;
    setCalendarEmails(emails);
    defaults().setStringList(calendarEmailsKey, emails);
}

// The address is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<> CloudStorageManager::disconnectCalendar(QString email) {
    if (mode() != StorageMode::managed)
        co_return;
    QPointer<CloudStorageManager> self(this);
    try {
        const CloudStorageContext context = recordingContext();
        if (!isManagedSession(context))
            co_return;
        QUrl url = ManagedCloudEndpoints::appendingPath(*context.managedBaseURL,
                                                        QStringLiteral("v1/calendar/connection"));
        QUrlQuery query;
        // Encoded beforehand because QUrlQuery leaves a plus sign as it is, and servers commonly
        // read that as a space: ann+work is sent as ann%2Bwork.
        query.addQueryItem(QStringLiteral("email"), QString::fromUtf8(QUrl::toPercentEncoding(email)));
        url.setQuery(query);
        if (!url.isValid())
            co_return;
        co_await send(calendarRequest("DELETE", url, *context.managedToken, 15s));
    } catch (...) {
    }
    if (!self)
        co_return;
    // Runs after a failed request as well, so the list shows what the service still has connected
    // rather than assuming the removal worked.
    co_await refreshCalendarStatus();
}

// Has no try block, unlike its neighbours, so failures reach the caller. No member is touched
// after the wait, which is why no guarded pointer is needed.
QCoro::Task<std::optional<CloudCalendarEvent>>
CloudStorageManager::currentCalendarEvent(std::optional<CloudStorageContext> given) {
    const CloudStorageContext context = given ? *given : recordingContext();
    if (!isManagedSession(context))
        co_return std::nullopt;
    // The client keeps no response cache, so every call asks the service anew.
    HttpRequest request = calendarRequest(
        "GET",
        ManagedCloudEndpoints::appendingPath(*context.managedBaseURL, QStringLiteral("v1/calendar/current")),
        *context.managedToken, 15s);
    const HttpResponse response = co_await send(std::move(request));
    validateHTTPResponse(response, response.body);
    const QJsonDocument document = parseJson(response.body);
    if (!document.isObject())
        throw MurlaneError::invalidResponse(QStringLiteral("The calendar server returned unreadable data."));
    const QJsonValue event = document.object().value(QStringLiteral("event"));
    // A null or missing event means that nothing is on now, which is not an error.
    if (!event.isObject())
        co_return std::nullopt;
    const QJsonObject object = event.toObject();
    const QJsonValue title = object.value(QStringLiteral("title"));
    co_return CloudCalendarEvent{
        title.isString() ? title.toString() : QStringLiteral("Calendar call"),
        stringList(object.value(QStringLiteral("participants"))).value_or(QStringList())};
}

// Failures end as none, so the caller can tell them from an empty calendar, which gives an empty
// list.
QCoro::Task<std::optional<QList<UpcomingCalendarEvent>>>
CloudStorageManager::upcomingCalendarEvents(int days) {
    if (mode() != StorageMode::managed)
        co_return std::nullopt;
    try {
        const CloudStorageContext context = recordingContext();
        if (!isManagedSession(context))
            co_return std::nullopt;
        QUrl url = ManagedCloudEndpoints::appendingPath(*context.managedBaseURL,
                                                        QStringLiteral("v1/calendar/upcoming"));
        url.setQuery(QUrlQuery{{QStringLiteral("days"), QString::number(days)}});
        if (!url.isValid())
            co_return std::nullopt;
        HttpRequest request = calendarRequest("GET", url, *context.managedToken, 15s);
        const HttpResponse response = co_await send(std::move(request));
        validateHTTPResponse(response, response.body);
        const QJsonDocument document = parseJson(response.body);
        if (!document.isObject())
            co_return std::nullopt;
        const QJsonValue events = document.object().value(QStringLiteral("events"));
        if (!events.isArray())
            co_return std::nullopt;
        QList<UpcomingCalendarEvent> list;
        for (const QJsonValue& element : events.toArray()) {
            // An element that is not an object spoils the whole answer, while an object that
            // upcomingEvent() rejects is only skipped: a good event followed by 7 gives none, but
            // followed by an event without a title it gives a list of one.
            if (!element.isObject())
                co_return std::nullopt;
            if (std::optional<UpcomingCalendarEvent> event = upcomingEvent(element.toObject()))
                list.append(*event);
        }
        co_return list;
    } catch (...) {
    }
    co_return std::nullopt;
}

} // namespace murlane
