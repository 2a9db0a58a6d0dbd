/*
 * Signs the user in and out of the cloud account and publishes the outcome through change signals.
 * Sign-in goes from the browser page to a callback code, from the code to a session, and then
 * stores token, address and storage mode in the shared settings. Sign-out rewrites or removes the
 * local meeting files, clears the token and address, and revokes the old session afterwards. The
 * coroutines can outlive the object, so they check a QPointer after waiting and before touching
 * members again.
 */
#include "cloud/managed/ManagedAccount.h"

#include "cloud/StorageSettings.h"
#include "cloud/library/LocalMeetingsStore.h"
#include "cloud/library/MeetingFileCoder.h"
#include "cloud/managed/ManagedCallbackQuery.h"
#include "cloud/managed/ManagedCloudEndpoints.h"
#include "cloud/managed/WebAuthenticator.h"
#include "core/BearerRequest.h"
#include "core/HttpClient.h"
#include "core/RegularFile.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "core/UserReadableError.h"
#include "model/HttpReplyCheck.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <chrono>

using namespace std::chrono_literals;

namespace murlane {

namespace {

// The constructor reads the address under this key, sign-in writes it and sign-out removes it,
// which is how the signed-in address survives a restart.
const QString managedEmailKey = QStringLiteral("ManagedEmail");
const QString signInHost = QStringLiteral("auth");

// More than display text: localRecoveryRecord compares against localTitle to decide whether
// missing paths are dropped, so the two titles must stay different.
const QString recoveryTitle = QStringLiteral("Recovery recording");
const QString localTitle = QStringLiteral("Local recording");

QString revocationFailedMessage() {
    return QStringLiteral("Signed out on this computer. The old cloud session will expire automatically.");
}

// False for an unset or empty path and for a directory; a symbolic link counts when it leads to a
// regular file.
bool fileExists(const std::optional<QString>& path) {
    return path && !path->isEmpty() && QFileInfo(*path).isFile();
}

} // namespace

ManagedAccount::ManagedAccount(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration)) {
    Q_ASSERT(m_configuration.settings && m_configuration.http && m_configuration.webAuthenticator);
    if (!m_configuration.clock)
        m_configuration.clock = systemClock();
    // Set directly, without emailChanged, since nothing can be connected to the object yet. The
    // token is not looked at here.
    m_email = m_configuration.settings->defaults().stringValue(managedEmailKey);
}

ManagedAccount::~ManagedAccount() = default;

// Like the two setters below, it signals real changes alone, and after the member is updated, so a
// slot that reads the getter sees the new value.
void ManagedAccount::setEmail(const std::optional<QString>& email) {
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT emailChanged();
}

void ManagedAccount::setSigningIn(bool value) {
    if (m_isSigningIn == value)
        return;
    m_isSigningIn = value;
    Q_EMIT isSigningInChanged();
}

void ManagedAccount::setStatusMessage(const std::optional<QString>& message) {
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged();
}

QCoro::Task<> ManagedAccount::signInWithGoogle() {
    // A second call during a running sign-in returns at once and leaves the status and the first
    // attempt untouched.
    if (m_isSigningIn)
        co_return;
    setSigningIn(true);
    setStatusMessage(std::nullopt);
    // The browser may take minutes; the manager may be gone when it answers.
    QPointer<ManagedAccount> self(this);
    // The handler below just stores the exception. Its text is published after the try block, once
    // self is known to be alive.
    std::exception_ptr failure;
    try {
        const QUrl base = m_configuration.settings->managedBaseURL();
        const QString& scheme = m_configuration.callbackScheme;
        // A value of this attempt alone: a service that echoes it lets the
        // callback prove it answers this sign-in.
        const QString state = WebAuthenticator::makeState();
        QUrl page = ManagedCloudEndpoints::appendingPath(base, QStringLiteral("v1/auth/google/start"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("redirect_uri"), scheme + QStringLiteral("://") + signInHost);
        query.addQueryItem(QStringLiteral("state"), state);
        // setQuery replaces the whole query, so both items are gathered first and set together.
        page.setQuery(query);
        if (!page.isValid())
            throw MurlaneError::invalidConfiguration(QStringLiteral("Invalid sign-in URL."));

        WebAuthenticator::Flow flow{scheme,
                                    signInHost,
                                    state,
                                    QStringLiteral("Could not start Google sign-in."),
                                    QStringLiteral("Google sign-in was cancelled."),
                                    QStringLiteral("Google sign-in timed out. Try again.")};
        const QUrl callback = co_await m_configuration.webAuthenticator->authenticate(page, flow);
        if (!self)
            co_return;

        const std::optional<QString> code = firstQueryValue(callback, QStringLiteral("code"));
        if (!code)
            throw MurlaneError::invalidResponse(
                QStringLiteral("Google sign-in returned no authorization code."));

        const Session session = co_await exchangeSignInCode(*code, base);
        if (!self)
            co_return;

        StorageSettings& settings = *m_configuration.settings;
        settings.setManagedSessionToken(session.token);
        // A keyring that refused the token would leave "Signed in" on screen
        // with nothing to sign requests with.
        if (settings.managedSessionToken() != session.token) {
            const QString why = settings.secrets().availabilityMessage();
            throw MurlaneError::invalidConfiguration(
                why.isEmpty()
                    ? QStringLiteral("The Murlane Cloud session could not be stored in the keyring.")
                    : why);
        }
        setEmail(session.email);
        settings.defaults().setString(managedEmailKey, session.email);
        settings.setMode(StorageMode::managed);
        setStatusMessage(QStringLiteral("Signed in as ") + session.email);
        // Awaited while isSigningIn is still true, so another sign-in cannot start during it. An
        // exception from it lands in the handler below like any earlier failure.
        if (m_configuration.signedIn)
            co_await m_configuration.signedIn();
        if (!self)
            co_return;
        setSigningIn(false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    setStatusMessage(userReadableText(failure));
    setSigningIn(false);
}

// Both parameters are taken by value: the coroutine's frame then owns them across the suspension,
// whatever happens to the caller's variables.
QCoro::Task<ManagedAccount::Session> ManagedAccount::exchangeSignInCode(QString code, QUrl baseURL) {
    HttpRequest request;
    request.method = "POST";
    request.url = ManagedCloudEndpoints::appendingPath(baseURL, QStringLiteral("v1/auth/exchange"));
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("code"), code}}).toJson(QJsonDocument::Compact);
    request.idleTimeout = 60s;
    const HttpResponse response = co_await m_configuration.http->send(std::move(request));
    validateHTTPResponse(response, response.body);

    const QJsonDocument document = json::documentFromBytes(response.body);
    const QString unreadable = QStringLiteral("The sign-in server returned an unreadable session.");
    if (!document.isObject())
        throw MurlaneError::invalidResponse(unreadable);
    const QJsonObject object = document.object();
    const QJsonValue token = object.value(QStringLiteral("token"));
    const QJsonValue email = object.value(QStringLiteral("email"));
    // A missing key yields an undefined value, which is no string either, so a reply with a token
    // and no email is refused as a whole and no half-filled session gets out.
    if (!token.isString() || !email.isString())
        throw MurlaneError::invalidResponse(unreadable);
    co_return Session{token.toString(), email.toString()};
}

// The order matters: the token is copied before it is cleared, because the revocation still needs
// it to authorize its request. The zero timer fires once control is back in the event loop, and
// not at all if this object is destroyed first.
void ManagedAccount::signOut() {
    StorageSettings& settings = *m_configuration.settings;
    const QString token = settings.managedSessionToken();
    // The revocation runs after sign-out has finished, so its failure is the
    // last word on the status line.
    if (!token.isEmpty())
        QTimer::singleShot(0, this, [this, token] { revokeSession(token); });

    const bool preserved = preserveLocalRecoveryRecords();
    settings.setManagedSessionToken(QString());
    setEmail(std::nullopt);
    settings.defaults().remove(managedEmailKey);
    if (m_configuration.signedOut)
        m_configuration.signedOut();
    setStatusMessage(preserved
                         ? QStringLiteral("Signed out")
                         : QStringLiteral("Signed out. Some local recovery links could not be preserved. "
                                          "Your recording files were not deleted."));
}

// The token comes by value since the stored one is already cleared by the time this runs. Sign-out
// on this computer does not depend on the reply: success changes nothing, and a failure just
// replaces the status text.
QCoro::Task<> ManagedAccount::revokeSession(QString token) {
    QPointer<ManagedAccount> self(this);
    bool failed = false;
    try {
        const QUrl base = m_configuration.settings->managedBaseURL();
        const HttpResponse response = co_await m_configuration.http->send(bearerRequest(
            "DELETE", ManagedCloudEndpoints::appendingPath(base, QStringLiteral("v1/auth/session")), token,
            15s));
        validateHTTPResponse(response, response.body);
    } catch (...) {
        failed = true;
    }
    if (failed && self)
        setStatusMessage(revocationFailedMessage());
}

bool ManagedAccount::preserveLocalRecoveryRecords() {
    const QDir folder(m_configuration.meetingsFolder);
    bool result = true;
    // The list is complete before the loop starts, so removing and replacing files inside it does
    // not disturb the iteration.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // The files the store reads, and only those: a FIFO is never opened,
        // and a file not named by its own id is none of the store's.
        if (!LocalMeetingsStore::idFromFileName(entry.fileName()))
            continue;
        const RegularFile::Contents contents =
            RegularFile::read(entry.filePath(), LocalMeetingsStore::maxMeetingFileBytes);
        if (contents.status != RegularFile::Status::read)
            continue;
        const QByteArray& bytes = contents.bytes;

        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            continue;
        const QJsonObject object = document.object();

        std::optional<MeetingRecord> record;
        try {
            record = MeetingRecord::fromJson(object);
        } catch (const JsonDecodeError&) {
        }
        // Three outcomes for a file that decodes as a record: an own-R2 one is not touched, one
        // with nothing to recover is deleted, and the rest are written back. A fully saved managed
        // meeting without local files, failed webhook or scheduled deletion is deleted.
        if (record) {
            if (record->storageMode == StorageMode::ownR2)
                continue;
            const std::optional<MeetingRecord> recovery = localRecoveryRecord(*record);
            if (!recovery) {
                if (!QFile::remove(entry.filePath())) {
                    result = false;
                }
                continue;
            }
            // Replaced, never written through a link.
            const bool written = !RegularFile::replace(entry.filePath(), MeetingFileCoder::encode(*recovery));
            // The old file does not stay behind when its replacement fails. The recordings it
            // points to are not touched, and the false result makes signOut show its longer
            // message.
            if (!written) {
                QFile::remove(entry.filePath());
                result = false;
            }
            continue;
        }

        // A file of the older payload-only form belongs to the storage mode
        // of the moment it is read in (the meetings store reads it so): in
        // the user's own bucket it is an own-R2 meeting, which signing out
        // of Murlane Cloud must leave alone like any other own-R2 file.
        if (m_configuration.settings->mode() == StorageMode::ownR2)
            continue;
        bool isPayload = false;
        try {
            // The decoded payload is thrown away; decoding is just the test of the file's form. A
            // JSON object that is neither record nor payload stays where it is.
            MeetingPayload::fromJson(object);
            isPayload = true;
        } catch (const JsonDecodeError&) {
        }
        if (isPayload && !QFile::remove(entry.filePath()))
            result = false;
    }
    return result;
}

std::optional<MeetingRecord> ManagedAccount::localRecoveryRecord(const MeetingRecord& record) const {
    if (record.storageMode != StorageMode::managed)
        return record;

    const bool localFileExists = fileExists(record.localScreenPath) || fileExists(record.localAudioPath);
    const bool deletionScheduled = record.screenDeletionScheduledAt || record.audioDeletionScheduledAt;
    const bool webhookFailed = record.webhookDeliveryStatus == WebhookDeliveryStatus::failed;

    QString title;
    // Unfinished work is tested before local files, so it wins: a saved meeting with its audio
    // still on disk and a failed webhook becomes a recovery recording, not a local one. Unfinished
    // work also keeps a record when no local file exists.
    if (record.saveStatus != MeetingSaveStatus::saved || webhookFailed || deletionScheduled)
        title = recoveryTitle;
    else if (localFileExists)
        title = localTitle;
    else
        return std::nullopt;

    // Starts from a full copy, so the id, times, paths, save state, preferences and deletion
    // schedules carry over. What was said or titled in the meeting is then cleared field by field;
    // a new content field in MeetingRecord would have to be cleared here too.
    MeetingRecord recovery = record;
    recovery.callApp.reset();
    recovery.callTitle.reset();
    recovery.transcript.reset();
    recovery.transcriptInFile.reset();
    recovery.notesInFile.reset();
    MeetingInsights insights;
    insights.title = title;
    insights.summary = QString();
    insights.aiNotes = QString();
    insights.participants = {};
    insights.actionItems = {};
    insights.decisions = {};
    recovery.insights = insights;
    // A local recording keeps just the paths that lead to a file, and at least one does or the
    // title would differ. A recovery recording keeps both paths even if a file is missing.
    if (title == localTitle) {
        if (!fileExists(recovery.localScreenPath))
            recovery.localScreenPath.reset();
        if (!fileExists(recovery.localAudioPath))
            recovery.localAudioPath.reset();
    }
    // The original error texts are not carried over. Each is cleared and, where the failure still
    // stands, replaced by a fixed sentence that tells the user to sign in again.
    recovery.errorMessage.reset();
    if (record.saveStatus == MeetingSaveStatus::failed)
        recovery.errorMessage = QStringLiteral(
            "A private local recovery recording is waiting. Sign in again to retry this save.");
    recovery.webhookErrorMessage.reset();
    if (webhookFailed)
        recovery.webhookErrorMessage =
            QStringLiteral("Webhook delivery needs to be retried after signing in again.");
    recovery.updatedAt = m_configuration.clock();
    return recovery;
}

} // namespace murlane
