import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Murlane.Components
import Murlane.Onboarding

// The whole content of the onboarding window: dark, with the header,
// the progress capsules and the navigation bar around the page of the
// current step. Pages slide in the way the user moves.
Rectangle {
    id: root

    required property OnboardingController controller
    readonly property bool counted: controller.isCountedStep

    // The window's own size; the content keeps to it and stays dark
    // whatever the desktop's look.
    implicitWidth: Theme.px(520)
    implicitHeight: Theme.px(600)
    color: Qt.rgba(0.075, 0.078, 0.082, 1)
    clip: true

    Component.onCompleted: controller.shown()

    // Back from the desktop's settings: the grants may have changed.
    Connections {
        target: root.Window.window
        ignoreUnknownSignals: true
        function onActiveChanged() {
            if (root.Window.active)
                root.controller.activated()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.px(28)
        anchors.rightMargin: Theme.px(28)
        anchors.bottomMargin: Theme.px(26)
        spacing: 0

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.px(42)
            spacing: Theme.px(8)
            Rectangle {
                implicitWidth: Theme.px(7)
                implicitHeight: Theme.px(7)
                radius: width / 2
                color: OnboardingStyle.colors.red
            }
            ThemedText {
                text: qsTr("Murlane")
                size: 12
                weight: Font.DemiBold
                inkOpacity: 0.9
                colors: OnboardingStyle.colors
            }
            Item { Layout.fillWidth: true }
            ThemedText {
                objectName: "counter"
                visible: root.counted
                text: qsTr("%1 of %2").arg(root.controller.stepNumber).arg(root.controller.countedSteps)
                size: 10
                weight: Font.Medium
                inkOpacity: 0.42
                colors: OnboardingStyle.colors
            }
        }

        // Progress capsules: bright up to the current step, the current one at full width.
        Row {
            objectName: "capsules"
            Layout.topMargin: Theme.px(6)
            Layout.alignment: Qt.AlignHCenter
            visible: root.counted
            spacing: Theme.px(6)
            Repeater {
                model: root.controller.countedSteps
                Item {
                    id: slot
                    required property int index
                    readonly property int current: root.controller.stepNumber - 1
                    readonly property bool isCurrent: index === current
                    width: Theme.px(18)
                    height: Theme.px(4)
                    Rectangle {
                        id: capsule
                        anchors.fill: parent
                        radius: height / 2
                        color: OnboardingStyle.ink(slot.index <= slot.current ? 0.8 : 0.14)
                        transform: Scale {
                            origin.x: capsule.width / 2
                            xScale: slot.isCurrent ? 1 : 0.34
                            Behavior on xScale {
                                NumberAnimation {
                                    duration: OnboardingStyle.stepDuration
                                    easing.type: Easing.BezierSpline
                                    easing.bezierCurve: OnboardingStyle.stepCurve
                                }
                            }
                        }
                    }
                }
            }
        }

        // The page.
        Item {
            id: pageArea
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                id: page
                objectName: "page"
                width: parent.width
                height: parent.height
                sourceComponent: {
                    switch (root.controller.step) {
                    case OnboardingController.Welcome: return welcomePage
                    case OnboardingController.AssemblyAI: return assemblyAIPage
                    case OnboardingController.OpenAI: return openAIPage
                    case OnboardingController.Storage: return storagePage
                    case OnboardingController.Calendar: return calendarPage
                    case OnboardingController.Defaults: return defaultsPage
                    case OnboardingController.Webhook: return webhookPage
                    case OnboardingController.Permissions: return permissionsPage
                    default: return readyPage
                    }
                }
            }

            // A new page comes in from the side it lies on, growing slightly.
            ParallelAnimation {
                id: arrive
                NumberAnimation {
                    target: page; property: "x"; to: 0
                    duration: OnboardingStyle.stepDuration
                    easing.type: Easing.BezierSpline; easing.bezierCurve: OnboardingStyle.stepCurve
                }
                NumberAnimation {
                    target: page; property: "opacity"; from: 0; to: 1
                    duration: OnboardingStyle.stepDuration
                    easing.type: Easing.BezierSpline; easing.bezierCurve: OnboardingStyle.stepCurve
                }
                NumberAnimation {
                    target: page; property: "scale"; from: 0.985; to: 1
                    duration: OnboardingStyle.stepDuration
                    easing.type: Easing.BezierSpline; easing.bezierCurve: OnboardingStyle.stepCurve
                }
            }
            Connections {
                target: root.controller
                function onStepChanged() {
                    arrive.stop()
                    page.x = Theme.px(root.controller.direction === OnboardingController.Forward ? 24 : -24)
                    arrive.start()
                }
            }
        }

        // Navigation bar.
        RowLayout {
            objectName: "navigation"
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.px(42)
            visible: root.counted
            OnboardingTextButton {
                objectName: "back"
                text: qsTr("Back")
                size: 11
                onClicked: root.controller.goBack()
            }
            Item { Layout.fillWidth: true }
            OnboardingPrimaryButton {
                objectName: "primary"
                Layout.preferredWidth: Theme.px(118)
                text: root.controller.primaryTitle
                enabled: root.controller.canContinue
                onClicked: root.controller.goForward()
            }
        }
    }

    Component {
        id: welcomePage
        WelcomePage { onStart: root.controller.goTo(OnboardingController.AssemblyAI) }
    }
    Component {
        id: assemblyAIPage
        OnboardingPage {
            symbol: "waveform"
            title: qsTr("Connect AssemblyAI")
            bodyText: qsTr("Universal-3.5 Pro creates the transcript with speaker diarization. Your key stays in your desktop’s keyring.")
            KeyStep {
                Layout.fillWidth: true
                key: root.controller.assemblyAI
                label: qsTr("AssemblyAI API key")
                prompt: qsTr("AssemblyAI API key")
            }
        }
    }
    Component {
        id: openAIPage
        OnboardingPage {
            symbol: "key.fill"
            title: qsTr("Connect OpenAI")
            bodyText: qsTr("OpenAI turns the diarized transcript into summaries, decisions, and next steps. It never handles transcription.")
            KeyStep {
                Layout.fillWidth: true
                key: root.controller.openAI
                label: qsTr("OpenAI API key")
                prompt: qsTr("sk-proj-…")
            }
        }
    }
    Component {
        id: storagePage
        OnboardingPage {
            symbol: "cloud.fill"
            title: qsTr("Choose where calls live")
            bodyText: qsTr("Use Murlane Cloud for searchable meeting memory, or send recordings straight to your own Cloudflare R2 bucket.")
            StorageStep {
                Layout.fillWidth: true
                storage: root.controller.storage
            }
        }
    }
    Component {
        id: calendarPage
        OnboardingPage {
            symbol: "calendar"
            title: qsTr("Name calls after your meetings")
            bodyText: qsTr("Optional. With calendar access, each call starts pre-named after the meeting you're in, and the Meetings window shows what's coming up.")
            CalendarStep {
                Layout.fillWidth: true
                controller: root.controller
            }
        }
    }
    Component {
        id: defaultsPage
        OnboardingPage {
            symbol: "slider.horizontal.3"
            title: qsTr("Set your call defaults")
            bodyText: qsTr("These are only defaults. You can change every choice from the recorder while a call is running.")
            contentSpacing: 0
            CallDefaultsStep {
                Layout.fillWidth: true
                defaults: root.controller.callDefaults
            }
        }
    }
    Component {
        id: webhookPage
        OnboardingPage {
            symbol: "arrow.up.right"
            title: qsTr("Send recordings elsewhere")
            bodyText: qsTr("Optionally post each completed call to your own HTTPS endpoint with short-lived private recording links.")
            contentSpacing: 14
            WebhookStep {
                Layout.fillWidth: true
                webhook: root.controller.webhook
            }
        }
    }
    Component {
        id: permissionsPage
        OnboardingPage {
            symbol: "hand.raised.fill"
            title: qsTr("Allow recording")
            bodyText: qsTr("Murlane needs microphone and screen access only while you’re recording. Nothing is captured at any other time.")
            PermissionsStep {
                Layout.fillWidth: true
                permissions: root.controller.permissions
            }
        }
    }
    Component {
        id: readyPage
        ReadyPage { onFinish: root.controller.finish() }
    }
}
