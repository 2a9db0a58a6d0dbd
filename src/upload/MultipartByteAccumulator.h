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

    // Offers the memory of a part that has been sent. Once nothing else holds
    // it, a later part is cut into it instead of into fresh memory.
    void recycle(QByteArray part);
    // Lets go of the offered parts, so that memory no part needs soon goes back.
    void releaseSpares();

private:
    // Room for a whole part: a recycled buffer that nothing else holds, or a fresh one.
    QByteArray emptyPart();

    qint64 m_partSize;
    QByteArray m_buffered;
    QList<QByteArray> m_full;
    QList<QByteArray> m_spares;
};

} // namespace murlane
