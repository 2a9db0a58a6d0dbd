#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace murlane {

// One uploaded recording listed in an own-R2 meeting manifest.
struct OwnR2MediaObject {
    QString kind{}; // "screen" or "audio"; other texts pass through unchanged
    QString objectKey{};
    QString contentType{};
    std::optional<qint64> byteCount{}; // present for entries from a finished upload
    std::optional<qint64> partCount{};

    // The counts only when present.
    QJsonObject toJson() const;
    // kind, objectKey and contentType required; throws JsonDecodeError.
    static OwnR2MediaObject fromJson(const QJsonObject& object);
    bool operator==(const OwnR2MediaObject&) const = default;
};

} // namespace murlane
