/*
 * Picks the panel's size in points from its state, with collapsed taking precedence over
 * recording, and recording over idle.
 */
#include "app/ControlWindowSize.h"

#include <algorithm>

namespace murlane::ControlWindowSize {

QSizeF target(const ControlWindowInputs& inputs) {
    if (inputs.collapsed)
        return {mainWidth, collapsedHeight};
    const qreal width = inputs.sidePanel ? mainWidth + transcriptWidth : mainWidth;
    if (inputs.recording)
        return {width, inputs.sidePanel ? recordingExpandedHeight
                                        : recordingHeight + (inputs.uploadNotice ? uploadNoticeHeight : 0)};
    // With an update row the table gives 320 + 34 = 354; idle content of 400 wins over that,
    // content of 340 does not.
    return {width,
            std::max(expandedHeight + (inputs.readyUpdate ? updateRowHeight : 0), inputs.idleContentHeight)};
}

QRect keepingTopEdge(const QRect& current, const QSize& size) {
    return QRect(current.topLeft(), size);
}

} // namespace murlane::ControlWindowSize
