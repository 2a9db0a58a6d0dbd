/*
 * Derives the spinner's character from the clock time alone, with no counter kept, so callers
 * passing the same time get the same frame. frameAt() takes the list from frames() and lets
 * frameIndexAt() turn the time into a position in it.
 */
#include "ui/components/SpinnerFrames.h"

#include <QTimeZone>

namespace murlane {

SpinnerFrames::SpinnerFrames(QObject* parent)
    : QObject(parent) {}

SpinnerFrames* SpinnerFrames::create(QQmlEngine* qmlEngine, QJSEngine* jsEngine) {
    Q_UNUSED(qmlEngine)
    Q_UNUSED(jsEngine)
    return new SpinnerFrames;
}

QStringList SpinnerFrames::frames() {
    static const QStringList list = [] {
        QStringList result;
        for (char16_t c : {0x280b, 0x2819, 0x2839, 0x2838, 0x283c, 0x2834, 0x2826, 0x2827, 0x2807, 0x280f}) {
            result << QString(QChar(c));
        }
        return result;
    }();
    return list;
}

int SpinnerFrames::frameIndexAt(const QDateTime& at, int frameCount) {
    if (frameCount <= 0) {
        return 0;
    }
    static const qint64 reference =
        QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    const qint64 sinceReference = at.toMSecsSinceEpoch() - reference;
    // Floor division, so times before the reference still step forward.
    qint64 step = sinceReference / interval();
    // Division truncates toward zero: if interval() were 100, -50 would give step 0 with remainder
    // -50, corrected here to -1.
    if (sinceReference % interval() < 0) {
        --step;
    }
    const qint64 index = step % frameCount;
    // The remainder keeps the sign of step: with ten frames, step -1 gives -1, which wraps to 9.
    return int(index < 0 ? index + frameCount : index);
}

QString SpinnerFrames::frameAt(const QDateTime& at) const {
    const QStringList list = frames();
    return list.at(frameIndexAt(at, int(list.size())));
}

} // namespace murlane
