#pragma once

#include <QByteArray>
#include <QList>

namespace murlane {

// The in-sequence bytes of one stream that are not yet cut into a part.
class MultipartByteAccumulator {
public:
    explicit MultipartByteAccumulator(qint64 partSize);

    qint64 partSize() const { return m_partSize; }
    // The bytes of the part not yet full.
    const QByteArray& buffered() const { return m_buffered; }

    // Adds bytes; every part they fill is cut at once, into a buffer of its
    // own, and waits for takeFullParts().
    void append(const QByteArray& bytes);
    // The parts filled so far, in order.
    QList<QByteArray> takeFullParts();
    // The rest, which may be shorter than a part; empty when nothing is left.
    QByteArray takeRemainder();

private:
    qint64 m_partSize;
    QByteArray m_buffered;
    QList<QByteArray> m_full;
};

} // namespace murlane
