#pragma once

// Small hand-made fragmented MP4, of one track, for the cases a recording
// made by FFmpeg never shows: each box built field by field, so a test can
// write the one field that is wrong.
#include <QByteArray>
#include <QtEndian>

namespace murlane::mp4fixture {

inline QByteArray be32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(value, bytes.data());
    return bytes;
}

inline QByteArray be64(quint64 value) {
    QByteArray bytes(8, '\0');
    qToBigEndian<quint64>(value, bytes.data());
    return bytes;
}

inline QByteArray box(const char* type, const QByteArray& payload) {
    return be32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}

inline QByteArray fullBox(const char* type, quint8 version, quint32 flags, const QByteArray& fields) {
    return box(type, be32((quint32(version) << 24) | flags) + fields);
}

// An ftyp and a moov of one track (id 1) with the given clock.
inline QByteArray initialization(quint32 timescale) {
    const QByteArray tkhd = fullBox("tkhd", 0, 3, be32(0) + be32(0) + be32(1) + QByteArray(68, '\0'));
    const QByteArray mdhd = fullBox("mdhd", 0, 0, be32(0) + be32(0) + be32(timescale) + be32(0) + be32(0));
    const QByteArray trex = fullBox("trex", 0, 0, be32(1) + be32(1) + be32(0) + be32(0) + be32(0));
    return box("ftyp", QByteArray("isom") + be32(0) + QByteArray("isom")) +
           box("moov", box("trak", tkhd + box("mdia", mdhd)) + box("mvex", trex));
}

// One fragment of track 1: its moof, then an mdat of `samples` samples of
// `sampleSize` bytes lasting `duration` ticks each, from `start`.
inline QByteArray fragment(quint32 sequence, quint64 start, int samples, quint32 sampleSize,
                           quint32 duration) {
    QByteArray entries;
    for (int i = 0; i < samples; ++i)
        entries += be32(duration) + be32(sampleSize);
    const QByteArray tfhd = fullBox("tfhd", 0, 0x020000, be32(1));
    const QByteArray tfdt = fullBox("tfdt", 1, 0, be64(start));
    // The data offset is known once the moof's size is: written last.
    QByteArray trun = fullBox("trun", 0, 0x301, be32(quint32(samples)) + be32(0) + entries);
    const QByteArray mfhd = fullBox("mfhd", 0, 0, be32(sequence));
    QByteArray moof = box("moof", mfhd + box("traf", tfhd + tfdt + trun));
    const qsizetype dataOffsetAt = moof.size() - trun.size() + 16;
    qToBigEndian<quint32>(quint32(moof.size() + 8), moof.data() + dataOffsetAt);
    QByteArray payload(qsizetype(samples) * sampleSize, '\0');
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char('a' + (sequence + i) % 26);
    return moof + box("mdat", payload);
}

} // namespace murlane::mp4fixture
