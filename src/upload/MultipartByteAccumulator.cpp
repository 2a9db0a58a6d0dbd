#include "upload/MultipartByteAccumulator.h"

#include <algorithm>

namespace murlane {

MultipartByteAccumulator::MultipartByteAccumulator(qint64 partSize)
    : m_partSize(partSize) {}

void MultipartByteAccumulator::append(const QByteArray& bytes) {
    // Every byte is copied once, straight into the part it ends up in: the
    // partial part has room for a whole part from the start, so it never
    // grows by reallocation, and nothing is copied again when it is cut.
    const qsizetype partSize = qsizetype(m_partSize);
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const qsizetype left = bytes.size() - offset;
        if (m_buffered.isEmpty() && left >= partSize) {
            // A whole part within the input needs no partial part; one that is
            // the entire input is shared, not copied.
            m_full.append(left == bytes.size() && left == partSize
                              ? bytes
                              : QByteArray(bytes.constData() + offset, partSize));
            offset += partSize;
            continue;
        }
        if (m_buffered.capacity() < partSize)
            m_buffered.reserve(partSize);
        const qsizetype taken = std::min(partSize - m_buffered.size(), left);
        m_buffered.append(bytes.constData() + offset, taken);
        offset += taken;
        if (m_buffered.size() == partSize)
            m_full.append(std::exchange(m_buffered, QByteArray()));
    }
}

QList<QByteArray> MultipartByteAccumulator::takeFullParts() {
    return std::exchange(m_full, {});
}

QByteArray MultipartByteAccumulator::takeRemainder() {
    return std::exchange(m_buffered, QByteArray());
}

} // namespace murlane
