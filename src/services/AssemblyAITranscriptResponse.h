#pragma once

#include "services/AssemblyAITranscriptStatus.h"
#include "services/AssemblyAIUtterance.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace murlane {

// A transcript job as AssemblyAI reports it after a submission or a status request.
struct AssemblyAITranscriptResponse {
    QString id;
    AssemblyAITranscriptStatus status = AssemblyAITranscriptStatus::queued;
    std::optional<QString> text;
    std::optional<QString> error;
    std::optional<QList<AssemblyAIUtterance>> utterances;
    std::optional<QString> speechModelUsed;

    // None when the body is not a JSON object, a required key is missing, the status
    // is not one of the four known ones or any utterance is incomplete. Keys the
    // program does not use are ignored; null counts as absent.
    static std::optional<AssemblyAITranscriptResponse> fromJson(const QByteArray& body);

    bool operator==(const AssemblyAITranscriptResponse&) const = default;
};

} // namespace murlane
