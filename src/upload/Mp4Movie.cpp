#include "upload/Mp4Movie.h"

namespace murlane {

namespace {

// The first child of `parent` of this type.
std::optional<Mp4Box> childOf(QByteArrayView data, const Mp4Box& parent, QByteArrayView type) {
    const std::optional<QList<Mp4Box>> children = Mp4Box::children(data, parent);
    if (!children)
        return std::nullopt;
    for (const Mp4Box& child : *children) {
        if (child.type == type)
            return child;
    }
    return std::nullopt;
}

// A field of a full box that lies after version 1's 64-bit times or
// version 0's 32-bit ones (the track id of tkhd, the clock of mdhd).
std::optional<quint32> afterTimes(QByteArrayView data, const Mp4Box& box) {
    Mp4Box::Fields fields(data, box);
    const quint32 version = fields.u8();
    fields.skip(3 + (version == 1 ? 16 : 8));
    const quint32 value = fields.u32();
    if (!fields.ok())
        return std::nullopt;
    return value;
}

// The track a trak box describes: its id and clock.
std::optional<std::pair<quint32, quint32>> trackOf(QByteArrayView data, const Mp4Box& trak) {
    const std::optional<Mp4Box> tkhd = childOf(data, trak, "tkhd");
    const std::optional<Mp4Box> mdia = childOf(data, trak, "mdia");
    const std::optional<Mp4Box> mdhd = mdia ? childOf(data, *mdia, "mdhd") : std::nullopt;
    // Neither may be 0: that stands for "could not be read" as well.
    const quint32 id = tkhd ? afterTimes(data, *tkhd).value_or(0) : 0;
    const quint32 timescale = mdhd ? afterTimes(data, *mdhd).value_or(0) : 0;
    if (id == 0 || timescale == 0)
        return std::nullopt;
    return std::pair{id, timescale};
}

// The defaults of the track a trex box names; false when it cannot be read.
bool readDefaults(QByteArrayView data, const Mp4Box& trex, QHash<quint32, Mp4Movie::Track>& tracks) {
    // version and flags, track id, sample description index, duration, size, flags
    Mp4Box::Fields fields(data, trex);
    fields.skip(4);
    const quint32 id = fields.u32();
    fields.skip(4);
    const quint32 duration = fields.u32();
    const quint32 size = fields.u32();
    fields.skip(4);
    if (!fields.exactly() || !tracks.contains(id))
        return false;
    tracks[id].defaultDuration = duration;
    tracks[id].defaultSize = size;
    return true;
}

} // namespace

std::optional<Mp4Movie> Mp4Movie::read(QByteArrayView data, const Mp4Box& moov) {
    const std::optional<QList<Mp4Box>> children = Mp4Box::children(data, moov);
    if (moov.type != "moov" || !children)
        return std::nullopt;
    Mp4Movie movie;
    QList<Mp4Box> extends;
    for (const Mp4Box& child : *children) {
        if (child.type == "mvex") {
            extends.append(child);
        } else if (child.type == "trak") {
            const auto track = trackOf(data, child);
            if (!track)
                return std::nullopt;
            movie.tracks[track->first].timescale = track->second;
        }
    }
    if (movie.tracks.isEmpty())
        return std::nullopt;
    for (const Mp4Box& mvex : extends) {
        const std::optional<QList<Mp4Box>> entries = Mp4Box::children(data, mvex);
        if (!entries)
            return std::nullopt;
        for (const Mp4Box& entry : *entries) {
            if (entry.type == "trex" && !readDefaults(data, entry, movie.tracks))
                return std::nullopt;
        }
    }
    return movie;
}

std::optional<Mp4Movie> Mp4Movie::ofInitialization(QByteArrayView segment) {
    const std::optional<QList<Mp4Box>> boxes = Mp4Box::children(segment, 0, segment.size());
    if (!boxes)
        return std::nullopt;
    for (const Mp4Box& box : *boxes) {
        if (box.type == "moov")
            return read(segment, box);
    }
    return std::nullopt;
}

} // namespace murlane
