#pragma once

#include "recorder/RecordingBorder.h"

#include <QPainterPath>
#include <QRasterWindow>
#include <QRect>
#include <QRectF>
#include <QRegion>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace murlane {

class OwnWindowRegistry;

// The red outline around the display being recorded: 2 px wide, its two top
// corners rounded with a radius of 18 px, its bottom corners square, with
// the whole stroke inside the display's edge.
class RecordingOverlayView : public QRasterWindow {
    Q_OBJECT
public:
    RecordingOverlayView(double borderWidth, double cornerRadius);

    double borderWidth() const { return m_borderWidth; }
    double cornerRadius() const { return m_cornerRadius; }

    // In coordinates whose y grows downward (the top edge at rect.top()):
    // from the bottom-left corner up, round over the top-left and top-right
    // corners, down the right side and back along the straight bottom. The
    // radius is at most half the rectangle's width and half its height.
    static QPainterPath topRoundedRectPath(const QRectF& rect, double radius);
    // The ring the stroke covers within a window of this size: what the
    // window is shaped to, so that without a compositor nothing but the
    // outline covers the screen.
    static QRegion outlineRegion(const QSize& size, double borderWidth, double cornerRadius);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double m_borderWidth;
    double m_cornerRadius;
};

// The recorder's border: one frameless, transparent, always-on-top window
// over the captured monitor's full geometry that every click passes through,
// on every workspace. It is listed among the program's own windows, so the
// capture paints over it and the outline never appears in a recording.
class RecordingOverlayWindow : public RecordingBorder {
public:
    // The monitor with a capture display id: its geometry on the X screen,
    // or none when no monitor has that id. Empty: the capture layer's list
    // of RandR monitors.
    using MonitorLookup = std::function<std::optional<QRect>(std::uint32_t displayID)>;

    explicit RecordingOverlayWindow(std::shared_ptr<OwnWindowRegistry> ownWindows,
                                    MonitorLookup monitors = {});
    ~RecordingOverlayWindow() override;

    void show(std::optional<std::uint32_t> displayID) override;
    void hide() override;
    bool isShown() const override { return m_window != nullptr; }

    // The window while the border is shown.
    RecordingOverlayView* window() const { return m_window.get(); }

    // The monitors of the capture layer (RandR), asked of the X server.
    static std::optional<QRect> monitorGeometry(std::uint32_t displayID);

private:
    void unregister();

    std::shared_ptr<OwnWindowRegistry> m_ownWindows;
    MonitorLookup m_monitors;
    std::unique_ptr<RecordingOverlayView> m_window;
    std::optional<std::uint32_t> m_registeredWindow;
};

} // namespace murlane
