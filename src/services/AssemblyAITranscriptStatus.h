#pragma once

#include <QString>

#include <optional>

namespace murlane {

// The states a transcription job passes through on AssemblyAI's side.
enum class AssemblyAITranscriptStatus { queued, processing, completed, error };

// The status named exactly by `text`, or none for a value the service never documented.
inline std::optional<AssemblyAITranscriptStatus> assemblyAITranscriptStatus(const QString& text) {
    if (text == QLatin1String("queued"))
        return AssemblyAITranscriptStatus::queued;
    if (text == QLatin1String("processing"))
        return AssemblyAITranscriptStatus::processing;
    if (text == QLatin1String("completed"))
        return AssemblyAITranscriptStatus::completed;
    if (text == QLatin1String("error"))
        return AssemblyAITranscriptStatus::error;
    return std::nullopt;
}

} // namespace murlane
