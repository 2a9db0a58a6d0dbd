/*
 * Decodes a transcript job from a reply body, all or nothing: one member of the wrong type or one
 * malformed utterance rejects the whole reply, so callers never see a partly filled job. The id
 * and status are required, while the texts and utterances may be absent or null.
 */
#include "services/AssemblyAITranscriptResponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace murlane {

namespace {

// An optional text member: absent and null give none, another type fails the reply.
bool readOptionalText(const QJsonObject& object, const char* key, std::optional<QString>& out) {
    // The return value reports only whether the reply is still acceptable; absence shows as `out`
    // left unset.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

} // namespace

std::optional<AssemblyAITranscriptResponse> AssemblyAITranscriptResponse::fromJson(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    AssemblyAITranscriptResponse response;
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue status = object.value(QLatin1String("status"));
    if (!id.isString() || !status.isString())
        return std::nullopt;
    response.id = id.toString();
    // An unknown status rejects the reply, so pollTranscript throws on it and does not keep
    // polling.
    const auto parsedStatus = assemblyAITranscriptStatus(status.toString());
    if (!parsedStatus)
        return std::nullopt;
    response.status = *parsedStatus;

    if (!readOptionalText(object, "text", response.text) ||
        !readOptionalText(object, "error", response.error) ||
        !readOptionalText(object, "speech_model_used", response.speechModelUsed))
        return std::nullopt;

    const QJsonValue utterances = object.value(QLatin1String("utterances"));
    // Absent or null leaves the list unset, while an empty array gives an empty list;
    // AssemblyAIService::segments treats both alike.
    if (!utterances.isUndefined() && !utterances.isNull()) {
        if (!utterances.isArray())
            return std::nullopt;
        QList<AssemblyAIUtterance> list;
        for (const QJsonValue& entry : utterances.toArray()) {
            if (!entry.isObject())
                return std::nullopt;
            auto utterance = AssemblyAIUtterance::fromJson(entry.toObject());
            if (!utterance)
                return std::nullopt;
            list.append(*utterance);
        }
        response.utterances = list;
    }
    return response;
}

} // namespace murlane
