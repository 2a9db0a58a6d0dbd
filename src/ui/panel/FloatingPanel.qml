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
        objectName: "card"
        anchors.fill: parent
        radius: root.translucent ? Theme.panelRadius : 0
        // The desktop's blur is not ours to ask for: a deep black, mostly
        // opaque, stands in for the frosted backdrop under its 0.45 black.
        color: root.translucent ? Qt.rgba(0.07, 0.07, 0.08, 0.86) : Theme.hud.background
    }

    Item {
        anchors.fill: parent
        clip: true

        ColumnLayout {
            id: column
            width: Theme.panelColumnWidth
            height: parent.height
            spacing: 0

            PanelHeader {
                Layout.fillWidth: true
                controller: root.controller
            }
            Loader {
                id: content
                Layout.fillWidth: true
                Layout.fillHeight: !root.controller.isCollapsed
                sourceComponent: root.controller.isCollapsed ? compact
                               : root.controller.isRecording ? recording : idle
            }
            Item {
                Layout.fillHeight: root.controller.isCollapsed
            }
        }
        Rectangle {
            id: separator
            visible: root.controller.showsTranscriptPanel
            x: Theme.panelColumnWidth
            width: Theme.hairline
            height: parent.height
            color: Theme.alpha(Theme.hud.ink, 0.15)
        }
        Loader {
            objectName: "sidePanel"
            active: root.controller.showsTranscriptPanel
            x: Theme.panelColumnWidth + Theme.hairline
            width: Theme.panelSideWidth
            height: parent.height
            sourceComponent: MeetingMemoryView {
                controller: root.controller
            }
        }
    }
    // The outline over everything, as on the card's edge.
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: "transparent"
        border.width: Theme.hairline
        border.color: Theme.alpha(Theme.hud.ink, 0.08)
    }

    DiscardAlert {
        controller: root.controller
    }

    Component {
        id: compact
        CompactControls {
            model: root.controller.panel
        }
    }
    Component {
        id: recording
        RecordingControls {
            controller: root.controller
        }
    }
    Component {
        id: idle
        IdlePanel {
            controller: root.controller
        }
    }
}
