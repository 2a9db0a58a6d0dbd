#pragma once

// An in-process double (a TestHttpServer and what is built on it) that serves
// from a thread of its own instead of the test's. A suite that drives the
// real program reads its windows with blocking calls; a double on the test's
// thread would answer the program only between those reads, and a step of
// the program that waits on it would wait on the test.
#include <QObject>
#include <QThread>

#include <memory>
#include <type_traits>
#include <utility>

namespace murlane::realprogram {

template <typename Double> class OnOwnThread {
public:
    // Builds the double on its thread with these arguments (copied there).
    template <typename... Arguments> explicit OnOwnThread(Arguments... arguments) {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        run([&](std::unique_ptr<Double>& made) { made = std::make_unique<Double>(arguments...); });
    }

    ~OnOwnThread() {
        QThread* const owner = QThread::currentThread();
        run([&](std::unique_ptr<Double>& made) {
            made.reset();
            m_context.moveToThread(owner);
        });
        m_thread.quit();
        m_thread.wait();
    }

    OnOwnThread(const OnOwnThread&) = delete;
    OnOwnThread& operator=(const OnOwnThread&) = delete;

    // Calls function(double) on the double's thread and waits for its result.
    template <typename Function> auto operator()(Function function) {
        using Result = std::invoke_result_t<Function, Double&>;
        if constexpr (std::is_void_v<Result>) {
            run([&](std::unique_ptr<Double>& made) { function(*made); });
        } else {
            Result result{};
            run([&](std::unique_ptr<Double>& made) { result = function(*made); });
            return result;
        }
    }

private:
    template <typename Step> void run(Step step) {
        QMetaObject::invokeMethod(
            &m_context, [&] { step(m_double); }, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_context;
    std::unique_ptr<Double> m_double;
};

} // namespace murlane::realprogram
