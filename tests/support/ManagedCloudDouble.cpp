/*
 * Plays the cloud's upload and download service from memory. An API request passes the bearer
 * check, is reduced to an operation name by its method and path, is counted, and then either takes
 * a scripted fault or reaches the code that changes the stored state. An upload runs from begin
 * through its parts to complete, which joins the parts into an object under a key. Access turns
 * such a key into a link that a second route, outside the API path, serves until it expires.
 */
#include "ManagedCloudDouble.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

using murlane::RecordedRequest;
using murlane::TestReply;

namespace {

TestReply error(int status, const QString& message) {
    return TestReply::json(status, QJsonObject{{"error", message}});
}

// Any kind other than "screen" gets the audio extension, an empty one included, as routes without
// a kind pass it.
QString extensionOf(const QString& kind) {
    return kind == QLatin1String("screen") ? QStringLiteral("mp4") : QStringLiteral("m4a");
}

} // namespace

// `basePath` is put directly in front of "/v1/", so it starts with a slash and ends without one,
// or is empty: "/api" gives "/api/v1/". File links stay at "/files/" whatever it is.
ManagedCloudDouble::ManagedCloudDouble(const QString& basePath)
    : m_basePath(basePath) {
    m_server.routePrefix("*", m_basePath + QStringLiteral("/v1/"),
                         [this](const RecordedRequest& request) { return handle(request); });
    m_server.routePrefix("GET", QStringLiteral("/files/"),
                         [this](const RecordedRequest& request) { return serveFile(request); });
}

bool ManagedCloudDouble::listen() {
    return m_server.listen();
}

QUrl ManagedCloudDouble::baseUrl() const {
    QUrl url = m_server.baseUrl();
    url.setPath(m_basePath);
    return url;
}

// Appends, so replies from a later call wait behind those still queued.
void ManagedCloudDouble::addFaults(const QString& op, const QList<TestReply>& replies) {
    m_faults[op].append(replies);
}

// No bearer token is read here: the link's own expiry decides. A missing or unreadable "expires"
// becomes 0, the year 1970, and so counts as expired. An unknown object answers 404 even when its
// link has expired too.
TestReply ManagedCloudDouble::serveFile(const RecordedRequest& request) {
    const QString key = request.path.mid(QStringLiteral("/files/").size());
    const QDateTime expires =
        QDateTime::fromSecsSinceEpoch(request.query.queryItemValue("expires").toLongLong());
    if (!objects.contains(key))
        return TestReply::text(404, "no such object");
    if (expires < QDateTime::currentDateTimeUtc())
        return TestReply::text(403, "link expired");
    TestReply reply = TestReply::text(200, objects.value(key), "application/octet-stream");
    reply.chunkSize = fileChunkSize;
    reply.chunkIntervalMs = fileChunkIntervalMs;
    return reply;
}

TestReply ManagedCloudDouble::handle(const RecordedRequest& request) {
    if (request.header("Authorization") != QByteArray("Bearer ") + token)
        return error(401, QStringLiteral("Sign in to Murlane Cloud."));
    // Split the raw path so that an upload ID holding an encoded "/" stays one segment.
    const QByteArray prefix = (m_basePath + QStringLiteral("/v1/meetings/")).toUtf8();
    if (!request.rawPath.startsWith(prefix))
        return error(404, QStringLiteral("Not found."));
    QStringList segments;
    for (const QByteArray& raw : request.rawPath.mid(prefix.size()).split('/'))
        segments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(raw)));
    const QByteArray& method = request.method;
    const qsizetype n = segments.size();
    QString op;
    // With the prefix gone, "abc/media/screen/multipart/up%2F1%20abc/parts/2" gives 7 segments,
    // the fifth being "up/1 abc", and is a "part". The length is tested first in each condition,
    // which keeps the indexing within the list.
    if (n == 1 && method == "PUT")
        op = QStringLiteral("register");
    else if (n == 1 && method == "DELETE")
        op = QStringLiteral("discard");
    else if (n == 3 && segments[1] == QLatin1String("media") && method == "DELETE")
        op = QStringLiteral("delete");
    else if (n == 4 && segments[3] == QLatin1String("access") && method == "GET")
        op = QStringLiteral("access");
    else if (n == 4 && segments[3] == QLatin1String("multipart") && method == "POST")
        op = QStringLiteral("begin");
    else if (n == 5 && segments[3] == QLatin1String("multipart") && method == "DELETE")
        op = QStringLiteral("abort");
    else if (n == 7 && segments[5] == QLatin1String("parts") && method == "PUT")
        op = QStringLiteral("part");
    else if (n == 6 && segments[5] == QLatin1String("complete") && method == "POST")
        op = QStringLiteral("complete");
    else
        return error(404, QStringLiteral("Not found."));
    // Counted before the faults are looked at, so a request answered by a fault still shows in
    // `requestCount`. Such a request never reaches `operate` and leaves the stored state as it
    // was.
    ++m_counts[op];
    QList<TestReply>& faults = m_faults[op];
    if (!faults.isEmpty())
        return faults.takeFirst();
    return operate(op, request, segments);
}

TestReply ManagedCloudDouble::operate(const QString& op, const RecordedRequest& request,
                                      const QStringList& segments) {
    // `value` gives an empty string past the end, so the short routes can read segments they don't
    // have.
    const QString meetingID = segments.value(0);
    const QString kind = segments.value(2);
    if (op == QLatin1String("register")) {
        const QJsonDocument document = QJsonDocument::fromJson(request.body);
        if (!document.isObject() || request.header("Content-Type") != "application/json")
            return error(400, QStringLiteral("A meeting record is required."));
        // Registering an ID again replaces its whole record.
        meetings.insert(meetingID, document.object());
        return TestReply::json(200, QJsonObject{{"ok", true}});
    }
    if (op == QLatin1String("discard")) {
        // Takes the record alone: the meeting's objects and open uploads stay.
        if (!meetings.remove(meetingID))
            return error(404, QStringLiteral("Meeting not found."));
        return TestReply{204, {}, {}};
    }
    // For meeting "abc" and kind "screen" this is "meetings/abc/screen.mp4". `complete` stores
    // under the same key that access and delete use.
    const QString key = QStringLiteral("meetings/%1/%2.%3").arg(meetingID, kind, extensionOf(kind));
    if (op == QLatin1String("delete")) {
        // Deleting an object that isn't there also answers 204, unlike discarding an unknown
        // meeting.
        objects.remove(key);
        return TestReply{204, {}, {}};
    }
    if (op == QLatin1String("access")) {
        const qint64 ttl = request.query.queryItemValue("ttl").toLongLong();
        // A missing or non-numeric ttl reads as 0 and is refused here.
        if (ttl < 60 || ttl > 86400)
            return error(400, QStringLiteral("ttl must lie within 60...86400."));
        const QDateTime expires = QDateTime::currentDateTimeUtc().addSecs(ttl);
        QUrl link = m_server.baseUrl();
        // The object need not exist yet; `serveFile` looks it up when the link is followed.
        link.setPath(QStringLiteral("/files/") + key);
        link.setQuery(QStringLiteral("expires=%1").arg(expires.toSecsSinceEpoch()));
        return TestReply::json(
            200, QJsonObject{{"url", link.toString()},
                             {"expiresAt", expires.toTimeZone(QTimeZone::utc()).toString(Qt::ISODate)}});
    }
    if (op == QLatin1String("begin")) {
        // Upload IDs hold "/" and a space, so that clients must encode them.
        const QString uploadID = QStringLiteral("up/%1 %2").arg(m_nextUpload++).arg(meetingID.left(8));
        m_uploads.insert(uploadID, Upload{meetingID, kind, {}});
        return TestReply::json(200, QJsonObject{{"uploadId", uploadID}});
    }
    const QString uploadID = segments.value(4);
    auto upload = m_uploads.find(uploadID);
    // An upload ID counts only under the meeting and kind it was begun for.
    if (upload == m_uploads.end() || upload->meetingID != meetingID || upload->kind != kind)
        return error(404, QStringLiteral("Upload not found."));
    if (op == QLatin1String("abort")) {
        m_uploads.erase(upload);
        return TestReply{204, {}, {}};
    }
    if (op == QLatin1String("part")) {
        bool ok = false;
        const int number = segments.value(6).toInt(&ok);
        if (!ok || number < 1 || number > 10000 ||
            request.header("Content-Type") != "application/octet-stream")
            return error(400, QStringLiteral("Bad part."));
        const QString etag =
            QString::fromLatin1(QCryptographicHash::hash(request.body, QCryptographicHash::Md5).toHex());
        // Sending a number again replaces its bytes and etag, so `complete` must then list the new
        // etag.
        upload->parts.insert(number, {request.body, etag});
        return TestReply::json(200, QJsonObject{{"partNumber", number}, {"etag", etag}});
    }
    // complete
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    // A body that isn't a JSON object ends up as an empty list and gets the same 400.
    const QJsonArray listed = document.object().value("parts").toArray();
    if (listed.isEmpty())
        return error(400, QStringLiteral("No parts."));
    QByteArray bytes;
    QList<qsizetype> sizes;
    for (const QJsonValue& value : listed) {
        const int number = value.toObject().value("partNumber").toInt();
        const QString etag = value.toObject().value("etag").toString();
        // A missing "partNumber" reads as 0, which is never stored, so it fails here. Each refusal
        // in `complete` returns before anything is changed, leaving the upload open for another
        // try.
        if (!upload->parts.contains(number) || upload->parts.value(number).second != etag)
            return error(400, QStringLiteral("Part %1 was not uploaded.").arg(number));
        // Joined in the order listed, not by part number.
        bytes += upload->parts.value(number).first;
        sizes.append(upload->parts.value(number).first.size());
    }
    // The last part is left out of the comparison: sizes 5, 5, 2 pass, 5, 4, 2 fail at the second,
    // and two parts may differ freely.
    for (qsizetype i = 1; i + 1 < sizes.size(); ++i) {
        if (sizes.at(i) != sizes.at(0))
            return error(400, QStringLiteral("All non-trailing parts must have the same length."));
    }
    objects.insert(key, bytes);
    // Ends the upload, and parts that were sent but not listed go with it.
    m_uploads.erase(upload);
    return TestReply::json(200, QJsonObject{{"ok", true}, {"objectKey", key}, {"etag", "done"}});
}
