import QtQuick
import QtQuick.Layouts
import QtMultimedia
import Murlane.Components

// Play/pause, the position and a seek bar over the bottom of the player.
// They lie on the picture, which is dark whatever the window's look, so
// they are drawn in the always-dark palette of the control panel.
Rectangle {
    id: root

    // A MediaPlayer, or null before the first playback.
    property var player: null
    readonly property bool ready: player !== null && player !== undefined
    readonly property real duration: ready ? player.duration : 0
    readonly property real position: ready ? player.position : 0

    implicitHeight: Theme.px(30)
    color: Qt.rgba(0, 0, 0, 0.45)

    function clock(ms) {
        const total = Math.max(0, Math.floor(ms / 1000))
        const hours = Math.floor(total / 3600)
        const minutes = Math.floor((total % 3600) / 60)
        const seconds = total % 60
        const two = n => (n < 10 ? "0" : "") + n
        return hours > 0 ? hours + ":" + two(minutes) + ":" + two(seconds) : minutes + ":" + two(seconds)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.px(8)
        anchors.rightMargin: Theme.px(10)
        spacing: Theme.px(8)

        GlyphButton {
            objectName: "playPauseButton"
            colors: Theme.hud
            toolTip: root.ready && root.player.playbackState === MediaPlayer.PlayingState ? qsTr("Pause")
                                                                                           : qsTr("Play")
            symbol: root.ready && root.player.playbackState === MediaPlayer.PlayingState ? "pause.fill"
                                                                                          : "play.fill"
            enabled: root.ready
            onClicked: root.player.playbackState === MediaPlayer.PlayingState ? root.player.pause()
                                                                              : root.player.play()
        }
        ThemedText {
            objectName: "playerTime"
            colors: Theme.hud
            text: root.clock(root.position) + " / " + root.clock(root.duration)
            size: 10
            mono: true
            inkOpacity: 0.8
        }
        Item {
            id: track
            Layout.fillWidth: true
            implicitHeight: Theme.px(14)
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: Theme.px(3)
                radius: height / 2
                color: Theme.alpha(Theme.hud.ink, 0.25)
                Rectangle {
                    width: root.duration > 0 ? parent.width * Math.min(1, root.position / root.duration) : 0
                    height: parent.height
                    radius: parent.radius
                    color: Theme.hud.accent
                }
            }
            MouseArea {
                anchors.fill: parent
                enabled: root.ready && root.player.seekable
                onPressed: mouse => root.player.position = root.duration * Math.max(0, Math.min(1, mouse.x / width))
                onPositionChanged: mouse => root.player.position = root.duration * Math.max(0, Math.min(1, mouse.x / width))
            }
        }
    }
}
