#pragma once

#include "core/Clock.h"
#include "core/HttpClient.h"
#include "core/Sleeper.h"
#include "services/AssemblyAIRequestBuilder.h"
#include "services/AssemblyAITranscriptResponse.h"
#include "services/DisplaySegment.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>

namespace murlane {

// Turns one finished recording into speaker-labelled transcript lines through
// AssemblyAI: optional upload, submission, polling, conversion and deletion of the
// remote job. A value built for one operation; keep it alive while awaiting it.
//
// Failures are MurlaneError with the text the user reads; transport errors and
// cancellation (TransportError) pass through unchanged.
struct AssemblyAIService {
    QString apiKey;
    HttpClient* session = nullptr;
    AssemblyAIRequestBuilder requestBuilder;
    double pollInterval = 3;   // seconds
    double pollTimeout = 1800; // seconds
    bool performsRemoteCleanup = true;
    Sleeper sleeper = realSleeper();
    WallClock now = systemClock();
    // Cancels the operation: checked before the upload or submission and at every
    // poll, handed to the sleeper, and aborts the request in flight. A cancelled
    // operation throws TransportError::cancelled().
    CancellationToken cancellation;

    QCoro::Task<QList<DisplaySegment>> transcribeFile(QUrl fileURL) const;
    QCoro::Task<QList<DisplaySegment>> transcribeRemote(QUrl remoteURL) const;
    QCoro::Task<void> verifyAPIKey() const;

    // Reply check with AssemblyAI's error shapes: {"error": "..."} or {"error": {"message": "..."}}.
    static void validate(const HttpResponse& response);
    static AssemblyAITranscriptResponse decodeTranscriptResponse(const QByteArray& body,
                                                                 const QString& context);
    // The transcript lines of a completed job, with the whole-text fallback.
    static QList<DisplaySegment> segments(const AssemblyAITranscriptResponse& response);

private:
    void requireAPIKey() const;
    void throwIfCancelled() const;
    QCoro::Task<QList<DisplaySegment>> submitAndPoll(QString audioURL) const;
    QCoro::Task<AssemblyAITranscriptResponse> pollTranscript(QString id) const;
    QCoro::Task<void> sleepBeforeNextPoll(QDateTime deadline) const;
    QCoro::Task<void> deleteTranscript(QString id) const;
};

// True only for MurlaneError requestFailed with status 401 or 403.
bool isAssemblyAIKeyRejection(const std::exception& error);
bool isAssemblyAIKeyRejection(const std::exception_ptr& error);

} // namespace murlane
