/*
 * Walks the nested boxes of an MP4 byte stream held in memory and turns them into start and end
 * ticks per track fragment. children splits a byte range into boxes, find picks one by type, and
 * Reader takes the fields out of a box body. fragmentTimeline uses them to gather time scales and
 * default durations from moov, then adds up sample durations in each moof. As the stream is walked
 * once from front to back, moov has to come before the fragments that rely on its defaults.
 * trackEnds and continuityFault each parse the stream anew and keep no state between calls.
 */
#pragma once

// The timeline of a fragmented MP4 (CMAF) stream as its own boxes tell it,
// read without FFmpeg: where each fragment of each track starts (tfdt) and
// ends (tfdt plus the durations of its samples), so a check can see whether
// every fragment starts where the one before it ended.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace murlane::testing {

// One traf box's share of a track. The end is exclusive: it is the tick at which the track's next
// fragment is due to start.
struct TrackFragment {
    std::uint32_t track = 0;
    std::uint64_t start = 0; // in the track's time scale
    std::uint64_t end = 0;
    std::uint32_t samples = 0;
};

// When fault is set, parsing stopped there, and the maps and fragments hold only what was read
// before it.
struct StreamTimeline {
    std::map<std::uint32_t, std::uint32_t> timescales; // track id to ticks per second
    std::vector<TrackFragment> fragments;              // in the order of the stream
    QString fault;                                     // a box that could not be read
};

namespace fragmentdetail {

// A bounded cursor over big-endian fields. Positions are offsets into the whole stream, not into
// the box, and data is only referenced, so the bytes must outlive the reader.
struct Reader {
    const QByteArray& data;
    qsizetype at;
    qsizetype end;
    // Once false it stays false: has() then refuses every later read, so a caller can read several
    // fields and check once at the end.
    bool ok = true;

    bool has(qsizetype bytes) const { return ok && at + bytes <= end; }
    // A read that does not fit returns 0 and leaves the position alone. The bytes 00 00 03 E8 read
    // as 1000.
    std::uint64_t read(int bytes) {
        if (!has(bytes)) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | std::uint8_t(data[at + i]);
        at += bytes;
        return value;
    }
    void skip(qsizetype bytes) {
        if (!has(bytes))
            ok = false;
        else
            at += bytes;
    }
};

// Both positions are offsets into the stream, and end is one past the last byte, so they can be
// passed straight back to children().
struct Box {
    QByteArray type;
    qsizetype body = 0; // first byte after the header
    qsizetype end = 0;
};

// The boxes directly inside [from, to).
inline std::optional<std::vector<Box>> children(const QByteArray& data, qsizetype from, qsizetype to) {
    std::vector<Box> boxes;
    qsizetype at = from;
    while (at < to) {
        Reader reader{data, at, to};
        std::uint64_t size = reader.read(4);
        const QByteArray type = data.mid(reader.at, 4);
        reader.skip(4);
        // A size of 1 means the real size follows the type as 64 bits, which makes the header 16
        // bytes instead of 8; a size of 0 means the box runs to the end of its parent.
        if (size == 1)
            size = reader.read(8);
        else if (size == 0)
            size = std::uint64_t(to - at);
        // A box smaller than its own header would not move the walk forward properly, and one
        // reaching past its parent would read foreign bytes; either voids the whole list. With a
        // size of 24 at offset 100, the body starts at 108 and the box ends at 124.
        if (!reader.ok || size < std::uint64_t(reader.at - at) || at + qsizetype(size) > to)
            return std::nullopt;
        boxes.push_back({type, reader.at, at + qsizetype(size)});
        at += qsizetype(size);
    }
    return boxes;
}

// Gives the first match, or null. The pointer leads into the vector, so the vector must be kept in
// a variable while the result is used.
inline const Box* find(const std::vector<Box>& boxes, const char* type) {
    for (const Box& box : boxes) {
        if (box.type == type)
            return &box;
    }
    return nullptr;
}

} // namespace fragmentdetail

// Reads the initialization segment's tracks and every fragment after it.
inline StreamTimeline fragmentTimeline(const QByteArray& stream) {
    using namespace fragmentdetail;
    StreamTimeline timeline;
    // Kept outside the loop because the fragments that need these values come in later top-level
    // boxes.
    std::map<std::uint32_t, std::uint32_t> defaultDurations; // from trex
    const auto top = children(stream, 0, stream.size());
    if (!top) {
        timeline.fault = QStringLiteral("the top-level boxes do not add up");
        return timeline;
    }
    for (const Box& box : *top) {
        if (box.type == "moov") {
            const auto inside = children(stream, box.body, box.end);
            if (!inside) {
                timeline.fault = QStringLiteral("moov does not add up");
                return timeline;
            }
            for (const Box& trak : *inside) {
                if (trak.type == "mvex") {
                    // An unreadable mvex counts as empty here, leaving its tracks without a
                    // default duration rather than raising a fault.
                    for (const Box& trex :
                         children(stream, trak.body, trak.end).value_or(std::vector<Box>{})) {
                        if (trex.type != "trex")
                            continue;
                        Reader reader{stream, trex.body, trex.end};
                        // Skips version and flags; the skip after the track id passes the default
                        // sample description index.
                        reader.skip(4);
                        const auto track = std::uint32_t(reader.read(4));
                        reader.skip(4);
                        defaultDurations[track] = std::uint32_t(reader.read(4));
                    }
                }
                if (trak.type != "trak")
                    continue;
                // A trak that cannot be split becomes an empty list and is reported below as
                // lacking its boxes.
                const auto parts = children(stream, trak.body, trak.end).value_or(std::vector<Box>{});
                const Box* tkhd = find(parts, "tkhd");
                const Box* mdia = find(parts, "mdia");
                if (!tkhd || !mdia) {
                    timeline.fault = QStringLiteral("a track without tkhd or mdia");
                    return timeline;
                }
                Reader header{stream, tkhd->body, tkhd->end};
                const auto version = header.read(1);
                // Three bytes of flags, then the creation and modification times: 4 bytes each in
                // version 0, 8 each in version 1. mdhd below begins the same way, with the time
                // scale where tkhd has the track id.
                header.skip(3 + (version == 1 ? 16 : 8));
                const auto track = std::uint32_t(header.read(4));
                const auto media = children(stream, mdia->body, mdia->end).value_or(std::vector<Box>{});
                const Box* mdhd = find(media, "mdhd");
                if (!mdhd) {
                    timeline.fault = QStringLiteral("a track without mdhd");
                    return timeline;
                }
                Reader mediaHeader{stream, mdhd->body, mdhd->end};
                const auto mediaVersion = mediaHeader.read(1);
                mediaHeader.skip(3 + (mediaVersion == 1 ? 16 : 8));
                timeline.timescales[track] = std::uint32_t(mediaHeader.read(4));
            }
        }
        if (box.type != "moof")
            continue;
        const auto trafs = children(stream, box.body, box.end);
        if (!trafs) {
            timeline.fault = QStringLiteral("a moof does not add up");
            return timeline;
        }
        for (const Box& traf : *trafs) {
            if (traf.type != "traf")
                continue;
            const auto parts = children(stream, traf.body, traf.end).value_or(std::vector<Box>{});
            const Box* tfhd = find(parts, "tfhd");
            const Box* tfdt = find(parts, "tfdt");
            if (!tfhd || !tfdt) {
                timeline.fault = QStringLiteral("a traf without tfhd or tfdt");
                return timeline;
            }
            TrackFragment fragment;
            Reader header{stream, tfhd->body, tfhd->end};
            header.skip(1);
            const auto flags = std::uint32_t(header.read(3));
            fragment.track = std::uint32_t(header.read(4));
            // The optional tfhd fields are present only when their flag is set and stand in this
            // order, so the base data offset and the description index must be passed before the
            // default duration can be read.
            if (flags & 0x1)
                header.skip(8);
            if (flags & 0x2)
                header.skip(4);
            // A track without a trex gets 0 here; a duration in tfhd overrides the track's default
            // for this fragment alone.
            std::uint32_t defaultDuration = defaultDurations[fragment.track];
            if (flags & 0x8)
                defaultDuration = std::uint32_t(header.read(4));
            Reader decodeTime{stream, tfdt->body, tfdt->end};
            // Version 1 stores the decode time in 64 bits, other versions are read as 32. The
            // comma makes the flags be skipped before the time is read.
            fragment.start = decodeTime.read(1) == 1 ? (decodeTime.skip(3), decodeTime.read(8))
                                                     : (decodeTime.skip(3), decodeTime.read(4));
            std::uint64_t duration = 0;
            // A traf may hold several runs, and their durations add up.
            for (const Box& trun : parts) {
                if (trun.type != "trun")
                    continue;
                Reader run{stream, trun.body, trun.end};
                run.skip(1);
                const auto runFlags = std::uint32_t(run.read(3));
                const auto count = std::uint32_t(run.read(4));
                if (runFlags & 0x1)
                    run.skip(4);
                if (runFlags & 0x4)
                    run.skip(4);
                for (std::uint32_t i = 0; i < count && run.ok; ++i) {
                    // A sample's own duration wins over the default; its size, flags and
                    // composition offset are skipped where present. Three samples at a default of
                    // 1000 in a fragment starting at 5000 end it at 8000.
                    duration += (runFlags & 0x100) ? run.read(4) : defaultDuration;
                    run.skip(((runFlags & 0x200) ? 4 : 0) + ((runFlags & 0x400) ? 4 : 0) +
                             ((runFlags & 0x800) ? 4 : 0));
                }
                fragment.samples += count;
                if (!run.ok) {
                    timeline.fault = QStringLiteral("a trun is cut short");
                    return timeline;
                }
            }
            fragment.end = fragment.start + duration;
            // One check covers every header read above, since a failed read leaves ok false.
            if (!header.ok || !decodeTime.ok) {
                timeline.fault = QStringLiteral("a tfhd or tfdt is cut short");
                return timeline;
            }
            timeline.fragments.push_back(fragment);
        }
    }
    return timeline;
}

// Where each track of a stream ends, in seconds (by its fragments' sample
// durations, which the demuxers' packets do not all carry), by track id.
inline std::map<std::uint32_t, double> trackEnds(const QByteArray& stream) {
    const StreamTimeline timeline = fragmentTimeline(stream);
    std::map<std::uint32_t, double> ends;
    for (const TrackFragment& fragment : timeline.fragments) {
        // Later fragments overwrite earlier ones, so the last in stream order decides. An end of
        // 96000 at 48000 ticks per second gives 2.0; a track with no time scale, or a zero one, is
        // left out.
        const auto scale = timeline.timescales.find(fragment.track);
        if (scale != timeline.timescales.end() && scale->second > 0)
            ends[fragment.track] = double(fragment.end) / scale->second;
    }
    return ends;
}

// Where the fragments of a stream do not join: each track's fragments, in
// order, must each start where the one before ended. Empty when they all do.
inline QString continuityFault(const QByteArray& stream) {
    const StreamTimeline timeline = fragmentTimeline(stream);
    if (!timeline.fault.isEmpty())
        return timeline.fault;
    // Without this, a stream holding no fragments would pass as continuous.
    if (timeline.fragments.empty())
        return QStringLiteral("no fragment");
    QStringList faults;
    std::map<std::uint32_t, std::uint64_t> ends;
    std::map<std::uint32_t, int> numbers;
    for (const TrackFragment& fragment : timeline.fragments) {
        // Fragments are numbered from 0 within their own track. The first has no predecessor and
        // may start at any tick.
        const int number = numbers[fragment.track]++;
        const auto before = ends.find(fragment.track);
        if (before != ends.end() && before->second != fragment.start) {
            const double scale = timeline.timescales.count(fragment.track)
                                     ? double(timeline.timescales.at(fragment.track))
                                     : 1.0;
            // Positive means a gap, negative an overlap: a start of 48480 after an end of 48000 at
            // 48000 ticks per second is 10 ms. Both ticks become doubles first, as an unsigned
            // difference would wrap on an overlap.
            faults << QStringLiteral("track %1, fragment %2 starts at %3, the one before ended at %4 "
                                     "(%5 ms apart)")
                          .arg(fragment.track)
                          .arg(number)
                          .arg(fragment.start)
                          .arg(before->second)
                          .arg((double(fragment.start) - double(before->second)) * 1000 / scale);
        }
        // Taken from this fragment even after a fault, so one gap is reported once and not again
        // for everything behind it.
        ends[fragment.track] = fragment.end;
    }
    return faults.join(QStringLiteral("; "));
}

} // namespace murlane::testing
