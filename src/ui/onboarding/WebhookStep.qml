import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Setup

// Delivery of finished calls to the user's own HTTPS endpoint: the switch,
// and while it is on the address, the optional secret and a readiness line.
ColumnLayout {
    id: root

    required property WebhookController webhook

    spacing: Theme.px(14)

    OnboardingToggleRow {
        objectName: "webhookSwitch"
        Layout.fillWidth: true
        Layout.leftMargin: Theme.px(2)
        Layout.rightMargin: Theme.px(2)
        symbol: "link"
        title: qsTr("External webhook")
        detail: qsTr("Deliver after transcription and analysis")
        checked: root.webhook.enabled
        onToggled: (value) => root.webhook.enabled = value
    }
    ColumnLayout {
        Layout.fillWidth: true
        visible: root.webhook.enabled
        spacing: Theme.px(8)

        OnboardingField {
            objectName: "address"
            Layout.fillWidth: true
            prompt: qsTr("https://hooks.example.com/murlane")
            text: root.webhook.address
            onEdited: (text) => root.webhook.address = text
        }
        OnboardingField {
            objectName: "secret"
            Layout.fillWidth: true
            secure: true
            prompt: qsTr("Bearer secret (optional)")
            text: root.webhook.secret
            onEdited: (text) => root.webhook.secret = text
        }
        SetupStatus {
            objectName: "readiness"
            Layout.fillWidth: true
            ready: root.webhook.isConfigured
            readyText: qsTr("Webhook ready")
            pendingText: qsTr("Enter a valid HTTPS URL")
        }
        SymbolLabel {
            Layout.fillWidth: true
            visible: root.webhook.keyringMessage.length > 0
            symbol: "exclamationmark.triangle.fill"
            text: root.webhook.keyringMessage
            size: 10
            color: Theme.alpha(OnboardingStyle.colors.orange, 0.9)
        }
    }
    ThemedText {
        objectName: "laterHint"
        Layout.fillWidth: true
        visible: !root.webhook.enabled
        text: qsTr("You can add one later from Settings.")
        size: 11
        weight: Font.Medium
        inkOpacity: 0.42
        colors: OnboardingStyle.colors
    }
}
