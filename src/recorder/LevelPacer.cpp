/*
 * report() stores the levels and, unless a hand-over is under way or came too recently, queues
 * handOver() on the GUI thread, which takes the newest pair and delivers it. The timer calls the
 * same method for levels left waiting. One lock guards the levels, both flags and the time of the
 * last hand-over.
 */
#include "recorder/LevelPacer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace murlane {

std::shared_ptr<LevelPacer> LevelPacer::create(Deliver deliver, std::chrono::milliseconds interval) {
    auto pacer = std::shared_ptr<LevelPacer>(new LevelPacer(std::move(deliver), interval));
    // The pacer owns the timer, so a strong reference in this connection would keep both alive for
    // good.
    QObject::connect(pacer->m_tail, &QTimer::timeout, [weak = std::weak_ptr<LevelPacer>(pacer)] {
        if (const auto self = weak.lock())
            self->handOver(false);
    });
    return pacer;
}

LevelPacer::LevelPacer(Deliver deliver, std::chrono::milliseconds interval)
    : m_deliver(std::move(deliver))
    , m_interval(interval)
    , m_tail(new QTimer) {
    m_tail->setSingleShot(true);
    // The default interval of 100 ms gives 150 ms.
    m_tail->setInterval(interval * 3 / 2);
}

LevelPacer::~LevelPacer() {
    // The capture may hold the last reference, on its own thread.
    if (QThread::currentThread() == m_tail->thread())
        delete m_tail;
    else
        m_tail->deleteLater();
}

void LevelPacer::report(float mic, float system) {
    {
        std::lock_guard lock(m_lock);
        m_mic = mic;
        m_system = system;
        m_waiting = true;
        if (m_crossing || (m_handedOverAt && Clock::now() - *m_handedOverAt < m_interval))
            return;
        m_crossing = true;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = shared_from_this()] { self->handOver(true); },
        Qt::QueuedConnection);
}

void LevelPacer::handOver(bool crossed) {
    float mic = 0;
    float system = 0;
    {
        std::lock_guard lock(m_lock);
        // The timer leaves a report that is crossing to its own hand-over.
        if (!crossed && m_crossing)
            return;
        m_crossing = false;
        // With nothing waiting the timer is not set again; it rests until the next hand-over.
        if (!std::exchange(m_waiting, false))
            return;
        mic = m_mic;
        system = m_system;
        m_handedOverAt = Clock::now();
    }
    m_tail->start();
    // Called outside the lock, so a receiver that calls report() does not deadlock.
    m_deliver(mic, system);
}

} // namespace murlane
