#pragma once

#include "TestHttpServer.h"

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace murlane {

// The account and calendar half of Murlane Cloud on 127.0.0.1 over TLS, as
// the program relies on it:
//
//   GET    /v1/auth/google/start?redirect_uri=..&state=..  302 to redirect_uri with a one-time "code"
//   POST   /v1/auth/exchange {"code"}                      {"token","email"}; 401 for an unknown or used code
//   DELETE /v1/auth/session                                204 for a live token, 401 otherwise
//   POST   /v1/calendar/connect/session {"redirect_uri"}   {"url"}: a connect page of this server
//   GET    /v1/calendar/google/connect?...                 302 to redirect_uri with "status" and "email"
//   GET    /v1/calendar/status                             {"emails"}
//   DELETE /v1/calendar/connection?email=..                204
//   GET    /v1/calendar/current, /v1/calendar/upcoming     currentReply / upcomingReply
//
// Everything but the sign-in page, its connect twin and the exchange wants
// "Authorization: Bearer <token>" of a live session (401 otherwise). The
// pages echo "state" when echoState is on. Tests may add routes to server()
// to answer differently; those win.
class ManagedCloudTestServer {
public:
    ManagedCloudTestServer();

    bool listen() { return m_server.listen(); }
    QUrl baseUrl() const { return m_server.baseUrl(); }
    TestHttpServer& server() { return m_server; }

    // The next sign-in's account, and the Google account a calendar connection reports.
    QString email = QStringLiteral("ada@example.com");
    std::optional<QString> calendarEmail = QStringLiteral("ada.calendar@example.com");
    QString calendarStatus = QStringLiteral("connected");
    bool echoState = true;

    QStringList connectedCalendars;
    TestReply currentReply = TestReply::json(200, QJsonObject{{"event", QJsonValue::Null}});
    TestReply upcomingReply = TestReply::json(200, QJsonObject{{"events", QJsonArray()}});

    // A session that the server accepts without a sign-in.
    QString addSession(const QString& token);
    QSet<QString> liveTokens() const { return m_tokens; }
    QStringList revokedTokens() const { return m_revoked; }

private:
    bool authorized(const RecordedRequest& request) const;
    static TestReply unauthorized();

    TestHttpServer m_server{TestHttpServer::Mode::tls};
    QSet<QString> m_codes;
    QSet<QString> m_tokens;
    QStringList m_revoked;
    int m_issued = 0;
};

} // namespace murlane
