#pragma once

#include "core/UserReadableError.h"

#include "model/MeetingMediaKind.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <exception>

namespace murlane {

// The error of a streaming session; its text is what the user reads.
class MediaStreamingError : public UserReadableError {
public:
    enum class Case {
        mediaWasNotSelected,
        duplicateSequence,
        sequenceTooFarAhead,
        sequenceGap,
        backpressure,
        invalidState,
        emptyStream,
        transport,
        noMediaSelected,
    };

    static MediaStreamingError mediaWasNotSelected(MeetingMediaKind kind);
    static MediaStreamingError duplicateSequence(MeetingMediaKind kind, qint64 sequence);
    static MediaStreamingError sequenceTooFarAhead(MeetingMediaKind kind, qint64 expected, qint64 received,
                                                   qint64 window);
    static MediaStreamingError sequenceGap(MeetingMediaKind kind, qint64 expected, qint64 nextReceived);
    static MediaStreamingError backpressure(qint64 limit, qint64 pending, qint64 attempted);
    static MediaStreamingError invalidState(const QString& message);
    static MediaStreamingError emptyStream(MeetingMediaKind kind);
    static MediaStreamingError transport(const QString& message);
    static MediaStreamingError noMediaSelected();

    // Any error a session passes on: a MediaStreamingError unchanged, anything
    // else as transport with the other error's text.
    static MediaStreamingError from(std::exception_ptr error);

    Case errorCase() const { return m_case; }
    const QString& message() const { return userText(); }

    // Case and payload; the payload's numbers and kind are part of the message
    // except for backpressure's byte counts, which are compared as numbers.
    bool operator==(const MediaStreamingError& other) const {
        return m_case == other.m_case && m_numbers == other.m_numbers && message() == other.message();
    }

    // The label of a kind as messages use it: "screen recording", "voice recording".
    static QString lowerCaseLabel(MeetingMediaKind kind);
    // "Screen recording" / "Voice recording".
    static QString label(MeetingMediaKind kind);
    // "video/mp4" / "audio/mp4".
    static QString contentType(MeetingMediaKind kind);

private:
    MediaStreamingError(Case errorCase, QString message, std::array<qint64, 3> numbers = {});

    Case m_case;
    std::array<qint64, 3> m_numbers;
};

// The conversion every session operation applies to an error from the backend or the journal.
inline MediaStreamingError streamingError(std::exception_ptr error) {
    return MediaStreamingError::from(std::move(error));
}

} // namespace murlane
