/*
 * Converts the transcription request to and from JSON. toJson and fromJson use the same four keys,
 * so both must change together for a body to survive the round trip.
 */
#include "services/AssemblyAITranscriptRequestBody.h"

#include <QJsonArray>

namespace murlane {

QJsonObject AssemblyAITranscriptRequestBody::toJson() const {
    return QJsonObject{
        {QLatin1String("audio_url"), audioURL},
        {QLatin1String("speech_models"), QJsonArray::fromStringList(speechModels)},
        {QLatin1String("speaker_labels"), speakerLabels},
        {QLatin1String("language_detection"), languageDetection},
    };
}

std::optional<AssemblyAITranscriptRequestBody>
AssemblyAITranscriptRequestBody::fromJson(const QJsonObject& object) {
    const QJsonValue audioURL = object.value(QLatin1String("audio_url"));
    const QJsonValue models = object.value(QLatin1String("speech_models"));
    const QJsonValue speakerLabels = object.value(QLatin1String("speaker_labels"));
    const QJsonValue languageDetection = object.value(QLatin1String("language_detection"));
    // A missing key yields an undefined value, which fails its type test just as a wrong type
    // does.
    if (!audioURL.isString() || !models.isArray() || !speakerLabels.isBool() || !languageDetection.isBool())
        return std::nullopt;
    QStringList modelNames;
    for (const QJsonValue& model : models.toArray()) {
        // One entry that is not text refuses the whole body instead of being dropped.
        if (!model.isString())
            return std::nullopt;
        modelNames.append(model.toString());
    }
    // Aggregate initialisation follows the order in which the members are declared.
    return AssemblyAITranscriptRequestBody{audioURL.toString(), modelNames, speakerLabels.toBool(),
                                           languageDetection.toBool()};
}

} // namespace murlane
