#pragma once

#include "core/UserReadableError.h"

#include <QString>

namespace murlane {

// The program's own error. Every case carries the text the user reads;
// what() is that text (for requestFailed, with the status in front).
class MurlaneError : public UserReadableError {
public:
    enum class Kind {
        invalidConfiguration,
        invalidResponse,
        requestFailed,
        recordingFailed,
        timedOut,
        noSpeechDetected
    };

    static MurlaneError invalidConfiguration(const QString& message) {
        return {Kind::invalidConfiguration, 0, message};
    }
    static MurlaneError invalidResponse(const QString& message) {
        return {Kind::invalidResponse, 0, message};
    }
    static MurlaneError requestFailed(int status, const QString& message) {
        return {Kind::requestFailed, status, message};
    }
    static MurlaneError recordingFailed(const QString& message) {
        return {Kind::recordingFailed, 0, message};
    }
    static MurlaneError timedOut(const QString& message) { return {Kind::timedOut, 0, message}; }
    static MurlaneError noSpeechDetected(const QString& message) {
        return {Kind::noSpeechDetected, 0, message};
    }

    Kind kind() const { return m_kind; }
    // The HTTP status of requestFailed; 0 for every other case.
    int status() const { return m_status; }
    // The message the case carries, without the requestFailed prefix.
    const QString& message() const { return m_message; }
    // The text shown to the user.
    const QString& errorDescription() const { return userText(); }

    bool operator==(const MurlaneError& other) const {
        return m_kind == other.m_kind && m_status == other.m_status && m_message == other.m_message;
    }

private:
    MurlaneError(Kind kind, int status, QString message);

    Kind m_kind;
    int m_status;
    QString m_message;
};

} // namespace murlane
