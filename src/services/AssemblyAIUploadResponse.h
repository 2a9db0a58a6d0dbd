#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace murlane {

// AssemblyAI's answer to an upload: where the uploaded recording now lives.
struct AssemblyAIUploadResponse {
    QString uploadURL;

    static std::optional<AssemblyAIUploadResponse> fromJson(const QByteArray& body) {
        const QJsonDocument document = QJsonDocument::fromJson(body);
        const QJsonValue value = document.object().value(QLatin1String("upload_url"));
        if (!document.isObject() || !value.isString())
            return std::nullopt;
        return AssemblyAIUploadResponse{value.toString()};
    }
};

} // namespace murlane
