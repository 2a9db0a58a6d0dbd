#pragma once

#include "app/ShellWindow.h"

#include <QPointer>

class QAbstractAnimation;

namespace murlane {

class CallPromptModel;

// The call prompt on screen: a small frameless window at the right edge of
// the primary screen that never takes the focus from the call the user is
// in. It slides in when the model shows a call and out when the model hides
// it; a prompt replaced by a new call goes at once, without sliding.
class CallPromptWindow : public ShellWindow {
    Q_OBJECT
public:
    static constexpr int slideInMs = 240;
    static constexpr int slideOutMs = 180;
    // Points between the prompt and the screen's right edge.
    static constexpr qreal edgeMargin = 18;

    CallPromptWindow(QQmlEngine* engine, CallPromptModel& model, QWindow* parent = nullptr);
    ~CallPromptWindow() override;

    // Where the prompt rests on screen: its final frame, in logical pixels.
    QRect restingFrame() const;
    bool isSliding() const;

private:
    void slideIn();
    void slideOut();
    void stopSliding();

    CallPromptModel& m_model;
    QPointer<QAbstractAnimation> m_slide;
};

} // namespace murlane
