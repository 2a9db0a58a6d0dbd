#include "recorder/LevelPacer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace murlane {

std::shared_ptr<LevelPacer> LevelPacer::create(Deliver deliver, std::chrono::milliseconds interval) {
    return std::shared_ptr<LevelPacer>(new LevelPacer(std::move(deliver), interval));
}

LevelPacer::LevelPacer(Deliver deliver, std::chrono::milliseconds interval)
    : m_deliver(std::move(deliver)),
      m_interval(interval) {}

void LevelPacer::report(float mic, float system) {
    {
        std::lock_guard lock(m_lock);
        m_mic = mic;
        m_system = system;
        if (std::exchange(m_crossing, true))
            return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = shared_from_this()] { self->handOverWhenDue(); },
        Qt::QueuedConnection);
}

void LevelPacer::handOverWhenDue() {
    const qint64 wait = m_sinceHandOver.isValid() ? m_interval.count() - m_sinceHandOver.elapsed() : 0;
    if (wait <= 0) {
        handOver();
        return;
    }
    QTimer::singleShot(std::chrono::milliseconds(wait), Qt::PreciseTimer, QCoreApplication::instance(),
                       [self = shared_from_this()] { self->handOver(); });
}

void LevelPacer::handOver() {
    float mic = 0;
    float system = 0;
    {
        std::lock_guard lock(m_lock);
        mic = m_mic;
        system = m_system;
        m_crossing = false;
    }
    m_sinceHandOver.start();
    m_deliver(mic, system);
}

} // namespace murlane
