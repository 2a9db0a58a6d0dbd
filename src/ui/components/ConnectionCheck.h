#pragma once

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

namespace murlane {

// The state of one connection or key test as a status line shows it: not
// run yet, running, or finished with the text the user reads. The onboarding
// and the settings window both use it for their key, storage and webhook
// tests; the object behind the window owns one per test and moves it.
class ConnectionCheck : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    enum class State { Idle, Running, Success, Failure };
    Q_ENUM(State)

private:
    Q_PROPERTY(State state READ state NOTIFY changed)
    // The text of a finished test ("" while idle or running).
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    explicit ConnectionCheck(QObject* parent = nullptr);

    State state() const { return m_state; }
    QString message() const { return m_message; }

    Q_INVOKABLE void reset();
    Q_INVOKABLE void start();
    Q_INVOKABLE void succeed(const QString& message);
    Q_INVOKABLE void fail(const QString& message);

Q_SIGNALS:
    void changed();

private:
    void set(State state, const QString& message);

    State m_state = State::Idle;
    QString m_message;
};

} // namespace murlane
