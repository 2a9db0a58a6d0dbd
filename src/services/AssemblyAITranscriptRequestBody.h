#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace murlane {

// The JSON body that asks AssemblyAI to transcribe one recording.
struct AssemblyAITranscriptRequestBody {
    QString audioURL;
    QStringList speechModels = defaultSpeechModels();
    bool speakerLabels = true;
    bool languageDetection = true;

    // The models asked for, best first; a finished transcript must name one of them.
    static QStringList defaultSpeechModels() {
        return {QStringLiteral("universal-3-5-pro"), QStringLiteral("universal-2")};
    }

    QJsonObject toJson() const;
    // None unless all four keys are present with their JSON types.
    static std::optional<AssemblyAITranscriptRequestBody> fromJson(const QJsonObject& object);

    bool operator==(const AssemblyAITranscriptRequestBody&) const = default;
};

} // namespace murlane
