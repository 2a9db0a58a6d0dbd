/*
 * Defines an error that pairs a kind, for code to branch on, with the text shown to the user.
 * Errors are built through the three named factories, since the constructor is private; the text
 * is handed to the base class and read back through userText(). The string constants are plain
 * literals that a caller turns into a QString and passes to the factory for the phase it is in,
 * setup or encoding.
 */
#pragma once

#include "core/UserReadableError.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace murlane {

// The capture engine's error. setupFailed and encodingFailed carry the text
// the user reads; noDisplay reads "No display found to record.". what() and
// errorDescription() give the same text.
//
// The texts of every case the engine raises are the constants below, so the
// recorder, the writers and their tests share one spelling.
class RecorderError : public UserReadableError {
public:
    // The kind says in which phase recording failed, not why; within setupFailed and
    // encodingFailed only the text tells one cause from another.
    enum class Kind { setupFailed, encodingFailed, noDisplay };

    static RecorderError setupFailed(const QString& message) { return {Kind::setupFailed, message}; }
    static RecorderError encodingFailed(const QString& message) { return {Kind::encodingFailed, message}; }
    // Takes no message, so this kind has one fixed text. The literal is read as Latin-1, so a new
    // wording must keep to those characters.
    static RecorderError noDisplay() { return {Kind::noDisplay, QString::fromLatin1(noDisplayMessage)}; }

    Kind kind() const { return m_kind; }
    const QString& message() const { return userText(); }
    const QString& errorDescription() const { return userText(); }

    // Both parts must match. Two encodingFailed errors with frameNotEncoded and audioNotEncoded
    // differ by text; setupFailed with the text of noDisplayMessage differs from noDisplay() by
    // kind, though the user would read the same sentence.
    bool operator==(const RecorderError& other) const {
        return m_kind == other.m_kind && message() == other.message();
    }

    // Start of a recording.
    static constexpr const char* noStreamChosen = "Choose screen recording, audio recording, or both.";
    static constexpr const char* alreadyStarted = "The recorder has already been started.";
    static constexpr const char* noDisplayMessage = "No display found to record.";
    static constexpr const char* cannotExcludeControls =
        "Murlane could not safely exclude its controls from the call recording.";
    // The device itself is missing here, while the next text is about getting sound out of it.
    static constexpr const char* microphoneUnavailable = "The selected microphone is unavailable.";
    static constexpr const char* microphoneOutputUnavailable =
        "The microphone capture output is unavailable.";
    // Followed by the library's name and a full stop.
    static constexpr const char* ffmpegUnavailable =
        "Murlane records with FFmpeg, but could not open its library ";

    // Writers being set up (setupFailed).
    static constexpr const char* mixedFormatUnavailable =
        "The recorder could not describe its mixed audio format.";
    static constexpr const char* aacUnsupported = "This computer cannot encode the mixed call audio as AAC.";
    static constexpr const char* audioTrackRefused = "The encoder could not add its mixed audio track.";
    static constexpr const char* h264Unsupported =
        "This computer cannot encode the selected display as H.264.";
    static constexpr const char* videoTrackRefused = "The screen encoder could not add its video track.";
    static constexpr const char* screenWriterDidNotStart = "The screen encoder could not start.";
    static constexpr const char* audioWriterDidNotStart = "The audio encoder could not start.";

    // During a recording (encodingFailed).
    static constexpr const char* videoInputNotReady =
        "The screen encoder could not keep up with the display.";
    static constexpr const char* frameNotEncoded = "A screen frame could not be encoded.";
    static constexpr const char* mixedAudioMalformed = "The mixed audio buffer was malformed.";
    static constexpr const char* mixedAudioMemory = "The mixed audio memory buffer could not be created.";
    static constexpr const char* mixedAudioCopy = "The mixed audio bytes could not be copied.";
    static constexpr const char* mixedAudioSample = "The mixed audio sample could not be created.";
    // The mixed audio can go into the screen recording as well as into a recording of its own.
    // This text and the next concern the former, the two after them the latter, so the message
    // shows which one failed.
    static constexpr const char* screenAudioNotReady = "The screen audio encoder could not keep up.";
    static constexpr const char* screenAudioNotAdded =
        "Mixed audio could not be added to the screen recording.";
    static constexpr const char* audioNotReady = "The audio encoder could not keep up.";
    static constexpr const char* audioNotEncoded = "Mixed audio could not be encoded.";
    static constexpr const char* noEncoderEnabled = "No recording encoder was enabled.";
    static constexpr const char* finalSegmentUnfinished =
        "A media encoder could not finish its final segment.";
    // Tells of an encoder that left nothing to play, as opposed to one that could not finish its
    // last segment. Screen and audio have separate texts.
    static constexpr const char* screenProducedNothing =
        "The screen encoder produced no playable CMAF media.";
    static constexpr const char* audioProducedNothing = "The audio encoder produced no playable CMAF media.";

private:
    // Not marked explicit, because the factories return braced lists, which an explicit
    // constructor would reject.
    RecorderError(Kind kind, QString message)
        : UserReadableError(std::move(message))
        , m_kind(kind) {}

    Kind m_kind;
};

} // namespace murlane
