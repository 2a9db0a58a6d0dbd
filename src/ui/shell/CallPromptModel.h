#pragma once

#include "core/CancellationToken.h"
#include "core/Sleeper.h"
#include "recorder/DetectedCall.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>
#include <QtQmlIntegration>

#include <chrono>
#include <functional>
#include <optional>

namespace murlane {

// What the call prompt shows and when: a detected call's title, the program it
// runs in, up to three participants and the two actions, "Record call" and
// "Snooze 15 min". The prompt hides itself after fourteen seconds without running
// either action, so a prompt nobody answered never snoozes detection. The window
// that draws it binds to these properties and slides in on shown(), out on hidden().
class CallPromptModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program makes the call prompt's model")
    Q_PROPERTY(bool visible READ isVisible NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString sourceLine READ sourceLine NOTIFY changed)
    Q_PROPERTY(bool hasParticipants READ hasParticipants NOTIFY changed)
    Q_PROPERTY(QString participantsLine READ participantsLine NOTIFY changed)
    Q_PROPERTY(int panelWidth READ panelWidth CONSTANT)
    Q_PROPERTY(int panelHeight READ panelHeight NOTIFY changed)
public:
    static constexpr std::chrono::seconds autoHideDelay{14};
    static constexpr int width = 324;
    static constexpr int heightWithParticipants = 136;
    static constexpr int heightWithoutParticipants = 116;

    explicit CallPromptModel(Sleeper sleeper = realSleeper(), QObject* parent = nullptr);
    ~CallPromptModel() override;

    // Shows the prompt for `call`, replacing one already shown; the fourteen
    // seconds count from here.
    void show(const DetectedCall& call, std::function<void()> onStart, std::function<void()> onDismiss);
    // Hides the prompt; without one it only cancels a pending auto-hide.
    Q_INVOKABLE void hide();
    // The two buttons: each hides the prompt first, then runs the owner's action.
    Q_INVOKABLE void recordCall();
    Q_INVOKABLE void snooze();

    bool isVisible() const { return m_visible; }
    const std::optional<DetectedCall>& call() const { return m_call; }
    QString title() const;
    QString sourceLine() const;
    bool hasParticipants() const;
    QString participantsLine() const;
    int panelWidth() const { return width; }
    int panelHeight() const;

Q_SIGNALS:
    void changed();
    void shown();
    void hidden();

private:
    void cancelAutoHide();
    static QCoro::Task<void> autoHide(QPointer<CallPromptModel> self, Sleeper sleeper,
                                      CancellationToken cancellation);

    Sleeper m_sleeper;
    std::optional<CancellationToken> m_autoHide;
    std::optional<DetectedCall> m_call;
    std::function<void()> m_onStart;
    std::function<void()> m_onDismiss;
    bool m_visible = false;
};

} // namespace murlane
