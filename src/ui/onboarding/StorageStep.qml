import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Setup

// Where calls live: Murlane Cloud with Google sign-in, or the user's own R2
// bucket with its four values and the bucket test.
ColumnLayout {
    id: root

    required property StorageController storage
    readonly property bool managed: storage.mode === Murlane.StorageMode.managed

    spacing: Theme.px(10)

    StorageChoiceRow {
        objectName: "managedChoice"
        Layout.fillWidth: true
        symbol: "person.crop.circle.badge.checkmark"
        text: qsTr("Murlane Cloud")
        detail: qsTr("Google sign-in · transcript database · private media")
        selected: root.managed
        onClicked: root.storage.selectMode(Murlane.StorageMode.managed)
    }
    StorageChoiceRow {
        objectName: "r2Choice"
        Layout.fillWidth: true
        symbol: "shippingbox.fill"
        text: qsTr("My Cloudflare R2")
        detail: qsTr("Your bucket · live media streaming · private meeting index")
        selected: !root.managed
        onClicked: root.storage.selectMode(Murlane.StorageMode.ownR2)
    }

    // Murlane Cloud account.
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: Theme.px(4)
        visible: root.managed
        spacing: Theme.px(10)

        Rectangle {
            objectName: "connectedAccount"
            Layout.fillWidth: true
            visible: root.storage.signedIn
            implicitHeight: Theme.px(48)
            radius: Theme.px(8)
            color: OnboardingStyle.ink(0.065)

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.px(12)
                anchors.rightMargin: Theme.px(12)
                spacing: Theme.px(9)
                Icon {
                    symbol: "checkmark.circle.fill"
                    size: 13
                    color: Theme.alpha(OnboardingStyle.colors.green, 0.9)
                }
                ColumnLayout {
                    spacing: Theme.px(2)
                    Layout.fillWidth: true
                    ThemedText {
                        text: qsTr("Connected")
                        size: 11
                        weight: Font.DemiBold
                        colors: OnboardingStyle.colors
                    }
                    ThemedText {
                        text: root.storage.managedEmail.length > 0 ? root.storage.managedEmail : qsTr("Google account")
                        size: 10
                        inkOpacity: 0.48
                        colors: OnboardingStyle.colors
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                OnboardingTextButton {
                    objectName: "signOut"
                    text: qsTr("Sign out")
                    onClicked: root.storage.signOut()
                }
            }
        }
        OnboardingPrimaryButton {
            objectName: "signIn"
            Layout.fillWidth: true
            visible: !root.storage.signedIn
            symbol: "person.crop.circle.badge.plus"
            text: root.storage.isSigningIn ? qsTr("Opening Google…") : qsTr("Continue with Google")
            enabled: !root.storage.isSigningIn
            onClicked: root.storage.signIn()
        }
        ThemedText {
            objectName: "statusLine"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.storage.statusMessage
            size: 10
            weight: Font.Medium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: root.storage.isStorageConfigured ? Theme.alpha(OnboardingStyle.colors.green, 0.85)
                                                    : Theme.alpha(OnboardingStyle.colors.orange, 0.9)
        }
        CopyButton {
            objectName: "copySignInAddress"
            Layout.alignment: Qt.AlignHCenter
            visible: root.storage.signInAddress.length > 0
            copyText: root.storage.signInAddress
            colors: OnboardingStyle.colors
        }
    }

    // The user's own bucket.
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: Theme.px(4)
        visible: !root.managed
        spacing: Theme.px(8)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.px(8)
            OnboardingField {
                objectName: "accountID"
                Layout.fillWidth: true
                prompt: qsTr("R2 account ID")
                text: root.storage.r2AccountID
                onEdited: (text) => root.storage.r2AccountID = text
            }
            OnboardingField {
                objectName: "bucket"
                Layout.fillWidth: true
                prompt: qsTr("Bucket name")
                text: root.storage.r2Bucket
                onEdited: (text) => root.storage.r2Bucket = text
            }
        }
        OnboardingField {
            objectName: "accessKeyID"
            Layout.fillWidth: true
            secure: true
            prompt: qsTr("Access key ID")
            text: root.storage.r2AccessKeyID
            onEdited: (text) => root.storage.r2AccessKeyID = text
        }
        OnboardingField {
            objectName: "secretAccessKey"
            Layout.fillWidth: true
            secure: true
            prompt: qsTr("Secret access key")
            text: root.storage.r2SecretAccessKey
            onEdited: (text) => root.storage.r2SecretAccessKey = text
        }
        RowLayout {
            Layout.fillWidth: true
            OnboardingCheckStatus {
                objectName: "r2Status"
                Layout.fillWidth: true
                check: root.storage.r2Check
                idleText: root.storage.isStorageConfigured ? qsTr("Test this bucket before continuing")
                                                           : qsTr("All four values are required")
            }
            OnboardingTextButton {
                objectName: "testConnection"
                text: qsTr("Test connection")
                weight: Font.DemiBold
                inkOpacity: 0.7
                enabled: root.storage.canTestR2
                onClicked: root.storage.testR2()
            }
        }
        SymbolLabel {
            Layout.fillWidth: true
            visible: root.storage.keyringMessage.length > 0
            symbol: "exclamationmark.triangle.fill"
            text: root.storage.keyringMessage
            size: 10
            color: Theme.alpha(OnboardingStyle.colors.orange, 0.9)
        }
    }
}
