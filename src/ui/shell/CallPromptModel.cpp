/*
 * Holds one detected call with its two actions and runs the timer that takes an unanswered prompt
 * down. The buttons, the timer and the owner all go through hide(), which also stops the pending
 * timer. Each show() starts its own timer with its own cancellation token, so an earlier timer
 * cannot hide a later prompt.
 */
#include "ui/shell/CallPromptModel.h"

#include "ui/shell/ShellLogging.h"

namespace murlane {

CallPromptModel::CallPromptModel(Sleeper sleeper, QObject* parent)
    : QObject(parent)
    , m_sleeper(std::move(sleeper)) {}

CallPromptModel::~CallPromptModel() {
    cancelAutoHide();
}

void CallPromptModel::show(const DetectedCall& call, std::function<void()> onStart,
                           std::function<void()> onDismiss) {
    cancelAutoHide();
    // A prompt already on screen goes at once, without sliding out.
    if (m_visible)
        Q_EMIT hidden();
    m_call = call;
    m_onStart = std::move(onStart);
    m_onDismiss = std::move(onDismiss);
    m_visible = true;
    Q_EMIT changed();
    Q_EMIT shown();
    qCDebug(lcShell).noquote() << "The call prompt shows a call in" << call.appName;

    CancellationToken cancellation;
    m_autoHide = cancellation;
    autoHide(QPointer<CallPromptModel>(this), m_sleeper, std::move(cancellation));
}

void CallPromptModel::hide() {
    cancelAutoHide();
    if (!m_visible)
        return;
    // The call is kept, so title, participants and height stay the same while the window slides
    // out.
    m_visible = false;
    Q_EMIT changed();
    Q_EMIT hidden();
}

void CallPromptModel::recordCall() {
    // The action may show the control panel and start a recording; the prompt
    // is gone before either happens.
    const std::function<void()> action = m_visible ? m_onStart : nullptr;
    hide();
    if (action)
        action();
}

void CallPromptModel::snooze() {
    // Copied before hide(), because a listener to hidden() may show another prompt and replace the
    // stored action. Without a visible prompt the copy is empty, so a second click does nothing.
    const std::function<void()> action = m_visible ? m_onDismiss : nullptr;
    hide();
    if (action)
        action();
}

void CallPromptModel::cancelAutoHide() {
    if (auto pending = std::exchange(m_autoHide, std::nullopt))
        pending->cancel();
}

// Static, with arguments taken by value: the coroutine can outlive the model and must not rely on
// its members.
QCoro::Task<void> CallPromptModel::autoHide(QPointer<CallPromptModel> self, Sleeper sleeper,
                                            CancellationToken cancellation) {
    try {
        co_await sleeper(autoHideDelay, cancellation);
    } catch (const SleepCancelled&) {
        co_return;
    }
    // The wait may end just before it is cancelled, without throwing; the token is asked again so
    // that the old timer leaves a new prompt alone.
    if (self && !cancellation.isCancelled()) {
        qCDebug(lcShell) << "The call prompt went unanswered and hides";
        self->hide();
    }
}

QString CallPromptModel::title() const {
    const QString trimmed = m_call && m_call->title ? m_call->title->trimmed() : QString();
    return trimmed.isEmpty() ? QStringLiteral("Call detected") : trimmed;
}

QString CallPromptModel::sourceLine() const {
    return m_call ? tr("Call detected in ") + m_call->appName : QString();
}

bool CallPromptModel::hasParticipants() const {
    return m_call && !m_call->participants.isEmpty();
}

QString CallPromptModel::participantsLine() const {
    // With four participants A, B, C and D this gives "A, B, C"; with fewer it gives those there
    // are.
    return m_call ? m_call->participants.mid(0, 3).join(QStringLiteral(", ")) : QString();
}

int CallPromptModel::panelHeight() const {
    return hasParticipants() ? heightWithParticipants : heightWithoutParticipants;
}

} // namespace murlane
