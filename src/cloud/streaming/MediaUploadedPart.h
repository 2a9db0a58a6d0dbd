#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace murlane {

// The receipt of one uploaded part.
struct MediaUploadedPart {
    int partNumber = 0; // 1-based
    QString etag{};
    // Bytes the part carried, known to the process that uploaded it (-1 when
    // the receipt was read back from elsewhere). Not part of the receipt's
    // identity or its JSON form; it lets completion refuse unequal parts.
    qint64 size = -1;
    // Where the last whole fragment that the stream had complete by the end
    // of this part ends, as an offset from the start of the stream, and the
    // media time there in seconds (-1 when not known). Like the size, known
    // to the process that cut the part and kept in the upload journal only:
    // a crash leaves parts that may end inside a fragment, and the salvage
    // keeps the recording up to here.
    qint64 fragmentEnd = -1;
    double fragmentEndSeconds = -1;

    // {"partNumber": n, "etag": "..."}, in that order.
    QByteArray toJsonBytes() const;
    QJsonObject toJson() const;
    // Both keys required.
    static MediaUploadedPart fromJson(const QJsonObject& object);

    bool operator==(const MediaUploadedPart& other) const {
        return partNumber == other.partNumber && etag == other.etag;
    }
};

// R2 stores a multipart object only when every part but the last has the same
// size, and the last is not larger. Throws invalidConfiguration "Multipart
// upload parts must all have the same size except the last one." for receipts
// (in part-number order) that break this; receipts of unknown size pass.
void checkEqualPartSizes(const QList<MediaUploadedPart>& parts);

} // namespace murlane
