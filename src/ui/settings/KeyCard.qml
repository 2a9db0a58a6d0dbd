import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Settings
import Murlane.Setup

// One API key: the masked field that stores the key on every edit, the
// model in use with a link to the vendor's key page, and the test row that
// shows whether the stored key is verified.
Card {
    id: root

    required property KeyEntryController entry
    property string prompt
    property string modelName
    property string modelSymbol
    property string modelNote
    property string idleText

    Field {
        objectName: "keyField"
        Layout.fillWidth: true
        secure: true
        prompt: root.prompt
        text: root.entry.key
        onEdited: value => root.entry.edit(value)
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.px(8)

        SymbolLabel {
            symbol: root.modelSymbol
            text: root.modelName
            size: 10
            weight: Font.Medium
            color: Theme.alpha(root.colors.ink, 0.5)
            wrapMode: Text.NoWrap
            // Only as wide as the model's name; the note takes the rest.
            Layout.fillWidth: false
        }
        ThemedText {
            text: "\u00b7"
            size: 10
            weight: Font.Medium
            inkOpacity: 0.5
        }
        ThemedText {
            text: root.modelNote
            size: 10
            weight: Font.Medium
            inkOpacity: 0.5
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        LinkButton {
            objectName: "createKey"
            text: qsTr("Create API key")
            onClicked: root.entry.openSignUpPage()
        }
    }
    TestRow {
        objectName: "testRow"
        Layout.fillWidth: true
        check: root.entry.check
        idleText: root.idleText
        onTest: root.entry.test()
    }
    KeyringLine {
        Layout.fillWidth: true
        message: root.entry.keyringMessage
    }
}
