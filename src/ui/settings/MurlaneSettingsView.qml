import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Murlane.Components
import Murlane.Settings

// The whole content of the settings window: the fixed sidebar of sections
// and the scrolling detail pane with the selected section's header and
// controls. Every control writes at once; there is nothing to save.
Rectangle {
    id: root

    required property SettingsController controller
    readonly property Palette colors: Theme.window

    implicitWidth: Theme.px(720)
    implicitHeight: Theme.px(520)
    color: colors.background

    // The window is kept and only hidden when closed: each showing refreshes.
    readonly property bool onScreen: Window.visibility !== Window.Hidden

    onOnScreenChanged: controller.setShown(onScreen)
    Component.onCompleted: controller.setShown(onScreen)

    RowLayout {
        anchors.fill: parent
        spacing: 0

        SettingsSidebar {
            objectName: "sidebar"
            controller: root.controller
            Layout.preferredWidth: Theme.px(190)
            Layout.fillHeight: true
        }
        Rectangle {
            Layout.preferredWidth: Theme.hairline
            Layout.fillHeight: true
            color: Theme.alpha(root.colors.ink, 0.08)
        }
        Flickable {
            id: detail
            objectName: "detail"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight + 2 * Theme.px(24)
            boundsBehavior: Flickable.StopAtBounds

            ScrollBar.vertical: ScrollBar {
                policy: detail.contentHeight > detail.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            ColumnLayout {
                id: content
                x: Theme.px(24)
                y: Theme.px(24)
                width: detail.width - 2 * Theme.px(24)
                spacing: Theme.px(18)

                SectionHeader {
                    objectName: "header"
                    Layout.fillWidth: true
                    title: root.controller.sectionTitle
                    description: root.controller.sectionDescription
                }
                Loader {
                    objectName: "section"
                    Layout.fillWidth: true
                    sourceComponent: {
                        switch (root.controller.section) {
                        case SettingsSections.AiModels:
                            return aiModelsSection
                        case SettingsSections.Recording:
                            return recordingSection
                        case SettingsSections.Integrations:
                            return integrationsSection
                        case SettingsSections.Permissions:
                            return permissionsSection
                        default:
                            return accountSection
                        }
                    }
                }
            }
        }
    }

    Component {
        id: accountSection
        AccountSection { controller: root.controller }
    }
    Component {
        id: aiModelsSection
        AIModelsSection { controller: root.controller }
    }
    Component {
        id: recordingSection
        RecordingSection { controller: root.controller }
    }
    Component {
        id: integrationsSection
        IntegrationsSection { controller: root.controller }
    }
    Component {
        id: permissionsSection
        PermissionsSection { controller: root.controller }
    }
}
