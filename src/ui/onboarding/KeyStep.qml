import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Setup

// One API key: the masked field (the stored key, stored again on every
// edit), the check's status line, "Test key" and the vendor's key page.
ColumnLayout {
    id: root

    required property KeyEntryController key
    property string label
    property string prompt

    spacing: Theme.px(10)

    ThemedText {
        text: root.label
        size: 10.5
        weight: Font.DemiBold
        inkOpacity: 0.56
        colors: OnboardingStyle.colors
    }
    OnboardingField {
        objectName: "keyField"
        Layout.fillWidth: true
        secure: true
        prompt: root.prompt
        text: root.key.key
        onEdited: (text) => root.key.edit(text)
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.px(10)

        OnboardingCheckStatus {
            objectName: "checkStatus"
            Layout.fillWidth: true
            check: root.key.check
            idleText: qsTr("Paste a key to verify automatically")
        }
        OnboardingTextButton {
            objectName: "testButton"
            text: qsTr("Test key")
            size: 10
            weight: Font.DemiBold
            inkOpacity: 0.7
            enabled: root.key.canTest
            onClicked: root.key.test()
        }
        OnboardingTextButton {
            text: qsTr("Create an API key")
            inkOpacity: 0.58
            onClicked: root.key.openSignUpPage()
        }
    }
    SymbolLabel {
        objectName: "keyringMessage"
        Layout.fillWidth: true
        visible: root.key.keyringMessage.length > 0
        symbol: "exclamationmark.triangle.fill"
        text: root.key.keyringMessage
        size: 10
        color: Theme.alpha(OnboardingStyle.colors.orange, 0.9)
    }
}
