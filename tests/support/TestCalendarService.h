#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace murlane {

// A private Evolution Data Server for one test process: a session bus of its
// own whose activated calendar services see fresh XDG folders, with the local
// "Personal" calendar seeded from the given iCalendar text before anything
// connects. The process's session-bus address is switched to it, so create it
// before any code touches the session bus, and only one per process.
//
// The services start on the first connection (D-Bus activation) and are
// stopped, with the bus, when this object goes away.
class TestCalendarService {
public:
    explicit TestCalendarService(const QByteArray& personalCalendar);
    ~TestCalendarService();

    TestCalendarService(const TestCalendarService&) = delete;
    TestCalendarService& operator=(const TestCalendarService&) = delete;

    // Whether the bus runs; errorString() says why not.
    bool isRunning() const { return m_busPid > 0; }
    QString errorString() const { return m_error; }
    QString busAddress() const { return m_address; }

    // Wraps VEVENT blocks into a calendar document.
    static QByteArray calendar(const QByteArray& events);

private:
    void stopServices();

    QTemporaryDir m_root;
    QString m_address;
    qint64 m_busPid = 0;
    QString m_error;
    void* m_connection = nullptr;
};

} // namespace murlane
