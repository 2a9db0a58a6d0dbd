#pragma once

#include <QByteArray>
#include <QList>

namespace murlane {

// The in-sequence bytes of one stream that are not yet cut into a part.
class MultipartByteAccumulator {
public:
    explicit MultipartByteAccumulator(qint64 partSize);

    qint64 partSize() const { return m_partSize; }
    const QByteArray& buffered() const { return m_buffered; }

    void append(const QByteArray& bytes);
    // Cuts every whole part off the front, each into a buffer of its own, so the
    // cut bytes can be dropped from here at once.
    QList<QByteArray> takeFullParts();
    // The rest, which may be shorter than a part; empty when nothing is left.
    QByteArray takeRemainder();

private:
    qint64 m_partSize;
    QByteArray m_buffered;
};

} // namespace murlane
