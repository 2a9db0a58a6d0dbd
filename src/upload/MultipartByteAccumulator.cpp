#include "upload/MultipartByteAccumulator.h"

namespace murlane {

MultipartByteAccumulator::MultipartByteAccumulator(qint64 partSize)
    : m_partSize(partSize) {}

void MultipartByteAccumulator::append(const QByteArray& bytes) {
    m_buffered.append(bytes);
}

QList<QByteArray> MultipartByteAccumulator::takeFullParts() {
    QList<QByteArray> parts;
    qsizetype offset = 0;
    while (m_buffered.size() - offset >= m_partSize) {
        parts.append(QByteArray(m_buffered.constData() + offset, qsizetype(m_partSize)));
        offset += qsizetype(m_partSize);
    }
    if (offset > 0)
        m_buffered = QByteArray(m_buffered.constData() + offset, m_buffered.size() - offset);
    return parts;
}

QByteArray MultipartByteAccumulator::takeRemainder() {
    return std::exchange(m_buffered, QByteArray());
}

} // namespace murlane
