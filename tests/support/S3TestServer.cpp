/*
 * Runs a Python S3 server as a child process and steers it through JSON requests to its
 * /__control/ paths. start() has to succeed first: it reads the port from the child's output, and
 * both the control requests and the rclone runs build their address from it. Every control call
 * goes through control(), which blocks until the reply is in, so a setting has been answered
 * before the test goes on. The rclone helpers reach the same bucket through a separate client
 * process.
 */
#include "S3TestServer.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QTimer>

namespace {

QString serverScript() {
    return QStringLiteral(MURLANE_TEST_SUPPORT_DIR "/s3/s3_server.py");
}

} // namespace

S3TestServer::S3TestServer() = default;

// Closing the child's stdin is the signal to end. It gets five seconds to do so and is killed
// after that, so that no server outlives its suite.
S3TestServer::~S3TestServer() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool S3TestServer::start() {
    // Standard error is kept apart, so that warnings cannot land in front of the port line and
    // remain available for the error text.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    // Debian's interpreter: it is the one that sees python3-botocore.
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {serverScript(), QStringLiteral("--bucket"), QLatin1String(bucket),
                     QStringLiteral("--access-key"), QLatin1String(accessKeyID),
                     QStringLiteral("--secret-key"), QLatin1String(secretAccessKey)});
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    // Output can arrive in fragments, so this waits for a whole line. The wait also fails when the
    // child exits early, in which case its standard error holds the reason. The 20 seconds apply
    // to each wait, not to the whole start.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(20000)) {
            m_error = QStringLiteral("the S3 test server did not start: ") +
                      QString::fromUtf8(m_process.readAllStandardError());
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        m_error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
        return false;
    }
    // "PORT 40123" gives 40123. Text that is no number gives 0, which counts as a failed start.
    m_port = line.mid(5).toInt();
    return m_port > 0;
}

QUrl S3TestServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

// Sends one request and waits for it in a nested event loop, so other events of the calling
// thread, such as timers and sockets, are still handled meanwhile. The HTTP status is not looked
// at: whatever body comes back is parsed. After 20 seconds without a finished reply, or with a
// body that is not JSON, the document is null and callers see an empty array or object.
QJsonDocument S3TestServer::control(const QByteArray& method, const QString& path, const QByteArray& body) {
    QNetworkAccessManager manager;
    QNetworkRequest request(baseUrl().resolved(QUrl(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // With the loop as its context, the timer is dropped when the loop goes out of scope and
    // cannot fire into a dead object.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray answer = reply->isFinished() ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return QJsonDocument::fromJson(answer);
}

void S3TestServer::reset() {
    control("POST", QStringLiteral("/__control/reset"));
}

void S3TestServer::addFault(const QString& op, const QJsonObject& fault, const QString& key) {
    addFaults(op, {fault}, key);
}

// Builds one rule per fault, in list order, and posts them together. Two faults for "part" become
// two rules with the same op and key.
void S3TestServer::addFaults(const QString& op, const QList<QJsonObject>& faults, const QString& key) {
    QJsonArray rules;
    for (const QJsonObject& fault : faults)
        rules.append(QJsonObject{{"op", op}, {"key", key}, {"fault", fault}});
    control("POST", QStringLiteral("/__control/faults"), QJsonDocument(rules).toJson(QJsonDocument::Compact));
}

void S3TestServer::clearFaults() {
    control("DELETE", QStringLiteral("/__control/faults"));
}

void S3TestServer::stallPart(const QString& key, int partNumber) {
    const QJsonArray rules{QJsonObject{{"key", key}, {"partNumber", partNumber}}};
    control("POST", QStringLiteral("/__control/stalls"), QJsonDocument(rules).toJson(QJsonDocument::Compact));
}

void S3TestServer::releaseStalls() {
    control("POST", QStringLiteral("/__control/release"));
}

void S3TestServer::configure(qint64 minPartSize, int pageSize) {
    const QJsonObject config{{"minPartSize", minPartSize}, {"pageSize", pageSize}};
    control("POST", QStringLiteral("/__control/config"),
            QJsonDocument(config).toJson(QJsonDocument::Compact));
}

// A failed control request has no "removed" member and therefore reads as false too.
bool S3TestServer::removePart(const QString& uploadID, int partNumber) {
    const QJsonObject part{{"uploadId", uploadID}, {"partNumber", partNumber}};
    return control("POST", QStringLiteral("/__control/removePart"),
                   QJsonDocument(part).toJson(QJsonDocument::Compact))
        .object()
        .value(QStringLiteral("removed"))
        .toBool();
}

QJsonArray S3TestServer::requests() {
    return control("GET", QStringLiteral("/__control/requests")).array();
}

// Fetches the whole log on each call and filters it here, keeping its order.
QJsonArray S3TestServer::requests(const QString& op) {
    QJsonArray matching;
    for (const QJsonValue& entry : requests()) {
        if (entry.toObject().value(QStringLiteral("op")).toString() == op)
            matching.append(entry);
    }
    return matching;
}

QJsonObject S3TestServer::openUploads() {
    return control("GET", QStringLiteral("/__control/uploads")).object();
}

QJsonObject S3TestServer::objects() {
    return control("GET", QStringLiteral("/__control/objects")).object();
}

// Describes a remote named "testr2" purely through RCLONE_CONFIG_TESTR2_ variables, on top of the
// inherited environment so that PATH and the like remain. The endpoint contains the port, so this
// is of use only after start().
QProcessEnvironment S3TestServer::rcloneEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // rclone would otherwise try a CA bundle meant for other clients.
    env.remove(QStringLiteral("AWS_CA_BUNDLE"));
    // An empty configuration file keeps the remotes of whoever runs the tests out of it.
    env.insert(QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("RCLONE_CONFIG_TESTR2_TYPE"), QStringLiteral("s3"));
    env.insert(QStringLiteral("RCLONE_CONFIG_TESTR2_PROVIDER"), QStringLiteral("Cloudflare"));
    env.insert(QStringLiteral("RCLONE_CONFIG_TESTR2_ENDPOINT"), baseUrl().toString());
    env.insert(QStringLiteral("RCLONE_CONFIG_TESTR2_ACCESS_KEY_ID"), QLatin1String(accessKeyID));
    env.insert(QStringLiteral("RCLONE_CONFIG_TESTR2_SECRET_ACCESS_KEY"), QLatin1String(secretAccessKey));
    env.insert(QStringLiteral("RCLONE_CONFIG_TESTR2_REGION"), QStringLiteral("auto"));
    // The bucket goes in the path, since an IP address cannot take it as a subdomain.
    env.insert(QStringLiteral("RCLONE_CONFIG_TESTR2_FORCE_PATH_STYLE"), QStringLiteral("true"));
    return env;
}

// A single try with no retries lets an injected fault show up as a failure instead of being
// smoothed over.
bool S3TestServer::writeWithRclone(const QString& key, const QByteArray& bytes) {
    QProcess rclone;
    rclone.setProcessEnvironment(rcloneEnvironment());
    rclone.start(QStringLiteral("rclone"),
                 {QStringLiteral("rcat"), QStringLiteral("--low-level-retries=1"),
                  QStringLiteral("--retries=1"),
                  QStringLiteral("testr2:") + QLatin1String(bucket) + QLatin1Char('/') + key});
    if (!rclone.waitForStarted(30000))
        return false;
    rclone.write(bytes);
    // rcat reads its input to the end, so without this it would wait for more until the timeout.
    rclone.closeWriteChannel();
    // The exit code means something only after a normal exit, hence the order of the tests.
    return rclone.waitForFinished(60000) && rclone.exitStatus() == QProcess::NormalExit &&
           rclone.exitCode() == 0;
}

QByteArray S3TestServer::readWithRclone(const QString& key, bool* ok) {
    QProcess rclone;
    rclone.setProcessEnvironment(rcloneEnvironment());
    rclone.start(QStringLiteral("rclone"),
                 {QStringLiteral("cat"), QStringLiteral("--low-level-retries=1"),
                  QStringLiteral("--retries=1"),
                  QStringLiteral("testr2:") + QLatin1String(bucket) + QLatin1Char('/') + key});
    // Also false when rclone could not be started, so no separate wait for the start is needed.
    const bool finished = rclone.waitForFinished(60000);
    const QByteArray bytes = rclone.readAllStandardOutput();
    // An empty object and a failed read both give empty bytes; only this flag tells them apart.
    // After a failure the bytes may be just a part of the object.
    if (ok)
        *ok = finished && rclone.exitStatus() == QProcess::NormalExit && rclone.exitCode() == 0;
    return bytes;
}
