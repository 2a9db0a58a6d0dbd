#pragma once

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

namespace murlane {

// The state of the settings window's calendar card: not checked, checking,
// the connected calendars answered, Murlane Cloud asks for a new Google
// connection, or the check failed with the text the user reads.
class CalendarConnectionCheck : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The calendar card owns its check")

public:
    enum class State { Failed, Idle, Checking, Connected, NeedsReconnect };
    Q_ENUM(State)

private:
    Q_PROPERTY(State state READ state NOTIFY changed)
    // The failure's text; "" in every other state.
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    explicit CalendarConnectionCheck(QObject* parent = nullptr);

    State state() const { return m_state; }
    QString message() const { return m_message; }

    void set(State state, const QString& message = {});

    // Equal when the same state and, for a failure, the same text.
    bool equals(State state, const QString& message = {}) const;

Q_SIGNALS:
    void changed();

private:
    State m_state = State::Idle;
    QString m_message;
};

} // namespace murlane
