import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Settings

// "AI Models": the AssemblyAI key (transcription) and the OpenAI key
// (meeting memory), each verified 0.45 s after the last edit.
ColumnLayout {
    id: root

    required property SettingsController controller
    readonly property Palette colors: Theme.window

    spacing: Theme.px(14)

    KeyCard {
        objectName: "assemblyAICard"
        Layout.fillWidth: true
        title: qsTr("Transcription \u00b7 AssemblyAI")
        entry: root.controller.assemblyAI
        prompt: qsTr("AssemblyAI API key")
        modelName: qsTr("Universal-3.5 Pro")
        modelSymbol: "waveform"
        modelNote: qsTr("speaker diarization")
        idleText: qsTr("Paste to verify automatically \u00b7 stored in your keyring")
    }
    KeyCard {
        objectName: "openAICard"
        Layout.fillWidth: true
        title: qsTr("Meeting memory \u00b7 OpenAI")
        entry: root.controller.openAI
        prompt: "sk-proj-\u2026"
        modelName: "gpt-5-mini"
        modelSymbol: "sparkles"
        modelNote: qsTr("summaries, decisions, and next steps")
        idleText: qsTr("Paste to verify automatically \u00b7 used only for meeting memory")
    }
}
