#pragma once

#include "upload/Mp4Box.h"

#include <QByteArrayView>
#include <QHash>

#include <optional>

namespace murlane {

// What the moov of a stream's initialization segment says of each track:
// its clock, and the defaults its fragments' samples fall back on.
struct Mp4Movie {
    struct Track {
        quint32 timescale = 0;
        quint32 defaultDuration = 0;
        quint32 defaultSize = 0;
    };

    QHash<quint32, Track> tracks;

    // The moov box `moov` of data; nothing unless its boxes are whole and
    // every trak names its track (tkhd) and its clock (mdhd): a moov that
    // cannot be read is no initialization segment.
    static std::optional<Mp4Movie> read(QByteArrayView data, const Mp4Box& moov);
    // The moov of an initialization segment (an ftyp, then the moov, whole).
    static std::optional<Mp4Movie> ofInitialization(QByteArrayView segment);
};

} // namespace murlane
