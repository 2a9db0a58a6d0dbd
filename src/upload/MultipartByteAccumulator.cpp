#include "upload/MultipartByteAccumulator.h"

#include <algorithm>
#include <atomic>

namespace murlane {

namespace {

// Parts leave in order and their last holders (the upload, the receipt
// write) let go in order too. A burst of segments can begin two parts
// between two acknowledgements while the last acknowledged part is still
// being written to the journal: of three offered parts, one is free then.
constexpr qsizetype keptSpares = 3;

} // namespace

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
            m_buffered = emptyPart();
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
    // No part is cut after the last one.
    releaseSpares();
    return std::exchange(m_buffered, QByteArray());
}

void MultipartByteAccumulator::recycle(QByteArray part) {
    if (part.capacity() < m_partSize)
        return;
    m_spares.append(std::move(part));
    if (m_spares.size() > keptSpares)
        m_spares.removeFirst();
}

void MultipartByteAccumulator::releaseSpares() {
    m_spares.clear();
}

QByteArray MultipartByteAccumulator::emptyPart() {
    // Fresh memory of a part's size is mapped anew for every part and costs a
    // page fault for every page on its first write, far more than the copy
    // itself. A spare is taken only once this is its last reference: memory
    // that an upload or a write still reads must never be written over.
    for (qsizetype i = 0; i < m_spares.size(); ++i) {
        if (m_spares.at(i).isDetached()) {
            // Pairs with the release of the other holder's last reference.
            std::atomic_thread_fence(std::memory_order_acquire);
            QByteArray spare = m_spares.takeAt(i);
            spare.resize(0);
            return spare;
        }
    }
    QByteArray fresh;
    fresh.reserve(qsizetype(m_partSize));
    return fresh;
}

} // namespace murlane
