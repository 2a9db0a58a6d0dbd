/*
 * Pairs a phase with a message that is empty in all but the failed phase: the constructor taking
 * both is private, so other code goes through the named factories. A value has no transitions; its
 * holder assigns a new one.
 */
#pragma once

#include <QString>

namespace murlane {

// The phase of a streaming session.
class MediaStreamingState {
public:
    enum class Phase { failed, preparing, streaming, finishing, completed, aborted };

    MediaStreamingState() = default;
    static MediaStreamingState failed(QString message) { return {Phase::failed, std::move(message)}; }
    static MediaStreamingState preparing() { return {Phase::preparing, {}}; }
    static MediaStreamingState streaming() { return {Phase::streaming, {}}; }
    static MediaStreamingState finishing() { return {Phase::finishing, {}}; }
    static MediaStreamingState completed() { return {Phase::completed, {}}; }
    static MediaStreamingState aborted() { return {Phase::aborted, {}}; }

    Phase phase() const { return m_phase; }
    // The terminal error's text for failed; empty otherwise.
    const QString& message() const { return m_message; }
    bool is(Phase phase) const { return m_phase == phase; }

    // Compares the message too, so failed("a") and failed("b") differ; is() compares the phase
    // alone.
    bool operator==(const MediaStreamingState&) const = default;

private:
    MediaStreamingState(Phase phase, QString message)
        : m_phase(phase)
        , m_message(std::move(message)) {}

    // Makes a default-constructed state equal to preparing().
    Phase m_phase = Phase::preparing;
    QString m_message;
};

} // namespace murlane
