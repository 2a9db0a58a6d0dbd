import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Settings
import Murlane.Setup

// "Account & Storage": where meeting memory and recordings are stored, the
// account or bucket credentials for that place, and the calendar card last.
ColumnLayout {
    id: root

    required property SettingsController controller
    readonly property Palette colors: Theme.window
    readonly property StorageController storage: controller.storage
    readonly property bool ownR2: storage.mode === Murlane.StorageMode.ownR2

    spacing: Theme.px(14)

    Card {
        objectName: "storageCard"
        Layout.fillWidth: true
        title: qsTr("Meeting storage")
        spacingPoints: 8

        ChoiceRow {
            objectName: "managedChoice"
            Layout.fillWidth: true
            symbol: "icloud.fill"
            text: qsTr("Murlane Cloud")
            detail: qsTr("Google sign-in \u00b7 searchable transcripts \u00b7 private recordings")
            selected: !root.ownR2
            onClicked: root.storage.selectMode(Murlane.StorageMode.managed)
        }
        ChoiceRow {
            objectName: "ownR2Choice"
            Layout.fillWidth: true
            symbol: "shippingbox.fill"
            text: qsTr("My Cloudflare R2")
            detail: qsTr("Your bucket \u00b7 live media streaming \u00b7 private meeting index")
            selected: root.ownR2
            onClicked: root.storage.selectMode(Murlane.StorageMode.ownR2)
        }
    }

    Card {
        objectName: "accountCard"
        Layout.fillWidth: true
        visible: !root.ownR2
        title: qsTr("Murlane Cloud account")

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.px(10)

            Icon {
                symbol: root.storage.signedIn ? "checkmark.circle.fill" : "person.crop.circle.badge.plus"
                size: 13
                color: root.storage.signedIn ? root.colors.green : Theme.alpha(root.colors.ink, 0.5)
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.px(2)
                ThemedText {
                    objectName: "accountName"
                    text: root.storage.managedEmail.length > 0 ? root.storage.managedEmail : qsTr("Not signed in")
                    size: 11.5
                    weight: Font.DemiBold
                    inkOpacity: 0.9
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                ThemedText {
                    text: root.storage.signedIn ? qsTr("Meeting database and private R2 are connected")
                                                : qsTr("Google sign-in is required")
                    size: 10
                    inkOpacity: 0.5
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            PillButton {
                objectName: "signOutButton"
                visible: root.storage.signedIn
                text: qsTr("Sign out")
                onClicked: root.storage.signOut()
            }
            PillButton {
                objectName: "signInButton"
                visible: !root.storage.signedIn
                prominent: true
                text: root.storage.isSigningIn ? qsTr("Opening Google…") : qsTr("Continue with Google")
                enabled: !root.storage.isSigningIn
                onClicked: root.storage.signIn()
            }
        }
        SymbolLabel {
            objectName: "accountStatus"
            Layout.fillWidth: true
            visible: root.storage.statusMessage.length > 0
            text: root.storage.statusMessage
            size: 10
            weight: Font.Medium
            // The icon follows the sign-in state, not the text: while signed
            // in, every message is about a working account.
            symbol: root.storage.signedIn ? "checkmark.circle.fill"
                  : root.storage.statusMessage === "Signed out" ? "info.circle.fill"
                  : "exclamationmark.circle.fill"
            color: root.storage.signedIn ? Theme.alpha(root.colors.green, 0.86)
                 : root.storage.statusMessage === "Signed out" ? Theme.alpha(root.colors.ink, 0.5)
                 : Theme.alpha(root.colors.orange, 0.9)
        }
        CopyButton {
            objectName: "copySignInAddress"
            visible: root.storage.signInAddress.length > 0
            copyText: root.storage.signInAddress
            colors: root.colors
        }
    }

    Card {
        objectName: "r2Card"
        Layout.fillWidth: true
        visible: root.ownR2
        title: qsTr("Cloudflare R2 credentials")
        spacingPoints: 9

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.px(9)
            Field {
                objectName: "r2AccountField"
                Layout.fillWidth: true
                prompt: qsTr("R2 account ID")
                text: root.storage.r2AccountID
                onEdited: value => root.storage.r2AccountID = value
            }
            Field {
                objectName: "r2BucketField"
                Layout.fillWidth: true
                prompt: qsTr("Bucket name")
                text: root.storage.r2Bucket
                onEdited: value => root.storage.r2Bucket = value
            }
        }
        Field {
            objectName: "r2AccessKeyField"
            Layout.fillWidth: true
            prompt: qsTr("Access key ID")
            text: root.storage.r2AccessKeyID
            onEdited: value => root.storage.r2AccessKeyID = value
        }
        Field {
            objectName: "r2SecretField"
            Layout.fillWidth: true
            secure: true
            prompt: qsTr("Secret access key")
            text: root.storage.r2SecretAccessKey
            onEdited: value => root.storage.r2SecretAccessKey = value
        }
        TestRow {
            objectName: "r2TestRow"
            Layout.fillWidth: true
            check: root.storage.r2Check
            idleText: qsTr("Credentials are stored in your keyring")
            onTest: root.storage.testR2()
        }
        KeyringLine {
            Layout.fillWidth: true
            message: root.storage.keyringMessage
        }
    }

    CalendarCard {
        objectName: "calendarCard"
        Layout.fillWidth: true
        calendar: root.controller.calendar
    }
}
