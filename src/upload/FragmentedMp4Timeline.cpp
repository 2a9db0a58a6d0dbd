#include "upload/FragmentedMp4Timeline.h"

#include <QtEndian>

#include <algorithm>
#include <functional>

namespace murlane {

namespace {

quint32 u32(const char* at) {
    return qFromBigEndian<quint32>(at);
}

quint64 u64(const char* at) {
    return qFromBigEndian<quint64>(at);
}

// Calls visit(type, payload, payloadSize) for each whole box in the range;
// a box that claims more than the range holds ends the walk.
void forEachBox(const char* data, qsizetype size,
                const std::function<void(const QByteArray&, const char*, qsizetype)>& visit) {
    qsizetype offset = 0;
    while (offset + 8 <= size) {
        quint64 boxSize = u32(data + offset);
        qsizetype header = 8;
        if (boxSize == 1) {
            if (offset + 16 > size)
                return;
            boxSize = u64(data + offset + 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = quint64(size - offset);
        }
        if (boxSize < quint64(header) || boxSize > quint64(size - offset))
            return;
        visit(QByteArray(data + offset + 4, 4), data + offset + header, qsizetype(boxSize) - header);
        offset += qsizetype(boxSize);
    }
}

} // namespace

std::optional<double> FragmentedMp4Timeline::read(const QByteArray& segment) {
    std::optional<double> end;
    bool initialization = false;
    forEachBox(segment.constData(), segment.size(),
               [&](const QByteArray& type, const char* payload, qsizetype size) {
                   if (type == "moov") {
                       readMovie(payload, size);
                       initialization = true;
                   } else if (type == "moof") {
                       if (const std::optional<double> fragmentEnd = readFragment(payload, size))
                           end = std::max(end.value_or(0.0), *fragmentEnd);
                   }
               });
    if (!end && initialization)
        return 0.0;
    return end;
}

std::optional<double> FragmentedMp4Timeline::lastFragmentEnd(const QByteArray& start,
                                                             const QByteArray& tail) {
    FragmentedMp4Timeline timeline;
    // The initialization segment: the boxes before the first movie fragment.
    qsizetype initEnd = 0;
    while (initEnd + 8 <= start.size()) {
        const quint32 size = u32(start.constData() + initEnd);
        if (size < 8 || start.mid(initEnd + 4, 4) == "moof" || initEnd + qsizetype(size) > start.size())
            break;
        initEnd += qsizetype(size);
    }
    if (timeline.read(start.left(initEnd)) != 0.0)
        return std::nullopt;
    // The last fragment: a movie fragment whose media data ends the tail.
    for (qsizetype at = tail.size() - 8; at >= 0; --at) {
        if (tail.mid(at + 4, 4) != "moof")
            continue;
        const qsizetype moof = qsizetype(u32(tail.constData() + at));
        const qsizetype mdat = at + moof;
        if (moof < 8 || mdat + 8 > tail.size() || tail.mid(mdat + 4, 4) != "mdat" ||
            mdat + qsizetype(u32(tail.constData() + mdat)) != tail.size())
            continue;
        return timeline.read(tail.mid(at));
    }
    return std::nullopt;
}

void FragmentedMp4Timeline::readMovie(const char* data, qsizetype size) {
    forEachBox(data, size, [&](const QByteArray& type, const char* payload, qsizetype length) {
        if (type == "trak") {
            readTrack(payload, length);
        } else if (type == "mvex") {
            forEachBox(payload, length, [&](const QByteArray& inner, const char* trex, qsizetype trexSize) {
                // version and flags, track id, sample description index, sample duration
                if (inner != "trex" || trexSize < 16)
                    return;
                m_tracks[u32(trex + 4)].defaultSampleDuration = u32(trex + 12);
            });
        }
    });
}

void FragmentedMp4Timeline::readTrack(const char* data, qsizetype size) {
    std::optional<quint32> trackID;
    quint32 timescale = 0;
    forEachBox(data, size, [&](const QByteArray& type, const char* payload, qsizetype length) {
        if (type == "tkhd" && length >= 4) {
            // Version 1 has 64-bit creation and modification times before the id.
            const qsizetype at = payload[0] == 1 ? 20 : 12;
            if (length >= at + 4)
                trackID = u32(payload + at);
        } else if (type == "mdia") {
            forEachBox(payload, length, [&](const QByteArray& inner, const char* mdhd, qsizetype mdhdSize) {
                if (inner != "mdhd" || mdhdSize < 4)
                    return;
                const qsizetype at = mdhd[0] == 1 ? 20 : 12;
                if (mdhdSize >= at + 4)
                    timescale = u32(mdhd + at);
            });
        }
    });
    if (trackID && timescale > 0)
        m_tracks[*trackID].timescale = timescale;
}

std::optional<double> FragmentedMp4Timeline::readFragment(const char* data, qsizetype size) const {
    std::optional<double> end;
    forEachBox(data, size, [&](const QByteArray& type, const char* traf, qsizetype trafSize) {
        if (type != "traf")
            return;
        std::optional<quint32> trackID;
        quint32 defaultDuration = 0;
        std::optional<quint64> start;
        quint64 duration = 0;
        bool readable = true;
        forEachBox(traf, trafSize, [&](const QByteArray& inner, const char* box, qsizetype length) {
            if (length < 4) {
                readable = false;
                return;
            }
            const quint32 flags = u32(box) & 0xffffff;
            if (inner == "tfhd" && length >= 8) {
                trackID = u32(box + 4);
                qsizetype at = 8;
                if (flags & 0x01)
                    at += 8; // base data offset
                if (flags & 0x02)
                    at += 4; // sample description index
                if ((flags & 0x08) && length >= at + 4)
                    defaultDuration = u32(box + at);
            } else if (inner == "tfdt") {
                if (box[0] == 1 && length >= 12)
                    start = u64(box + 4);
                else if (length >= 8)
                    start = u32(box + 4);
            } else if (inner == "trun" && length >= 8) {
                const quint32 count = u32(box + 4);
                qsizetype at = 8;
                if (flags & 0x01)
                    at += 4; // data offset
                if (flags & 0x04)
                    at += 4; // first sample flags
                qsizetype entry = 0;
                for (const quint32 field : {0x100u, 0x200u, 0x400u, 0x800u})
                    entry += (flags & field) ? 4 : 0;
                if (at + qsizetype(count) * entry > length) {
                    readable = false;
                    return;
                }
                for (quint32 i = 0; i < count; ++i) {
                    if (flags & 0x100)
                        duration += u32(box + at + qsizetype(i) * entry);
                    else
                        duration += defaultDuration
                                        ? defaultDuration
                                        : m_tracks.value(trackID.value_or(0)).defaultSampleDuration;
                }
            }
        });
        if (!readable || !trackID || !start)
            return;
        const quint32 timescale = m_tracks.value(*trackID).timescale;
        if (timescale == 0)
            return;
        end = std::max(end.value_or(0.0), double(*start + duration) / timescale);
    });
    return end;
}

} // namespace murlane
