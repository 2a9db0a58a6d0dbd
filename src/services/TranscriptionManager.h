#pragma once

#include "core/HttpClient.h"
#include "model/MeetingInsights.h"
#include "services/AssemblyAIService.h"
#include "services/DisplaySegment.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace murlane {

class SecretStore;
class UserDefaults;

// The transcript and meeting memory of the call being saved, announced to the
// windows' objects by its signals, plus the two API keys. One for the whole
// run, on the GUI thread.
class TranscriptionManager : public QObject {
    Q_OBJECT

public:
    static constexpr const char* assemblyAIVerifiedKey = "AssemblyAIKeyVerified";
    static constexpr const char* openAIVerifiedKey = "OpenAIKeyVerified";

    // The API keys are read from secrets, under SecretAccount::assemblyAIKey and
    // SecretAccount::openAIKey.
    TranscriptionManager(HttpClient* session, UserDefaults& defaults, SecretStore& secrets,
                         QObject* parent = nullptr);

    // Where the clients send; the real services unless a test points them elsewhere.
    void setAssemblyAIBaseURL(const QUrl& url) { m_assemblyAIBaseURL = url; }
    void setOpenAIBaseURL(const QUrl& url) { m_openAIBaseURL = url; }
    // The polling's clock and wait; by default the wall clock and a cancellable timer.
    void setClock(WallClock now) { m_clock = std::move(now); }
    void setSleeper(Sleeper sleeper) { m_sleeper = std::move(sleeper); }

    bool isTranscribing() const { return m_isTranscribing; }
    bool isAnalyzing() const { return m_isAnalyzing; }
    void setAnalyzing(bool analyzing);
    QString partialText() const { return m_partialText; }
    QList<DisplaySegment> committedSegments() const { return m_committedSegments; }
    MeetingInsights insights() const { return m_insights; }
    void setInsights(const MeetingInsights& insights);
    std::optional<QString> error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }

    // "[speaker] text" per segment, joined by line feeds.
    QString transcriptText() const;

    void reset();
    QCoro::Task<void> transcribeRemote(QUrl remoteURL);
    QCoro::Task<void> transcribeFile(QUrl fileURL);
    // Ends the transcription in flight; its remote job is still deleted.
    void cancelTranscription();
    // Meeting memory of the transcript as it stands; the default insights,
    // asking nobody, when it is empty.
    QCoro::Task<MeetingInsights> generateInsights(std::optional<QString> suggestedTitle);
    // Meeting memory of a given transcript, sent as it is (an empty one too:
    // the caller decides). Without an OpenAI key it throws before anything
    // is published; otherwise it publishes isAnalyzing, then the result as
    // insights or the failure's text as error, and throws the failure on.
    QCoro::Task<MeetingInsights> generateMeetingMemory(QString transcript,
                                                       std::optional<QString> suggestedTitle);
    // Writes "<baseName>_transcript.txt" in `folder`; nothing when there is no transcript.
    void saveTranscript(const QString& folder, const QString& baseName) const;

    bool hasAssemblyAIKey() const;
    bool hasOpenAIKey() const;
    void setAssemblyAIKey(const QString& key);
    void setOpenAIKey(const QString& key);
    // The key checks of the onboarding and settings windows, against the same
    // services (and base URLs) the recordings use. Throw on a rejected key or
    // a failed check.
    QCoro::Task<void> verifyAssemblyAIKey(QString key) const;
    QCoro::Task<void> verifyOpenAIKey(QString key) const;

    static MeetingInsights defaultInsights();

Q_SIGNALS:
    void isTranscribingChanged();
    void isAnalyzingChanged();
    void partialTextChanged();
    void committedSegmentsChanged();
    void insightsChanged();
    void errorChanged();
    void keysChanged();

private:
    QCoro::Task<void> transcribe(QUrl url, bool isFile);
    void setTranscribing(bool transcribing);
    void setError(const std::optional<QString>& error);
    void setPartialText(const QString& text);
    void setCommittedSegments(const QList<DisplaySegment>& segments);
    void storeKey(const QString& key, const QString& account, const char* verifiedFlag);

    HttpClient* m_session;
    UserDefaults& m_defaults;
    SecretStore& m_secrets;
    QUrl m_assemblyAIBaseURL;
    QUrl m_openAIBaseURL;
    WallClock m_clock = systemClock();
    Sleeper m_sleeper = realSleeper();
    CancellationToken m_cancellation;

    bool m_isTranscribing = false;
    bool m_isAnalyzing = false;
    QString m_partialText;
    QList<DisplaySegment> m_committedSegments;
    MeetingInsights m_insights;
    std::optional<QString> m_error;
};

} // namespace murlane
