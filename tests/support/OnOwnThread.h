#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <memory>
#include <type_traits>
#include <utility>

// One of the in-process doubles (an HTTP test server and what it serves) on a
// thread of its own, made, used and destroyed there. A suite that blocks its
// own thread for long stretches (reading another program's accessibility
// tree is one synchronous D-Bus call after another) would otherwise leave the
// double unserved meanwhile, and the program under test would wait on it.
// Everything the test does with the double goes through run(), which waits
// until it has run on the double's thread.
template <typename Double> class OnOwnThread {
public:
    template <typename... Arguments>
    explicit OnOwnThread(Arguments&&... arguments)
        : m_context(new QObject) {
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
        call([&](std::unique_ptr<Double>& made) {
            made = std::make_unique<Double>(std::forward<Arguments>(arguments)...);
        });
    }

    ~OnOwnThread() {
        call([](std::unique_ptr<Double>& made) { made.reset(); });
        m_thread.quit();
        m_thread.wait();
    }

    OnOwnThread(const OnOwnThread&) = delete;
    OnOwnThread& operator=(const OnOwnThread&) = delete;

    // Runs work(double) on the double's thread and returns what it returns.
    template <typename Work> auto run(Work&& work) {
        return call([&](std::unique_ptr<Double>& made) { return work(*made); });
    }

private:
    // Runs work(pointer) on the double's thread: the constructor and the
    // destructor make and end the double there.
    template <typename Work> auto call(Work&& work) {
        using Result = std::invoke_result_t<Work&, std::unique_ptr<Double>&>;
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(
                m_context, [&] { work(m_double); }, Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(
                m_context, [&] { result = work(m_double); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    QThread m_thread;
    QObject* m_context;
    std::unique_ptr<Double> m_double;
};
