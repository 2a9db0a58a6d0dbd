/*
 * Takes each request under the meetings path through one private handler, which checks the
 * authorization header, logs the request, matches its path and then answers from state kept in
 * memory. A multipart upload begins with a POST that makes its id, gathers parts by number, and
 * ends by being flagged completed or aborted; its entry stays in the map either way. Failure
 * settings are read before a step changes anything, so a refused step leaves uploads and objects
 * as they were. Failures and delays can be changed between requests and apply to those handled
 * afterwards.
 */
#pragma once

#include "TestHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

// The media endpoints of Murlane Cloud on a local HTTP server, as the upload
// suites need them: multipart uploads with part acknowledgements, completion,
// abort, meeting registration and discard, media deletion and access links.
// It keeps the uploads it opened and the bytes it stored, and lets a test hold
// replies back (to keep a part in flight) or fail chosen steps.
class ManagedMediaDouble {
public:
    // Parts are keyed by part number, so they iterate in ascending order whatever order they
    // arrived in. An upload counts as open while neither flag is set.
    struct Upload {
        QString meetingID;
        QString kind;
        QMap<int, QByteArray> parts;
        bool completed = false;
        bool aborted = false;
    };

    // The route captures this, so the double must stay where it was built while its server can
    // still call it.
    ManagedMediaDouble() {
        m_server.routePrefix("*", QStringLiteral("/v1/meetings/"),
                             [this](const murlane::RecordedRequest& request) { return handle(request); });
    }

    bool listen() { return m_server.listen(); }
    QUrl baseUrl() const { return m_server.baseUrl(); }
    murlane::TestHttpServer& server() { return m_server; }

    // Every request by "METHOD path" (path without the base), in arrival order.
    QStringList log() const { return m_log; }
    // The space after the method makes the whole word match: "PUT" finds "PUT /v1/..." but "PU"
    // finds nothing.
    QStringList log(const QString& method) const {
        QStringList lines;
        for (const QString& line : m_log) {
            if (line.startsWith(method + QLatin1Char(' ')))
                lines.append(line);
        }
        return lines;
    }
    const QMap<QString, Upload>& uploads() const { return m_uploads; }
    // Ids come in the map's key order, not in order of creation: "up/audio 2" comes before
    // "up/screen 1".
    QList<QString> openUploadIDs() const {
        QList<QString> ids;
        for (auto it = m_uploads.cbegin(); it != m_uploads.cend(); ++it) {
            if (!it->completed && !it->aborted)
                ids.append(it.key());
        }
        return ids;
    }
    // The bytes a completed upload stored, in part order.
    QByteArray storedBytes(const QString& uploadID) const {
        // An unknown id gives empty bytes. The completed flag is not consulted, so an open upload
        // gives the parts it has so far.
        QByteArray bytes;
        for (const QByteArray& part : m_uploads.value(uploadID).parts)
            bytes += part;
        return bytes;
    }

    // Replies of this step ("register", "create", "part", "complete", "abort", "discard", "delete")
    // get this status (with a JSON error) until cleared.
    void failStep(const QString& step, int status) { m_failures.insert(step, status); }
    // Leaves both delays as they are.
    void clearFailures() { m_failures.clear(); }
    // Each part reply waits this long, so parts stay in flight for a while.
    void setPartDelay(int milliseconds) { m_partDelayMs = milliseconds; }
    // Holds back the replies that reach the end of handle(), a refused media deletion among them.
    // Part replies, register and discard, 404s and the other refusals return earlier and are not
    // held.
    void setControlDelay(int milliseconds) { m_controlDelayMs = milliseconds; }

private:
    // Callers check that the step is set first, since a missing one would give status 0. With
    // "part" set to 503, the reply is 503 with the error "part refused".
    murlane::TestReply failure(const QString& step) const {
        return murlane::TestReply::json(
            m_failures.value(step),
            QJsonObject{{QStringLiteral("error"), step + QStringLiteral(" refused")}});
    }

    murlane::TestReply handle(const murlane::RecordedRequest& request) {
        if (request.header("Authorization") != "Bearer session-token")
            return murlane::TestReply::json(
                401, QJsonObject{{QStringLiteral("error"), QStringLiteral("Sign in again.")}});
        // Logged after the authorization check and before any failure, so a 401 leaves no line,
        // while a refused step or an unknown path does.
        m_log.append(QString::fromLatin1(request.method) + QLatin1Char(' ') +
                     QString::fromUtf8(request.rawPath));
        // Ids are 36 characters of lowercase hex and hyphens, as a UUID without braces; one in
        // capitals ends in the 404 below.
        static const QRegularExpression meeting(QStringLiteral("^/v1/meetings/([0-9a-f-]{36})$"));
        static const QRegularExpression media(
            QStringLiteral("^/v1/meetings/([0-9a-f-]{36})/media/(screen|audio)(/.*)?$"));
        QRegularExpressionMatch match = meeting.match(request.path);
        if (match.hasMatch()) {
            // Any method but DELETE counts as registering.
            const QString step =
                request.method == "DELETE" ? QStringLiteral("discard") : QStringLiteral("register");
            if (m_failures.contains(step))
                return failure(step);
            return murlane::TestReply::json(200, QJsonObject{{QStringLiteral("id"), match.captured(1)}});
        }
        match = media.match(request.path);
        if (!match.hasMatch())
            return murlane::TestReply::json(
                404, QJsonObject{{QStringLiteral("error"), QStringLiteral("Not found")}});
        const QString meetingID = match.captured(1);
        const QString kind = match.captured(2);
        const QString rest = match.captured(3);
        murlane::TestReply reply;
        if (rest.isEmpty() && request.method == "PUT") {
            if (m_failures.contains(QStringLiteral("put:") + kind))
                return failure(QStringLiteral("put:") + kind);
            // A second PUT for the same meeting and kind replaces the first.
            m_objects.insert(meetingID + QLatin1Char('/') + kind, request.body);
            m_objectTypes.insert(meetingID + QLatin1Char('/') + kind,
                                 QString::fromUtf8(request.header("Content-Type")));
            reply = murlane::TestReply::json(200, QJsonObject{{QStringLiteral("ok"), true}});
        } else if (rest.isEmpty() && request.method == "DELETE") {
            // Stored objects and uploads are left alone; a deletion shows only in the log.
            reply = m_failures.contains(QStringLiteral("delete"))
                        ? failure(QStringLiteral("delete"))
                        : murlane::TestReply::json(200, QJsonObject{});
        } else if (rest == QLatin1String("/access")) {
            reply = murlane::TestReply::json(
                200, QJsonObject{{QStringLiteral("url"),
                                  QStringLiteral("https://media.example/%1/%2").arg(meetingID, kind)},
                                 {QStringLiteral("expiresAt"), QStringLiteral("2030-01-01T00:00:00Z")}});
        } else if (rest == QLatin1String("/multipart") && request.method == "POST") {
            if (m_failures.contains(QStringLiteral("create")))
                return failure(QStringLiteral("create"));
            // A success status with a body that is not JSON. The status given to failStep() is not
            // used here, and no upload is opened.
            if (m_failures.contains(QStringLiteral("create-garbage")))
                return murlane::TestReply::text(200, "<html>maintenance</html>", "text/html");
            // The id holds a slash and a space, so it has to be percent-encoded to travel as one
            // path segment: "up/screen 1" becomes "up%2Fscreen%201".
            const QString uploadID = QStringLiteral("up/%1 %2").arg(kind).arg(++m_nextUpload);
            m_uploads.insert(uploadID, Upload{meetingID, kind, {}, false, false});
            reply = murlane::TestReply::json(200, QJsonObject{{QStringLiteral("uploadId"), uploadID}});
        } else if (rest.startsWith(QLatin1String("/multipart/"))) {
            // The upload id arrives as one encoded segment; the decoded path splits it.
            const QString raw = QString::fromUtf8(request.rawPath);
            // From ".../multipart/up%2Fscreen%201/parts/2" this takes "up%2Fscreen%201", and the
            // tail below is "parts/2". A path that ends at the id has an empty tail, which with
            // DELETE means abort.
            const QString encodedID =
                raw.section(QStringLiteral("/multipart/"), 1).section(QLatin1Char('/'), 0, 0);
            const QString uploadID = QUrl::fromPercentEncoding(encodedID.toUtf8());
            const QString tail = raw.section(QStringLiteral("/multipart/"), 1).section(QLatin1Char('/'), 1);
            if (!m_uploads.contains(uploadID))
                return murlane::TestReply::json(
                    404, QJsonObject{{QStringLiteral("error"), QStringLiteral("No such upload")}});
            // The lookup above must come first, because operator[] would insert an empty upload
            // for an unknown id.
            Upload& upload = m_uploads[uploadID];
            if (tail.startsWith(QLatin1String("parts/")) && request.method == "PUT") {
                if (m_failures.contains(QStringLiteral("part")))
                    return failure(QStringLiteral("part"));
                const int number = tail.mid(6).toInt();
                // A part sent again under the same number replaces the earlier bytes.
                upload.parts.insert(number, request.body);
                // With "renumber" set, part 2 is stored as 2 but acknowledged as 3, its etag still
                // naming 2.
                reply = murlane::TestReply::json(
                    200, QJsonObject{
                             {QStringLiteral("partNumber"),
                              m_failures.contains(QStringLiteral("renumber")) ? number + 1 : number},
                             {QStringLiteral("etag"), QStringLiteral("etag-%1-%2").arg(kind).arg(number)}});
                // The bytes are already stored when the reply is held back, so uploads() shows a
                // part its sender still sees as in flight.
                reply.delayMs = m_partDelayMs;
                return reply;
            }
            if (tail == QLatin1String("complete") && request.method == "POST") {
                if (m_failures.contains(QStringLiteral("complete")))
                    return failure(QStringLiteral("complete"));
                if (m_failures.contains(QStringLiteral("complete:") + kind))
                    return failure(QStringLiteral("complete:") + kind);
                // The body is kept for the test to inspect and is not compared with the stored
                // parts; one that is not a JSON object is kept as an empty object.
                m_completions.append(QJsonDocument::fromJson(request.body).object());
                upload.completed = true;
                reply = murlane::TestReply::json(
                    200, QJsonObject{{QStringLiteral("ok"), true},
                                     {QStringLiteral("objectKey"),
                                      QStringLiteral("media/%1/%2.mp4").arg(meetingID, kind)}});
            } else if (tail.isEmpty() && request.method == "DELETE") {
                if (m_failures.contains(QStringLiteral("abort")))
                    return failure(QStringLiteral("abort"));
                // Refuses one upload by its decoded id, as in "abort:up/audio 2", and lets others
                // be aborted.
                if (m_failures.contains(QStringLiteral("abort:") + uploadID))
                    return failure(QStringLiteral("abort:") + uploadID);
                upload.aborted = true;
                reply = murlane::TestReply::json(200, QJsonObject{});
            } else {
                return murlane::TestReply::json(404, QJsonObject{});
            }
        } else {
            return murlane::TestReply::json(404, QJsonObject{});
        }
        reply.delayMs = m_controlDelayMs;
        return reply;
    }

public:
    QList<QJsonObject> completions() const { return m_completions; }
    // Whole files stored by PUT, by "meeting id/kind", with their content types.
    QMap<QString, QByteArray> objects() const { return m_objects; }
    QMap<QString, QString> objectTypes() const { return m_objectTypes; }

private:
    murlane::TestHttpServer m_server;
    QStringList m_log;
    QMap<QString, Upload> m_uploads;
    // Step name to reply status. Besides the plain steps, handle() looks up "put:" and "complete:"
    // with a kind, "abort:" with an upload id, "create-garbage" and "renumber"; for the last two
    // only the presence of the key counts.
    QMap<QString, int> m_failures;
    QList<QJsonObject> m_completions;
    QMap<QString, QByteArray> m_objects;
    QMap<QString, QString> m_objectTypes;
    int m_nextUpload = 0;

public:
    // An upload the double knows, as if an earlier run had begun it.
    QString openUpload(const QString& meetingID, const QString& kind) {
        // Shares its counter with uploads created over HTTP, so ids never clash. No request is
        // made, so nothing is logged and a "create" failure does not apply.
        const QString uploadID = QStringLiteral("up/%1 %2").arg(kind).arg(++m_nextUpload);
        m_uploads.insert(uploadID, Upload{meetingID, kind, {}, false, false});
        return uploadID;
    }
    int m_partDelayMs = 0;
    int m_controlDelayMs = 0;
};
