#pragma once

#include <QObject>

class QSocketNotifier;

namespace murlane {

// SIGTERM and SIGINT as a Qt signal on the GUI thread. The handler itself
// only writes one byte to a socket pair (the one thing a signal handler may
// safely do); the notifier on the other end turns it into quitRequested(),
// which goes through the same quit rules as the tray's Quit, so a recording
// is saved before the process ends. One instance per process.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place.
    bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    // Once per signal received.
    void quitRequested(int signalNumber);

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace murlane
