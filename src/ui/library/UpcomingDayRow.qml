import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components

// One day of the Coming up list: the date column (a dot marks today) and the
// day's events, each a button that offers its title as the next call's name.
RowLayout {
    id: root

    property string dayNumber
    property string month
    property string weekday
    property bool isToday: false
    // {eventID, title, timeText, inProgress}
    property var events: []
    property string adoptedEventID
    property bool adoptionEnabled: true

    signal adopt(string eventID)

    spacing: Theme.px(12)

    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: Theme.px(12)
        Layout.bottomMargin: Theme.px(12)
        Layout.preferredWidth: Theme.px(56)
        Layout.minimumWidth: Theme.px(56)
        spacing: Theme.px(1)
        RowLayout {
            spacing: Theme.px(4)
            ThemedText {
                text: root.dayNumber
                size: 21
                weight: Font.DemiBold
                inkOpacity: 0.9
            }
            Rectangle {
                visible: root.isToday
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: Theme.px(5)
                implicitWidth: Theme.px(5)
                implicitHeight: Theme.px(5)
                radius: width / 2
                color: Theme.window.accent
            }
        }
        ThemedText { text: root.month; size: 9.5; weight: Font.DemiBold; inkOpacity: 0.55 }
        ThemedText { text: root.weekday; size: 9.5; weight: Font.Medium; inkOpacity: 0.4 }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: Theme.px(12)
        Layout.bottomMargin: Theme.px(12)
        spacing: Theme.px(9)

        RowLayout {
            visible: root.events.length === 0
            Layout.topMargin: Theme.px(2)
            Layout.bottomMargin: Theme.px(2)
            spacing: Theme.px(8)
            Rectangle {
                implicitWidth: Theme.px(3)
                implicitHeight: Theme.px(26)
                radius: Theme.px(1.5)
                color: Theme.alpha(Theme.window.ink, 0.18)
            }
            ThemedText {
                text: qsTr("No more events today")
                size: 11.5
                weight: Font.Medium
                inkOpacity: 0.38
            }
        }

        Repeater {
            model: root.events
            delegate: T.AbstractButton {
                id: eventRow
                required property var modelData
                readonly property bool adopted: root.adoptedEventID.length > 0
                                                && root.adoptedEventID === modelData.eventID
                Layout.fillWidth: true
                hoverEnabled: true
                enabled: root.adoptionEnabled
                implicitHeight: eventContent.implicitHeight + 2 * Theme.px(6)
                onClicked: root.adopt(modelData.eventID)
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Pre-fill the recorder's call name with this meeting")

                background: Rectangle {
                    radius: Theme.px(7)
                    color: Theme.alpha(Theme.window.ink, eventRow.hovered ? 0.07 : 0)
                    Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
                }
                contentItem: RowLayout {
                    id: eventContent
                    spacing: Theme.px(8)
                    Rectangle {
                        Layout.fillHeight: true
                        implicitWidth: Theme.px(3)
                        radius: Theme.px(1.5)
                        color: eventRow.modelData.inProgress ? Theme.window.accent
                                                             : Theme.alpha(Theme.window.accent, 0.55)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.px(2)
                        ThemedText {
                            Layout.fillWidth: true
                            text: eventRow.modelData.title
                            size: 11.5
                            weight: Font.Medium
                            inkOpacity: 0.88
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        RowLayout {
                            spacing: Theme.px(6)
                            ThemedText {
                                text: eventRow.modelData.timeText
                                size: 10
                                weight: Font.Medium
                                inkOpacity: 0.42
                            }
                            SymbolLabel {
                                visible: eventRow.adopted
                                symbol: "checkmark"
                                text: qsTr("Set as call name")
                                size: 9
                                weight: Font.DemiBold
                                color: Theme.alpha(Theme.window.green, 0.85)
                                wrapMode: Text.NoWrap
                            }
                            ThemedText {
                                visible: !eventRow.adopted && eventRow.hovered
                                text: qsTr("Use as call name")
                                size: 9
                                weight: Font.Medium
                                inkOpacity: 0.45
                            }
                        }
                    }
                }
            }
        }
    }
}
