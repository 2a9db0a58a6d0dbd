/*
 * Cuts a byte range into MP4 boxes and reads the big-endian numbers inside them. A header is
 * checked against its limit before a box is handed out, and children() chains those checks so that
 * the boxes tile the range. Fields then walks one payload.
 */
#include "upload/Mp4Box.h"

#include <QtEndian>

namespace murlane {

std::optional<Mp4Box> Mp4Box::read(QByteArrayView header, qint64 at, qint64 limit) {
    if (header.size() < 8 || at < 0 || at > limit)
        return std::nullopt;
    Mp4Box box;
    box.start = at;
    box.type = header.sliced(4, 4).toByteArray();
    quint64 size = qFromBigEndian<quint32>(header.data());
    box.headerSize = 8;
    if (size == 1) {
        if (header.size() < 16)
            return std::nullopt;
        // The 64-bit size follows the type, so the payload begins 8 bytes later than usual.
        size = qFromBigEndian<quint64>(header.data() + 8);
        box.headerSize = 16;
    }
    // Size 0 falls here too: smaller than any header.
    if (size < quint64(box.headerSize) || size > quint64(limit - at))
        return std::nullopt;
    box.size = qint64(size);
    return box;
}

std::optional<QList<Mp4Box>> Mp4Box::children(QByteArrayView data, qint64 from, qint64 to) {
    if (from < 0 || to < from || to > data.size())
        return std::nullopt;
    QList<Mp4Box> boxes;
    for (qint64 at = from; at < to;) {
        // `to` is the limit, so no child can outrun its parent. An accepted box is at least 8
        // bytes long, which keeps the loop moving.
        const std::optional<Mp4Box> box = read(data.sliced(at, std::min(largestHeader, to - at)), at, to);
        if (!box)
            return std::nullopt;
        boxes.append(*box);
        at = box->end();
    }
    return boxes;
}

bool Mp4Box::isStreamLevel(QByteArrayView type) {
    static const QList<QByteArray> types{"ftyp", "moov", "moof", "mdat", "styp", "sidx",
                                         "free", "skip", "prft", "emsg", "mfra"};
    return types.contains(type);
}

void Mp4Box::Fields::skip(qint64 bytes) {
    if (!m_ok || bytes < 0 || bytes > m_end - m_at) {
        m_ok = false;
        return;
    }
    m_at += bytes;
}

quint64 Mp4Box::Fields::take(int bytes) {
    // One failed read fails the later ones too and yields 0, so callers may read several fields
    // and ask ok() or exactly() once.
    if (!m_ok || bytes > m_end - m_at) {
        m_ok = false;
        return 0;
    }
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | quint8(m_data[m_at + i]);
    m_at += bytes;
    return value;
}

} // namespace murlane
