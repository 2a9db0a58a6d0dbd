import QtQuick
import Murlane.Components

// A one-line text field without a frame on a faint rounded fill, with its
// prompt shown while it is empty; `secure` masks what is typed. The defaults
// are the settings window's; the onboarding sets its own size.
Rectangle {
    id: root

    property alias text: input.text
    property string prompt
    property bool secure: false
    property Palette colors: Theme.window
    property real fontSize: 11
    property int fontWeight: Font.Normal
    property real heightPoints: 34
    property real paddingPoints: 10
    property real radiusPoints: 7
    property real fillOpacity: 0.07
    property real textOpacity: 0.86
    property real promptOpacity: 0.34
    readonly property alias input: input

    // Every edit by the user, with the new text.
    signal edited(string text)

    implicitWidth: Theme.px(220)
    implicitHeight: Theme.px(heightPoints)
    radius: Theme.px(radiusPoints)
    color: Theme.alpha(colors.ink, fillOpacity)

    TextInput {
        id: input
        anchors.fill: parent
        anchors.leftMargin: Theme.px(root.paddingPoints)
        anchors.rightMargin: Theme.px(root.paddingPoints)
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        selectByMouse: true
        echoMode: root.secure ? TextInput.Password : TextInput.Normal
        // A screen reader names the field by what it asks for, as the prompt
        // does on screen, also once something is typed (Qt leaves a masked
        // field unnamed).
        Accessible.role: Accessible.EditableText
        Accessible.name: root.prompt
        Accessible.passwordEdit: root.secure
        passwordCharacter: "\u2022"
        color: Theme.alpha(root.colors.ink, root.textOpacity)
        selectionColor: Theme.alpha(root.colors.accent, 0.45)
        selectedTextColor: root.colors.onAccent
        font: Theme.font(root.fontSize, root.fontWeight)
        onTextEdited: root.edited(text)
    }
    Text {
        objectName: "prompt"
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        visible: input.text.length === 0 && input.preeditText.length === 0
        text: root.prompt
        elide: Text.ElideRight
        textFormat: Text.PlainText
        color: Theme.alpha(root.colors.ink, root.promptOpacity)
        font: input.font
    }
}
