#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QUrl>

// The S3-compatible test server (tests/support/s3/s3_server.py) as one child
// process per suite: it listens on an ephemeral port of 127.0.0.1, checks every
// signature with botocore, behaves like R2 for multipart uploads and injects
// the faults that a test asks for. It stops when this object is destroyed or
// the test process dies (it watches its stdin).
class S3TestServer {
public:
    static constexpr auto bucket = "media";
    static constexpr auto accessKeyID = "AKIDMURLANETEST";
    static constexpr auto secretAccessKey = "murlane-test-secret/with+symbols";

    S3TestServer();
    ~S3TestServer();
    S3TestServer(const S3TestServer&) = delete;
    S3TestServer& operator=(const S3TestServer&) = delete;

    // Starts the server; false (with the reason in errorText()) when it did not come up.
    bool start();
    QString errorText() const { return m_error; }
    int port() const { return m_port; }
    QUrl baseUrl() const;

    // Forgets objects, uploads, faults and the request log; restores R2's 5 MiB minimum part size.
    void reset();
    // Faults, used once each by the next request of operation op ("create", "part", "complete",
    // "abort", "head", "get", "put", "delete", "list", "listuploads", "listparts"), optionally only for one
    // key. A fault object holds one of: {"status", "code"?, "message"?, "body"?} (a 200 with "body" answers
    // with that document as it stands: an <Error>, an HTML page, a canned listing), {"drop": true},
    // {"halfXml": true, "status"?}, {"omitEtag": true}, {"etag": "..."}, {"truncatedListing": true},
    // {"dropAfterApply": true} (the operation takes effect, the reply is lost), {"stall": true} (held
    // with no reply and no effect until the server is reset; the request log marks it "stalled"),
    // {"plainKeys": true} (a listing that ignores encoding-type=url and writes its keys as they are),
    // {"delaySeconds": s} (served as usual, s seconds later), {"headers": {"Name": "value" or null}}
    // (the operation's reply with these headers set, or left out where null: {"Content-Length": null}
    // on a "head" says no size).
    // For "get": {"ignoreRange": true} (the whole object at 200, as a server that does not know ranges;
    // without it a Range of one span is honoured with 206 and its Content-Range).
    // For "listparts", on the real listing of the upload's page: {"relistPart": n} (stored part n listed
    // once more at the start of the page: twice on its own page, or again on a later one),
    // {"partSize": s, "partNumber"?: n} (the page states size s for part n, or for every part),
    // {"endlessListing": true} (whatever is stored, the page lists one new part, marker + 1, and claims
    // more with NextPartNumberMarker marker + 1; with "always" every page does). For "listuploads":
    // {"endlessListing": true} (the page lists one new upload of the prefix and claims more).
    // Any fault with {"always": true} is used by every matching request until reset, not once.
    void addFault(const QString& op, const QJsonObject& fault, const QString& key = {});
    void addFaults(const QString& op, const QList<QJsonObject>& faults, const QString& key = {});
    // Forgets the faults not used yet ("always" ones included); objects and uploads stay.
    void clearFaults();
    // Holds the next upload of this part of this key in the middle of its body:
    // nothing is stored and no reply comes until the client goes away or the
    // server is reset. The request log shows it, marked "stalled", once held.
    void stallPart(const QString& key, int partNumber);
    // Lets the requests that a {"stall": true} fault holds now be served as
    // usual, as a bucket that was slow to answer; parts held by stallPart()
    // are dropped.
    void releaseStalls();
    // The page size also bounds the listing of open multipart uploads.
    void configure(qint64 minPartSize, int pageSize = 1000);
    // The bucket loses part partNumber of an open upload: later listings and
    // completions see the gap. False when the upload or the part is unknown.
    bool removePart(const QString& uploadID, int partNumber);

    // [{method, path, query, op, key, bodySize, contentType, range, authenticated, error?, at}], with
    // `range` the Range header (null without one) and `at` the moment the request arrived, in seconds
    // since the epoch.
    QJsonArray requests();
    QJsonArray requests(const QString& op);
    QJsonObject openUploads(); // {uploadId: {key, parts}}
    QJsonObject objects();     // {key: {size, contentType, etag}}

    // Reads an object back with rclone, a real S3 client from Debian. Empty
    // optional-like result: ok is false when rclone failed.
    QByteArray readWithRclone(const QString& key, bool* ok = nullptr);
    // Stores an object with rclone, as another S3 client would; false when rclone failed.
    bool writeWithRclone(const QString& key, const QByteArray& bytes);

private:
    QProcessEnvironment rcloneEnvironment() const;
    QJsonDocument control(const QByteArray& method, const QString& path, const QByteArray& body = {});

    QProcess m_process;
    int m_port = 0;
    QString m_error;
};
