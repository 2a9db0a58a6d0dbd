import QtQuick
import QtQuick.Layouts
import QtMultimedia
import Murlane.Components
import Murlane.Library

// The meeting's recordings: the player once something plays (tall for the
// screen, a strip for audio), a play button per kept recording, and "Reveal
// local copy" when a recording lies on this computer.
Rectangle {
    id: root

    required property MeetingDetailController controller
    readonly property MeetingDetailModel detail: controller.meeting
    readonly property MeetingPlayer meetingPlayer: controller.player
    readonly property bool loading: controller.loadingMedia.length > 0

    component PlayButton: LibraryButton {
        property MeetingDetailController controller
        property string kind
        property string playingText
        property string playText
        property string buttonSymbol
        readonly property bool playing: controller !== null && controller.playerKind === kind
        readonly property bool loadingThis: controller !== null && controller.loadingMedia === kind
        prominent: !playing
        enabled: controller !== null && controller.loadingMedia.length === 0
        busy: loadingThis
        symbol: buttonSymbol
        text: loadingThis ? controller.loadingMediaLabel : playing ? playingText : playText
        onClicked: controller.playMedia(kind)
    }

    implicitHeight: column.implicitHeight + 2 * Theme.px(14)
    radius: Theme.px(12)
    color: Theme.alpha(Theme.window.ink, 0.055)
    border.width: Theme.hairline
    border.color: Theme.alpha(Theme.window.ink, 0.06)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.px(14)
        spacing: Theme.px(12)

        Rectangle {
            objectName: "playerView"
            visible: root.meetingPlayer.hasSource
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.px(root.controller.playerKind === "screen" ? 260 : 72)
            radius: Theme.px(10)
            color: "black"
            clip: true

            // The media framework loads with the first video output: none
            // until something was played. Qt's software scene graph (the
            // program's choice where OpenGL runs on the CPU) shows a
            // VideoOutput black, so there the picture is painted instead.
            Loader {
                anchors.fill: parent
                active: root.meetingPlayer.player !== null
                visible: root.controller.playerKind === "screen"
                sourceComponent: GraphicsInfo.api === GraphicsInfo.Software ? paintedVideo : videoOutput
            }
            Component {
                id: videoOutput
                VideoOutput {
                    id: video
                    fillMode: VideoOutput.PreserveAspectFit
                    Component.onCompleted: root.meetingPlayer.videoOutput = video
                }
            }
            Component {
                id: paintedVideo
                PaintedVideoOutput {
                    id: painted
                    objectName: "paintedVideo"
                    Component.onCompleted: root.meetingPlayer.videoOutput = painted
                }
            }
            PlayerControls {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                player: root.meetingPlayer.player
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.px(8)

            PlayButton {
                objectName: "playScreenButton"
                controller: root.controller
                visible: root.detail.screenAvailable
                kind: "screen"
                buttonSymbol: "play.rectangle.fill"
                playText: qsTr("Play screen")
                playingText: qsTr("Playing screen")
            }
            PlayButton {
                objectName: "playAudioButton"
                controller: root.controller
                visible: root.detail.audioAvailable
                kind: "audio"
                buttonSymbol: "waveform.circle.fill"
                playText: qsTr("Play audio")
                playingText: qsTr("Playing audio")
            }
            SymbolLabel {
                visible: !root.detail.screenAvailable && !root.detail.audioAvailable
                symbol: "nosign"
                text: qsTr("No recording was retained for this call")
                size: 11
                weight: Font.Medium
                color: Theme.alpha(Theme.window.ink, 0.58)
                wrapMode: Text.NoWrap
            }
            Item { Layout.fillWidth: true }
            LibraryButton {
                objectName: "revealButton"
                visible: root.detail.localCopyPath.length > 0
                symbol: "finder"
                text: qsTr("Reveal local copy")
                onClicked: root.controller.revealLocalCopy()
            }
        }
    }
}
