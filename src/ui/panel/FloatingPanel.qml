import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Panel

// The control window's content: a dark card with the header above the
// compact row (collapsed), the recording controls (recording) or the idle
// panel, and the meeting memory side panel to the right when it is open.
Item {
    id: root

    required property FloatingPanelController controller
    // Drawn see-through with rounded corners only where a compositor blends
    // the window; without one the transparent corners would come out black,
    // so the card is then opaque and square, filling the window.
    property bool translucent: false

    implicitWidth: Theme.panelColumnWidth
                   + (controller.showsTranscriptPanel ? Theme.hairline + Theme.panelSideWidth : 0)
    implicitHeight: column.implicitHeight

    Rectangle {
        id: card
        anchors.fill: parent
        radius: root.translucent ? Theme.panelRadius : 0
        // The desktop's blur is not ours to ask for: a deep, mostly opaque
        // black stands in for the frosted backdrop under its 0.45 black.
        color: root.translucent ? Qt.rgba(0.07, 0.07, 0.08, 0.86) : Theme.hud.background
        border.width: Theme.hairline
        border.color: Theme.alpha(Theme.hud.ink, 0.08)
    }

    Row {
        anchors.fill: parent
        anchors.margins: Theme.hairline
        clip: true

        ColumnLayout {
            id: column
            width: Theme.panelColumnWidth - Theme.hairline
            spacing: 0

            PanelHeader {
                Layout.fillWidth: true
                controller: root.controller
            }
            Loader {
                Layout.fillWidth: true
                sourceComponent: root.controller.isCollapsed ? compact : null
            }
        }
    }

    Component {
        id: compact
        CompactControls {
            model: root.controller.panel
        }
    }
}
