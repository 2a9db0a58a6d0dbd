import QtQuick
import QtTest
import Murlane.Components

// The meeting model's persisted enumerations reach QML by name, each under
// its own enumeration, so cases of the same name stay apart.
TestCase {
    name: "Enumerations"

    function test_names_data() {
        return [
            { tag: "storage mode", value: Murlane.StorageMode.ownR2, expected: 1 },
            { tag: "media kind", value: Murlane.MeetingMediaKind.audio, expected: 1 },
            { tag: "save status", value: Murlane.MeetingSaveStatus.failed, expected: 2 },
            { tag: "save stage", value: Murlane.MeetingSaveStage.complete, expected: 7 },
            { tag: "webhook status", value: Murlane.WebhookDeliveryStatus.failed, expected: 2 }
        ]
    }

    function test_names(data) {
        compare(data.value, data.expected)
    }
}
