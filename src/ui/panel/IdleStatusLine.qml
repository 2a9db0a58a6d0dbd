import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Panel

// The idle panel's line under the record button: the running time over the
// level bars while recording, an empty line while a start or a save runs,
// how the last save ended, the last error, or "Start Recording". A warning
// or an error is shown whole: the panel grows to hold a long one.
Item {
    id: root

    required property FloatingPanelController controller
    readonly property ControlPanelModel panel: controller.panel
    readonly property int line: panel.statusLine

    implicitWidth: Theme.panelColumnWidth
    implicitHeight: Math.max(Theme.px(26), shown.implicitHeight)
    readonly property Item shown: line === ControlPanelModel.ElapsedLine ? elapsed
                                : line === ControlPanelModel.SavedLine ? saved
                                : line === ControlPanelModel.WarningLine ? warning
                                : line === ControlPanelModel.ErrorLine ? error
                                : plain

    ColumnLayout {
        id: elapsed
        visible: root.line === ControlPanelModel.ElapsedLine
        anchors.centerIn: parent
        spacing: Theme.px(4)

        ThemedText {
            Layout.alignment: Qt.AlignHCenter
            colors: Theme.hud
            text: root.panel.elapsedText
            size: 13
            weight: Font.Medium
            mono: true
            inkOpacity: 1
        }
        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: meter.implicitWidth
            implicitHeight: Theme.px(20)
            AudioWaveform {
                id: meter
                anchors.centerIn: parent
                micLevel: root.controller.micLevel
                systemLevel: root.controller.systemLevel
            }
        }
    }
    SymbolLabel {
        id: saved
        objectName: "savedLine"
        visible: root.line === ControlPanelModel.SavedLine
        anchors.centerIn: parent
        symbol: "checkmark.circle.fill"
        text: qsTr("Saved to Meetings")
        size: 11
        weight: Font.DemiBold
        color: Theme.alpha(Theme.hud.green, 0.9)
        wrapMode: Text.NoWrap
    }
    ColumnLayout {
        id: warning
        visible: root.line === ControlPanelModel.WarningLine
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.px(3)

        SymbolLabel {
            Layout.alignment: Qt.AlignHCenter
            symbol: "exclamationmark.circle.fill"
            text: qsTr("Saved with a warning")
            size: 10
            weight: Font.DemiBold
            color: Theme.alpha(Theme.hud.orange, 0.9)
            wrapMode: Text.NoWrap
        }
        Text {
            objectName: "warningText"
            Layout.fillWidth: true
            // Read out as the other lines are.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: root.panel.statusMessage
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: Theme.font(9, Font.Medium)
            color: Theme.alpha(Theme.hud.orange, 0.9)
        }
    }
    Text {
        id: error
        objectName: "errorText"
        visible: root.line === ControlPanelModel.ErrorLine
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: root.panel.statusMessage
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font: Theme.font(10, Font.Medium)
        color: Theme.alpha(Theme.hud.red, 0.9)
    }
    ThemedText {
        id: plain
        objectName: "startLine"
        visible: root.line === ControlPanelModel.StartLine || root.line === ControlPanelModel.BlankLine
        anchors.centerIn: parent
        colors: Theme.hud
        // While a start or a save runs the step shows above; the empty line
        // keeps the layout from jumping.
        text: root.line === ControlPanelModel.StartLine ? qsTr("Start Recording") : " "
        size: 12
        weight: Font.Medium
        inkOpacity: 0.5
    }
}
