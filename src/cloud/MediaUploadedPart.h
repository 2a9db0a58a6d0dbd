/*
 * Carries the number, etag and size of one uploaded part, with its JSON form.
 */
#pragma once

#include <QJsonObject>
#include <QString>

namespace murlane {

// The receipt of one uploaded part.
struct MediaUploadedPart {
    int partNumber = 0;
    QString etag;
    qint64 size = -1;

    QJsonObject toJson() const;
    static MediaUploadedPart fromJson(const QJsonObject& object);

    // Size takes no part, so a receipt read back from JSON still equals the one it was written
    // from.
    bool operator==(const MediaUploadedPart& other) const { return partNumber == other.partNumber && etag == other.etag; }
};

} // namespace murlane
