#pragma once

#include "app/ShellWindow.h"

#include <QPointer>
#include <QTimer>

#include <functional>

class QVariantAnimation;

namespace murlane {

// The floating control panel's window: frameless, above other windows, kept
// out of the taskbar and the window switcher, movable by its background. Its
// size follows the recorder's state through a table (ControlWindowSize);
// every change resizes it over 0.2 s keeping its top edge, and bursts of
// changes are coalesced for 0.02 s into one resize.
//
// Where a compositor blends windows, the card is drawn see-through with round
// corners; without one transparent pixels come out black, so the card is
// then opaque.
class ControlWindow : public ShellWindow {
    Q_OBJECT
    Q_PROPERTY(bool translucent READ isTranslucent CONSTANT)
public:
    static constexpr int resizeDurationMs = 200;
    static constexpr int resizeDebounceMs = 20;

    // targetSize gives the size the window should have now, in logical pixels.
    ControlWindow(QQmlEngine* engine, std::function<QSize()> targetSize, QWindow* parent = nullptr);
    ~ControlWindow() override;

    bool isTranslucent() const { return m_translucent; }

    // Debounced: one resize 0.02 s after the last request.
    void scheduleResize();
    // At once, animated while the window is on screen; nothing when the
    // window already has the target size.
    void resizeNow();
    // Whether a debounced or animated resize is still under way.
    bool isResizing() const;

    // Whether a compositing manager owns the display's compositing selection.
    static bool compositorIsRunning();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<QSize()> m_targetSize;
    bool m_translucent;
    QTimer m_debounce;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace murlane
