/*
 * Answers a client's sign-in and calendar requests from state held in memory. The constructor
 * registers one handler per route, and the handlers share the set of unspent codes and the set of
 * live tokens: the start page adds a code, the exchange trades it for a token, and the guarded
 * routes look that token up through authorized(). Connecting a calendar takes two requests, as the
 * first only builds the URL of the connect page and the visit to that page changes
 * connectedCalendars. The public fields are read when a request arrives, so a test can change them
 * between requests.
 */
#include "ManagedCloudTestServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace murlane {

namespace {

// Adds to whatever query the target already has. Values are percent-encoded first because
// QUrlQuery expects encoded text: a bare "+" would stay as it is and might be read as a space, and
// a literal "%41" would come out as "A".
TestReply redirect(QUrl target, const QList<QPair<QString, QString>>& items) {
    QUrlQuery query(target);
    for (const auto& [key, value] : items)
        query.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(value)));
    target.setQuery(query);
    TestReply reply;
    reply.status = 302;
    reply.headers.append({"Location", target.toEncoded()});
    return reply;
}

QJsonObject bodyObject(const RecordedRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

ManagedCloudTestServer::ManagedCloudTestServer() {
    m_server.route("GET", "/v1/auth/google/start", [this](const RecordedRequest& request) {
        const QUrl redirectUri(request.query.queryItemValue("redirect_uri", QUrl::FullyDecoded));
        // Both tests are needed: a missing parameter gives an empty, invalid URL, while a relative
        // one such as "/done" is valid but has no scheme.
        if (!redirectUri.isValid() || redirectUri.scheme().isEmpty())
            return TestReply::json(400, QJsonObject{{"error", "redirect_uri is required"}});
        const QString code = QStringLiteral("code-%1").arg(++m_issued);
        m_codes.insert(code);
        QList<QPair<QString, QString>> items{{"code", code}};
        if (echoState && request.query.hasQueryItem("state"))
            items.append({"state", request.query.queryItemValue("state", QUrl::FullyDecoded)});
        return redirect(redirectUri, items);
    });
    m_server.route("POST", "/v1/auth/exchange", [this](const RecordedRequest& request) {
        const QString code = bodyObject(request).value("code").toString();
        // remove() is the lookup and the spending in one step, so a second exchange of the same
        // code finds nothing and gets the 401.
        if (!m_codes.remove(code))
            return TestReply::json(
                401, QJsonObject{{"error", "The sign-in code is invalid or was already used."}});
        const QString token = QStringLiteral("session-%1").arg(m_issued);
        m_tokens.insert(token);
        return TestReply::json(200, QJsonObject{{"token", token}, {"email", email}, {"plan", "free"}});
    });
    m_server.route("DELETE", "/v1/auth/session", [this](const RecordedRequest& request) {
        if (!authorized(request))
            return unauthorized();
        // Skips the seven characters of "Bearer ", which authorized() has just checked: "Bearer
        // session-1" leaves "session-1".
        const QString token = QString::fromUtf8(request.header("Authorization").mid(7));
        m_tokens.remove(token);
        m_revoked.append(token);
        return TestReply::text(204, {});
    });
    m_server.route("POST", "/v1/calendar/connect/session", [this](const RecordedRequest& request) {
        if (!authorized(request))
            return unauthorized();
        const QJsonObject body = bodyObject(request);
        QUrl page = baseUrl();
        page.setPath("/v1/calendar/google/connect");
        QUrlQuery query;
        query.addQueryItem("redirect_uri",
                           QString::fromUtf8(QUrl::toPercentEncoding(body.value("redirect_uri").toString())));
        // Passed on only when the client sent one, because the connect page echoes a state
        // whenever the item is present, even if empty.
        if (body.contains("state"))
            query.addQueryItem("state",
                               QString::fromUtf8(QUrl::toPercentEncoding(body.value("state").toString())));
        page.setQuery(query);
        return TestReply::json(200, QJsonObject{{"url", page.toString()}});
    });
    m_server.route("GET", "/v1/calendar/google/connect", [this](const RecordedRequest& request) {
        const QUrl redirectUri(request.query.queryItemValue("redirect_uri", QUrl::FullyDecoded));
        QList<QPair<QString, QString>> items{{"status", calendarStatus}};
        // The address goes into the redirect whatever the status is, but the list grows only for
        // "connected", and a repeated connection adds no duplicate.
        if (calendarEmail) {
            items.append({"email", *calendarEmail});
            if (calendarStatus == "connected" && !connectedCalendars.contains(*calendarEmail))
                connectedCalendars.append(*calendarEmail);
        }
        if (echoState && request.query.hasQueryItem("state"))
            items.append({"state", request.query.queryItemValue("state", QUrl::FullyDecoded)});
        return redirect(redirectUri, items);
    });
    m_server.route("GET", "/v1/calendar/status", [this](const RecordedRequest& request) {
        if (!authorized(request))
            return unauthorized();
        return TestReply::json(200, QJsonObject{{"emails", QJsonArray::fromStringList(connectedCalendars)}});
    });
    m_server.route("DELETE", "/v1/calendar/connection", [this](const RecordedRequest& request) {
        if (!authorized(request))
            return unauthorized();
        // An address that is not in the list changes nothing and still gets the 204.
        connectedCalendars.removeAll(request.query.queryItemValue("email", QUrl::FullyDecoded));
        return TestReply::text(204, {});
    });
    m_server.route("GET", "/v1/calendar/current", [this](const RecordedRequest& request) {
        return authorized(request) ? currentReply : unauthorized();
    });
    m_server.route("GET", "/v1/calendar/upcoming", [this](const RecordedRequest& request) {
        return authorized(request) ? upcomingReply : unauthorized();
    });
}

QString ManagedCloudTestServer::addSession(const QString& token) {
    m_tokens.insert(token);
    return token;
}

// The scheme is matched with its exact case and single space, and the rest of the header must
// equal a live token.
bool ManagedCloudTestServer::authorized(const RecordedRequest& request) const {
    const QByteArray header = request.header("Authorization");
    return header.startsWith("Bearer ") && m_tokens.contains(QString::fromUtf8(header.mid(7)));
}

TestReply ManagedCloudTestServer::unauthorized() {
    return TestReply::json(401, QJsonObject{{"error", "Your session has expired."}});
}

} // namespace murlane
