/*
 * Runs transcription and note generation and publishes their progress through properties with
 * change signals. A transcription replaces the committed segments, transcriptText() joins them
 * into the text that note generation and saving use, and finished notes land in m_insights. A
 * failed run takes two ways out: its text goes into the error state, and the exception itself goes
 * on to the awaiting caller. Keys are read from the secret store when needed, and a flag in the
 * settings records whether each was verified.
 */
#include "services/TranscriptionManager.h"

#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "core/UserReadableError.h"
#include "model/FileSystemError.h"
#include "model/MurlaneError.h"
#include "services/MeetingInsightsClient.h"
#include "services/OpenAIRequestBuilder.h"

#include <QDir>
#include <QSaveFile>

namespace murlane {

TranscriptionManager::TranscriptionManager(HttpClient* session, UserDefaults& defaults, SecretStore& secrets,
                                           QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_defaults(defaults)
    , m_secrets(secrets)
    , m_assemblyAIBaseURL(AssemblyAIRequestBuilder::defaultBaseURL())
    , m_openAIBaseURL(OpenAIRequestBuilder::defaultBaseURL())
    , m_insights(defaultInsights()) {}

MeetingInsights TranscriptionManager::defaultInsights() {
    MeetingInsights insights;
    insights.title = QStringLiteral("Untitled call");
    return insights;
}

// Signals only on a real change. The value is stored before the signal, so a slot that reads it
// back gets the new one.
void TranscriptionManager::setTranscribing(bool transcribing) {
    if (m_isTranscribing == transcribing)
        return;
    m_isTranscribing = transcribing;
    Q_EMIT isTranscribingChanged();
}

void TranscriptionManager::setAnalyzing(bool analyzing) {
    if (m_isAnalyzing == analyzing)
        return;
    m_isAnalyzing = analyzing;
    Q_EMIT isAnalyzingChanged();
}

// Signals on each call, even when the notes are equal to the old ones.
void TranscriptionManager::setInsights(const MeetingInsights& insights) {
    m_insights = insights;
    Q_EMIT insightsChanged();
}

// The optionals are compared as such, so no error and an empty error text count as different
// states.
void TranscriptionManager::setError(const std::optional<QString>& error) {
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void TranscriptionManager::setPartialText(const QString& text) {
    if (m_partialText == text)
        return;
    m_partialText = text;
    Q_EMIT partialTextChanged();
}

// Signals without comparing, so clearing an already empty list is announced too.
void TranscriptionManager::setCommittedSegments(const QList<DisplaySegment>& segments) {
    m_committedSegments = segments;
    Q_EMIT committedSegmentsChanged();
}

// Segments "Hi" by "Speaker A" and "Yes" by "Speaker B" give the lines "[Speaker A] Hi" and
// "[Speaker B] Yes", with no break after the last. Without segments the text is empty, which
// generateInsights() takes as nothing to analyse.
QString TranscriptionManager::transcriptText() const {
    QStringList lines;
    lines.reserve(m_committedSegments.size());
    for (const DisplaySegment& segment : m_committedSegments)
        lines.append(QLatin1Char('[') + segment.speakerLabel + QStringLiteral("] ") + segment.text);
    return lines.join(QLatin1Char('\n'));
}

// Touches only the results and the error. The running flags stay, and a transcription in flight is
// not cancelled, so it can still fill in its segments afterwards.
void TranscriptionManager::reset() {
    setPartialText(QString());
    setCommittedSegments({});
    setError(std::nullopt);
    setInsights(defaultInsights());
}

// Passes on the task of transcribe() without awaiting it. The URL is taken by value there, so it
// lives in that coroutine's frame across the waits.
QCoro::Task<void> TranscriptionManager::transcribeRemote(QUrl remoteURL) {
    return transcribe(std::move(remoteURL), false);
}

QCoro::Task<void> TranscriptionManager::transcribeFile(QUrl fileURL) {
    return transcribe(std::move(fileURL), true);
}

void TranscriptionManager::cancelTranscription() {
    m_cancellation.cancel();
}

QCoro::Task<void> TranscriptionManager::transcribe(QUrl url, bool isFile) {
    // Thrown before any state changes, so a missing key reaches the caller alone and leaves the
    // flag and the error as they were.
    if (!hasAssemblyAIKey())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Add your AssemblyAI API key before recording."));
    setTranscribing(true);
    setError(std::nullopt);

    // Each run starts with a new token, and cancelTranscription() acts on the current one, so a
    // cancel meant for an earlier run does not carry over. It must be replaced before the service
    // receives it.
    m_cancellation = CancellationToken();
    AssemblyAIService service;
    service.apiKey = m_secrets.read(SecretAccount::assemblyAIKey);
    service.session = m_session;
    service.requestBuilder.baseURL = m_assemblyAIBaseURL;
    service.pollInterval = 3;
    service.pollTimeout = 1800;
    service.performsRemoteCleanup = true;
    service.cancellation = m_cancellation;
    service.sleeper = m_sleeper;
    service.now = m_clock;

    QList<DisplaySegment> segments;
    // The exception is carried out of the handler, so the state can be settled first and the
    // original then rethrown with its type intact.
    std::exception_ptr failure;
    try {
        if (isFile)
            segments = co_await service.transcribeFile(url);
        else
            segments = co_await service.transcribeRemote(url);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Set before the flag drops, so a slot that reacts to the end of the run already finds the
        // error. The earlier segments are kept.
        setError(userReadableText(failure));
        setTranscribing(false);
        std::rethrow_exception(failure);
    }
    // The segments are in place before the flag drops, so whoever waits for the end of the run
    // reads the finished transcript.
    setCommittedSegments(segments);
    setPartialText(QString());
    setTranscribing(false);
}

// An empty transcript returns the default notes without a request, without needing a key and
// without changing m_insights.
QCoro::Task<MeetingInsights> TranscriptionManager::generateInsights(std::optional<QString> suggestedTitle) {
    const QString transcript = transcriptText();
    if (transcript.isEmpty())
        co_return defaultInsights();
    co_return co_await generateMeetingMemory(transcript, std::move(suggestedTitle));
}

QCoro::Task<MeetingInsights>
TranscriptionManager::generateMeetingMemory(QString transcript, std::optional<QString> suggestedTitle) {
    if (!hasOpenAIKey())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Add your OpenAI API key to generate meeting memory."));
    setAnalyzing(true);
    // The client is a local of this coroutine, so it stays alive in the frame while the request is
    // pending.
    const MeetingInsightsClient client(m_session, m_openAIBaseURL);
    MeetingInsights result;
    std::exception_ptr failure;
    try {
        result = co_await client.generateMeetingInsights(transcript, suggestedTitle,
                                                         m_secrets.read(SecretAccount::openAIKey));
    } catch (...) {
        failure = std::current_exception();
    }
    // On failure the notes of an earlier run stay, as setInsights() is reached only after a
    // success.
    if (failure) {
        setError(userReadableText(failure));
        setAnalyzing(false);
        std::rethrow_exception(failure);
    }
    setInsights(result);
    setAnalyzing(false);
    co_return result;
}

void TranscriptionManager::saveTranscript(const QString& folder, const QString& baseName) const {
    // Without segments no file is written, and that is not an error.
    if (m_committedSegments.isEmpty())
        return;
    const QString path = QDir(folder).filePath(baseName + QStringLiteral("_transcript.txt"));
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed save
    // leaves an existing transcript as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("Could not save the transcript: ") + file.errorString());
    const QByteArray bytes = transcriptText().toUtf8();
    // A short write ends the test before commit() runs, and the unfinished file is then discarded.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(QStringLiteral("Could not save the transcript: ") + file.errorString());
}

// A stored key made only of blanks counts as missing.
bool TranscriptionManager::hasAssemblyAIKey() const {
    return !m_secrets.read(SecretAccount::assemblyAIKey).trimmed().isEmpty();
}

bool TranscriptionManager::hasOpenAIKey() const {
    return !m_secrets.read(SecretAccount::openAIKey).trimmed().isEmpty();
}

// The old key has to be read before the write. Both are compared trimmed, so entering " abc " over
// "abc" keeps the verified flag, while a different or emptied key clears it. The signal is sent in
// either case.
void TranscriptionManager::storeKey(const QString& key, const QString& account, const char* verifiedFlag) {
    const QString newKey = key.trimmed();
    const QString oldKey = m_secrets.read(account).trimmed();
    m_secrets.write(newKey, account);
    if (newKey != oldKey)
        m_defaults.setBool(QString::fromLatin1(verifiedFlag), false);
    Q_EMIT keysChanged();
}

void TranscriptionManager::setAssemblyAIKey(const QString& key) {
    storeKey(key, SecretAccount::assemblyAIKey, assemblyAIVerifiedKey);
}

void TranscriptionManager::setOpenAIKey(const QString& key) {
    storeKey(key, SecretAccount::openAIKey, openAIVerifiedKey);
}

// Tests the key passed in, not the stored one, so a key can be tried before it is saved. Neither
// this nor the OpenAI check sets the verified flag or the error state.
QCoro::Task<void> TranscriptionManager::verifyAssemblyAIKey(QString key) const {
    AssemblyAIService service;
    service.apiKey = std::move(key);
    service.session = m_session;
    service.requestBuilder.baseURL = m_assemblyAIBaseURL;
    co_await service.verifyAPIKey();
}

QCoro::Task<void> TranscriptionManager::verifyOpenAIKey(QString key) const {
    const MeetingInsightsClient client(m_session, m_openAIBaseURL);
    co_await client.verifyOpenAIKey(std::move(key));
}

} // namespace murlane
