import QtQuick

// The program's waveform glyph: six rounded bars, scaled into the item.
Item {
    id: root

    property color color: "white"
    // Bar heights as a share of the glyph's height, left to right.
    readonly property var bars: [0.36, 0.7, 1.0, 0.78, 0.5, 0.26]

    Row {
        anchors.fill: parent
        spacing: root.width / 6 * 0.45

        Repeater {
            model: root.bars
            Rectangle {
                required property real modelData
                width: root.width / 6 * 0.55
                height: root.height * modelData
                radius: width / 2
                anchors.verticalCenter: parent.verticalCenter
                color: root.color
            }
        }
    }
}
