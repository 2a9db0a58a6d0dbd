import QtQuick
import QtQuick.Shapes
import Murlane.Components

// The small spinning progress indicator of a running test.
Item {
    id: root

    property real size: 10
    property color color: Theme.alpha(Theme.window.ink, 0.5)

    implicitWidth: Theme.px(size)
    implicitHeight: Theme.px(size)

    Shape {
        id: arc
        anchors.fill: parent

        ShapePath {
            strokeColor: root.color
            strokeWidth: Math.max(1.5, root.width / 7)
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap

            PathAngleArc {
                centerX: root.width / 2
                centerY: root.height / 2
                radiusX: root.width / 2 - 1.5
                radiusY: root.height / 2 - 1.5
                startAngle: 0
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
