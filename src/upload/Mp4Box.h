#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace murlane {

// One box of an MP4 file, and the rules every reader of our streams reads
// boxes by: the live timeline, the walk over a copy on disk whose index was
// lost, and the salvage's look at an object's last bytes. Positions are in
// whatever the box was read from.
struct Mp4Box {
    // A header is 8 bytes, or 16 with a 64-bit size.
    static constexpr qint64 largestHeader = 16;

    QByteArray type;
    qint64 start = 0;
    qint64 headerSize = 0;
    qint64 size = 0;

    qint64 payload() const { return start + headerSize; }
    qint64 payloadSize() const { return size - headerSize; }
    qint64 end() const { return start + size; }

    // The box that begins at `at`, read from its first bytes (`header`, up
    // to largestHeader of them), when its header is whole and the box ends
    // no later than `limit`. A size of 0 ("up to the end of the file") is
    // refused: a stream written piece by piece never writes one, and a reader
    // that took it would take whatever follows for one box.
    static std::optional<Mp4Box> read(QByteArrayView header, qint64 at, qint64 limit);
    // The boxes that fill data[from, to) one after the other, each strictly
    // inside; nothing when one is not whole there or bytes are left over.
    static std::optional<QList<Mp4Box>> children(QByteArrayView data, qint64 from, qint64 to);
    // The boxes that fill the payload of `parent`, read from data.
    static std::optional<QList<Mp4Box>> children(QByteArrayView data, const Mp4Box& parent) {
        return children(data, parent.payload(), parent.end());
    }
    // Whether a box of this type may stand at the top level of a stream of
    // fragmented MP4.
    static bool isStreamLevel(QByteArrayView type);

    // Reads a box's fields in order; reading past its end fails the box.
    class Fields {
    public:
        Fields(QByteArrayView data, const Mp4Box& box)
            : m_data(data)
            , m_at(box.payload())
            , m_end(box.end())
            , m_ok(box.payload() >= 0 && box.end() <= data.size()) {}

        quint32 u8() { return quint32(take(1)); }
        quint32 u24() { return quint32(take(3)); }
        quint32 u32() { return quint32(take(4)); }
        quint64 u64() { return take(8); }
        void skip(qint64 bytes);
        // Every field read was there, and (for `exactly`) nothing is left.
        bool ok() const { return m_ok; }
        bool exactly() const { return m_ok && m_at == m_end; }
        qint64 left() const { return m_ok ? m_end - m_at : 0; }

    private:
        quint64 take(int bytes);

        QByteArrayView m_data;
        qint64 m_at;
        qint64 m_end;
        bool m_ok;
    };
};

} // namespace murlane
