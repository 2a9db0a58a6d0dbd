import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Settings
import Murlane.Setup

// "Integrations": the recording webhook. Its switch is the same stored
// default as "Send to webhook" in Recording; the address, the secret and
// the test appear only while it is on, and keep their values while off.
Card {
    id: root

    required property SettingsController controller
    readonly property WebhookController webhook: controller.webhook

    title: qsTr("Recording webhook")
    spacingPoints: 10

    ToggleRow {
        objectName: "sendCompletedCallsToggle"
        Layout.fillWidth: true
        Layout.topMargin: Theme.px(10)
        Layout.bottomMargin: Theme.px(10)
        title: qsTr("Send completed calls")
        detail: qsTr("POST metadata with short-lived private recording links")
        checked: root.webhook.enabled
        onToggled: value => root.webhook.enabled = value
    }
    Divider {
        Layout.fillWidth: true
        visible: root.webhook.enabled
    }
    Field {
        objectName: "webhookAddressField"
        Layout.fillWidth: true
        visible: root.webhook.enabled
        prompt: "https://hooks.example.com/murlane"
        text: root.webhook.address
        onEdited: value => root.webhook.address = value
    }
    Field {
        objectName: "webhookSecretField"
        Layout.fillWidth: true
        visible: root.webhook.enabled
        secure: true
        prompt: qsTr("Optional bearer secret")
        text: root.webhook.secret
        onEdited: value => root.webhook.secret = value
    }
    TestRow {
        objectName: "webhookTestRow"
        Layout.fillWidth: true
        visible: root.webhook.enabled
        check: root.webhook.check
        idleText: qsTr("Test sends a connection.test event without meeting data")
        onTest: root.webhook.test()
    }
    KeyringLine {
        Layout.fillWidth: true
        visible: root.webhook.enabled && message.length > 0
        message: root.webhook.keyringMessage
    }
}
