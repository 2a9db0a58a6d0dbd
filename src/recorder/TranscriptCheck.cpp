#include "recorder/TranscriptCheck.h"

#include "core/HttpClient.h"
#include "core/UserReadableError.h"
#include "model/MurlaneError.h"
#include "services/AssemblyAIService.h"

namespace murlane {

namespace {

MurlaneError noSpeech() {
    return MurlaneError::noSpeechDetected(QStringLiteral(
        "AssemblyAI processed the recording but did not detect any spoken words — the API key and connection "
        "are fine. Murlane kept the recording needed for retry in case the call did contain speech; check "
        "the "
        "selected microphone before the next call."));
}

bool isNoSpeech(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MurlaneError& murlaneError) {
        return murlaneError.kind() == MurlaneError::Kind::noSpeechDetected;
    } catch (...) {
    }
    return false;
}

// What the user can do about a failed transcription, after its reason. Only
// a failure to reach the service is about the connection; a busy service
// needs time; anything else (a refused or unusable recording, a model the
// account does not get) needs neither, and sending someone to check a working
// connection only makes them retry in vain.
QString retryHint(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError&) {
        return QStringLiteral("Check your internet connection, then retry this meeting.");
    } catch (const MurlaneError& murlaneError) {
        const int status = murlaneError.status();
        if (murlaneError.kind() == MurlaneError::Kind::timedOut ||
            (murlaneError.kind() == MurlaneError::Kind::requestFailed &&
             (status == 408 || status == 429 || status >= 500)))
            return QStringLiteral("AssemblyAI may be busy; retry this meeting in a few minutes.");
    } catch (...) {
    }
    return QStringLiteral("Retry this meeting; if the same error comes back, check your AssemblyAI account.");
}

} // namespace

QString validatedTranscript(const QString& transcript, bool required, std::exception_ptr error) {
    if (!required)
        return transcript;
    if (error) {
        if (isNoSpeech(error))
            throw noSpeech();
        if (isAssemblyAIKeyRejection(error))
            throw MurlaneError::invalidConfiguration(QStringLiteral(
                "AssemblyAI rejected the API key, so this recording was not transcribed. Murlane kept the "
                "recording needed for retry. Fix the AssemblyAI API key in Settings, then retry this "
                "meeting."));
        QString reason = userReadableText(error).trimmed();
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        throw MurlaneError::recordingFailed(
            QStringLiteral("The requested transcript could not be created: ") + reason +
            QStringLiteral(". Murlane kept the recording needed for retry. ") + retryHint(error));
    }
    if (transcript.trimmed().isEmpty())
        throw noSpeech();
    return transcript;
}

} // namespace murlane
