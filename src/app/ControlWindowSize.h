#pragma once

#include <QRect>
#include <QSizeF>

namespace murlane {

// What the control window's size follows.
struct ControlWindowInputs {
    bool recording = false;
    bool collapsed = false;
    bool sidePanel = false;
    bool readyUpdate = false;
    // The recording controls show a line about the upload (see RecordingControls).
    bool uploadNotice = false;
    // The idle panel's own height in points, when it needs more than the
    // table gives it (a long error message): the window grows to show it.
    qreal idleContentHeight = 0;
};

// The control window's sizes in design points, and the rule that picks one.
namespace ControlWindowSize {

inline constexpr qreal mainWidth = 240;
// The meeting memory side panel with its separator.
inline constexpr qreal transcriptWidth = 281;
inline constexpr qreal expandedHeight = 320;
inline constexpr qreal recordingHeight = 84;
inline constexpr qreal recordingExpandedHeight = 320;
inline constexpr qreal collapsedHeight = 86;
// The idle panel's update row.
inline constexpr qreal updateRowHeight = 34;
// The recording controls' line about the upload.
inline constexpr qreal uploadNoticeHeight = 18;

// The collapsed card ignores the side panel and the update; while recording
// the update row is not shown either. The idle panel is never cut short.
QSizeF target(const ControlWindowInputs& inputs);

// current resized to size with its top edge and left edge kept, so the
// window grows and shrinks downwards under the pointer that opened it.
QRect keepingTopEdge(const QRect& current, const QSize& size);

} // namespace ControlWindowSize

} // namespace murlane
