/*
 * Turns a moof into the decode time and duration of each track and the byte ranges of its samples.
 * Each traf is read in three steps: its boxes are sorted out, its header and decode time are read,
 * then its runs are summed with the header's defaults or, failing those, the movie's. The place
 * where one traf's data ended is carried to the next, so trafs must be read in file order. The
 * ranges can then be held against an mdat, and the times turned into seconds with the movie's
 * clocks.
 */
#include "upload/Mp4Fragment.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace murlane {

namespace {

// tfhd flags
constexpr quint32 baseDataOffsetPresent = 0x01;
constexpr quint32 sampleDescriptionPresent = 0x02;
constexpr quint32 defaultDurationPresent = 0x08;
constexpr quint32 defaultSizePresent = 0x10;
constexpr quint32 defaultFlagsPresent = 0x20;
constexpr quint32 defaultBaseIsMoof = 0x020000;
// trun flags
constexpr quint32 dataOffsetPresent = 0x01;
constexpr quint32 firstSampleFlagsPresent = 0x04;
constexpr quint32 sampleDurationPresent = 0x100;
constexpr quint32 sampleSizePresent = 0x200;
constexpr quint32 perSampleFields = 0xf00;

// No run of a recording comes near this many bytes: a count that makes one
// larger was damaged, and the sums below stay far from overflowing.
constexpr quint64 largestRunBytes = quint64(1) << 40;

// An unset optional means the tfhd left the field out, which is not the same as a stored 0: only
// an unset one falls back on the movie's default.
struct FragmentTrackHeader {
    quint32 id = 0;
    quint32 flags = 0;
    std::optional<qint64> base;
    std::optional<quint32> duration;
    std::optional<quint32> size;
};

std::optional<FragmentTrackHeader> readTrackFragmentHeader(QByteArrayView data, const Mp4Box& tfhd) {
    Mp4Box::Fields fields(data, tfhd);
    fields.u8();
    FragmentTrackHeader header;
    header.flags = fields.u24();
    header.id = fields.u32();
    if (header.flags & baseDataOffsetPresent) {
        const quint64 base = fields.u64();
        // The bound is 2^50, which keeps the cast to a signed number and the offsets added later
        // far from overflow.
        if (base > largestRunBytes * 1024)
            return std::nullopt;
        header.base = qint64(base);
    }
    // Optional fields lie in a fixed order with no marks of their own, so even an unused one must
    // be stepped over or the next would be read from its bytes.
    if (header.flags & sampleDescriptionPresent)
        fields.skip(4);
    if (header.flags & defaultDurationPresent)
        header.duration = fields.u32();
    if (header.flags & defaultSizePresent)
        header.size = fields.u32();
    if (header.flags & defaultFlagsPresent)
        fields.skip(4);
    if (!fields.exactly())
        return std::nullopt;
    return header;
}

std::optional<quint64> readDecodeTime(QByteArrayView data, const Mp4Box& tfdt) {
    Mp4Box::Fields fields(data, tfdt);
    const quint32 version = fields.u8();
    fields.skip(3);
    // A version above 1 is read as 32 bits here and refused just below, so its value never gets
    // out.
    const quint64 time = version == 1 ? fields.u64() : fields.u32();
    if (version > 1 || !fields.exactly())
        return std::nullopt;
    return time;
}

// One trun: where its bytes begin (from the base), how many and how long they last.
struct SampleRun {
    std::optional<qint64> dataOffset;
    quint64 bytes = 0;
    std::optional<quint64> duration;
};

std::optional<SampleRun> readSampleRun(QByteArrayView data, const Mp4Box& trun,
                                       const FragmentTrackHeader& header, const Mp4Movie::Track* defaults) {
    Mp4Box::Fields fields(data, trun);
    fields.u8();
    const quint32 flags = fields.u24();
    const quint64 count = fields.u32();
    SampleRun run;
    // The offset is signed: a run may begin before its base, so the 32 bits go through qint32 to
    // keep their sign.
    if (flags & dataOffsetPresent)
        run.dataOffset = qint64(qint32(fields.u32()));
    if (flags & firstSampleFlagsPresent)
        fields.skip(4);
    // Each of the four per-sample flags adds one 4-byte field. With flags 0x301 two of them are
    // set, so an entry takes 8 bytes and 50 samples must leave exactly 400 bytes in the box.
    const qint64 entry = 4 * std::popcount(flags & perSampleFields);
    if (!fields.ok() || qint64(count) * entry != fields.left())
        return std::nullopt;
    // The sample size and duration every sample has unless the run gives its own.
    const bool sizeKnown = header.size || defaults;
    // The tfhd's own default wins over the movie's. With neither, the 0 is a filler that sizeKnown
    // keeps from being used.
    const quint32 size = header.size.value_or(defaults ? defaults->defaultSize : 0);
    const bool durationKnown = header.duration || defaults;
    const quint32 duration = header.duration.value_or(defaults ? defaults->defaultDuration : 0);
    if (!(flags & sampleSizePresent) && !sizeKnown)
        return std::nullopt;
    // Both factors come from 32-bit fields, so the product fits 64 bits; the limit on a run's
    // bytes is applied after the loop.
    run.bytes = (flags & sampleSizePresent) ? 0 : count * size;
    if ((flags & sampleDurationPresent) || durationKnown)
        run.duration = (flags & sampleDurationPresent) ? 0 : count * duration;
    // Without per-sample fields the sums are already complete, and a count in the billions must
    // not be looped over.
    for (quint64 i = 0; i < count && entry > 0; ++i) {
        if (flags & sampleDurationPresent)
            *run.duration += fields.u32();
        if (flags & sampleSizePresent)
            run.bytes += fields.u32();
        // Duration and size come first in an entry; what is left is the sample's flags and
        // composition offset. With all four present that is 16 - 8 = 8 bytes.
        fields.skip(entry -
                    4 * ((flags & sampleDurationPresent ? 1 : 0) + (flags & sampleSizePresent ? 1 : 0)));
    }
    if (!fields.ok() || run.bytes > largestRunBytes)
        return std::nullopt;
    return run;
}

// The boxes of a traf this reader needs: one tfhd, one tfdt, and its runs in order.
struct TrackFragmentBoxes {
    std::optional<Mp4Box> tfhd;
    std::optional<Mp4Box> tfdt;
    QList<Mp4Box> truns;
};

std::optional<TrackFragmentBoxes> trackFragmentBoxes(QByteArrayView data, const Mp4Box& traf) {
    const std::optional<QList<Mp4Box>> children = Mp4Box::children(data, traf);
    if (!children)
        return std::nullopt;
    TrackFragmentBoxes boxes;
    for (const Mp4Box& child : *children) {
        if (child.type == "trun")
            boxes.truns.append(child);
        // Any other type also lands on tfdt here, but the check below keeps it from being stored.
        // A second tfhd or tfdt makes the traf unreadable.
        std::optional<Mp4Box>& single = child.type == "tfhd" ? boxes.tfhd : boxes.tfdt;
        if (child.type == "tfhd" || child.type == "tfdt") {
            if (single)
                return std::nullopt;
            single = child;
        }
    }
    if (!boxes.tfhd || !boxes.tfdt || boxes.truns.isEmpty())
        return std::nullopt;
    return boxes;
}

// Adds a traf's track and runs to the fragment. `nextBase` is where a traf
// without a base of its own has its data: after the data of the one before.
bool readTrackFragment(QByteArrayView data, const Mp4Box& traf, qint64 moofStart, const Mp4Movie* movie,
                       qint64& nextBase, Mp4Fragment& fragment) {
    const std::optional<TrackFragmentBoxes> boxes = trackFragmentBoxes(data, traf);
    const std::optional<FragmentTrackHeader> header =
        boxes ? readTrackFragmentHeader(data, *boxes->tfhd) : std::nullopt;
    const std::optional<quint64> start = boxes ? readDecodeTime(data, *boxes->tfdt) : std::nullopt;
    if (!header || !start || (movie && !movie->tracks.contains(header->id)))
        return false;
    const Mp4Movie::Track* defaults = movie ? &*movie->tracks.constFind(header->id) : nullptr;
    // The base is chosen in this order: an explicit offset, the start of the moof, then the end of
    // the previous traf's data.
    const qint64 base = header->base                          ? *header->base
                        : (header->flags & defaultBaseIsMoof) ? moofStart
                                                              : nextBase;
    // The duration starts as a known 0. One run of unknown duration clears it, and later runs
    // cannot bring it back.
    Mp4Fragment::Track track{header->id, *start, quint64(0)};
    qint64 at = base;
    for (const Mp4Box& trun : boxes->truns) {
        const std::optional<SampleRun> run = readSampleRun(data, trun, *header, defaults);
        if (!run)
            return false;
        // A run without an offset follows the one before. With base 1000, a run at offset 200 with
        // 500 bytes covers 1200 to 1700, and the next begins at 1700.
        const qint64 runStart = run->dataOffset ? base + *run->dataOffset : at;
        if (run->bytes > 0)
            fragment.runs.append({runStart, qint64(run->bytes)});
        at = runStart + qint64(run->bytes);
        track.duration =
            track.duration && run->duration ? std::optional(*track.duration + *run->duration) : std::nullopt;
    }
    nextBase = at;
    fragment.tracks.append(track);
    return true;
}

} // namespace

std::optional<Mp4Fragment> Mp4Fragment::read(QByteArrayView data, const Mp4Box& moof, qint64 origin,
                                             const Mp4Movie* movie) {
    const std::optional<QList<Mp4Box>> children = Mp4Box::children(data, moof);
    if (moof.type != "moof" || !children)
        return std::nullopt;
    Mp4Fragment fragment;
    bool sequenced = false;
    // The first traf without a base of its own counts from the start of the moof.
    qint64 nextBase = origin + moof.start;
    for (const Mp4Box& child : *children) {
        if (child.type == "mfhd") {
            Mp4Box::Fields fields(data, child);
            fields.skip(4);
            fragment.sequence = fields.u32();
            if (sequenced || !fields.exactly())
                return std::nullopt;
            sequenced = true;
        } else if (child.type == "traf" &&
                   !readTrackFragment(data, child, origin + moof.start, movie, nextBase, fragment)) {
            return std::nullopt;
        }
    }
    if (!sequenced || fragment.tracks.isEmpty())
        return std::nullopt;
    return fragment;
}

bool Mp4Fragment::fills(const Mp4Box& mdat) const {
    if (mdat.type != "mdat")
        return false;
    // Sorted in a copy, because tracks may interleave their runs and the fragment keeps them in
    // the order read.
    QList<Run> ordered = runs;
    std::sort(ordered.begin(), ordered.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
    qint64 at = mdat.payload();
    qint64 total = 0;
    for (const Run& run : ordered) {
        // Starting before the previous end means an overlap or a start ahead of the payload.
        // Without overlaps, an equal total below also rules out gaps: runs of 60 and 40 bytes fill
        // a payload of 100.
        if (run.start < at || run.size > mdat.end() - run.start)
            return false;
        at = run.start + run.size;
        total += run.size;
    }
    return total == mdat.payloadSize();
}

std::optional<double> Mp4Fragment::endSeconds(const Mp4Movie& movie) const {
    std::optional<double> end;
    for (const Track& track : tracks) {
        // An id the movie lacks gives a default track with clock 0, which is skipped and so never
        // divides.
        const quint32 timescale = movie.tracks.value(track.id).timescale;
        if (timescale == 0 || !track.duration)
            continue;
        // A start of 90000 and a duration of 180000 at a clock of 90000 end at 3.0 seconds.
        end = std::max(end.value_or(0.0), (double(track.start) + double(*track.duration)) / timescale);
    }
    return end;
}

} // namespace murlane
