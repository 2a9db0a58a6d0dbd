import QtQuick
import QtTest
import Murlane.Components
import Murlane.Fixtures

// The shared controls driven by fixture view-models and simulated input.
Item {
    id: root
    width: 640
    height: 480

    Component {
        id: checkStatus
        CheckStatus { width: 400; idleText: "Keys stay on this computer" }
    }
    Component {
        id: testRow
        TestRow { width: 400; idleText: "Not tested yet" }
    }
    Component {
        id: toggleRow
        ToggleRow { width: 400; title: "Keep screen recording"; detail: "Stream the call video" }
    }
    Component {
        id: choiceRow
        ChoiceRow { width: 400; symbol: "icloud.fill"; text: "Murlane Cloud"; detail: "Google sign-in" }
    }
    Component {
        id: permissionRow
        PermissionRow { width: 400; symbol: "mic.fill"; title: "Microphone"; detail: "Your side of the call" }
    }
    Component {
        id: field
        Field { width: 300; prompt: "Account ID" }
    }
    Component {
        id: card
        Card { width: 300; title: "Transcription · AssemblyAI" }
    }
    Component {
        id: pillButton
        PillButton { text: "Connect" }
    }
    Component {
        id: icon
        Icon {}
    }
    Component {
        id: spinner
        Spinner {}
    }
    Component {
        id: copyButton
        CopyButton {}
    }
    Component {
        id: tabButton
        TabButton {}
    }

    TestCase {
        name: "Components"
        when: windowShown

        // Any QML warning (a broken binding, an unknown symbol) fails the test.
        function init() {
            failOnWarning(/.?/)
        }

        function test_checkStatus_data() {
            return [
                { tag: "idle", state: "idle", message: "", text: "Keys stay on this computer", busy: false },
                { tag: "running", state: "running", message: "", text: "Testing connection…", busy: true },
                { tag: "success", state: "success", message: "Key verified with OpenAI",
                  text: "Key verified with OpenAI", busy: false },
                { tag: "failure", state: "failure", message: "The key was rejected (401).",
                  text: "The key was rejected (401).", busy: false },
            ]
        }
        function test_checkStatus(data) {
            const check = Fixtures.connectionCheck(data.state, data.message)
            const status = createTemporaryObject(checkStatus, root, { check: check })
            verify(status)
            compare(findChild(status, "busy").visible, data.busy)
            compare(findChild(status, "line").text, data.text)
        }

        function test_checkStatusFollowsItsCheck() {
            const check = Fixtures.connectionCheck("idle")
            const status = createTemporaryObject(checkStatus, root, { check: check })
            const line = findChild(status, "line")
            check.start()
            compare(line.text, "Testing connection…")
            check.fail("Bucket not found")
            compare(line.text, "Bucket not found")
            compare(line.symbol, "exclamationmark.triangle.fill")
            check.reset()
            compare(line.text, "Keys stay on this computer")
            compare(line.symbol, "lock.fill")
        }

        function test_testButtonWaitsForARunningTest() {
            const check = Fixtures.connectionCheck("running")
            const row = createTemporaryObject(testRow, root, { check: check })
            const spy = createTemporaryObject(signalSpy, root, { target: row, signalName: "test" })
            const button = findChild(row, "testButton")
            verify(!button.enabled)
            mouseClick(button)
            compare(spy.count, 0)
            check.succeed("Connected to the bucket")
            verify(button.enabled)
            mouseClick(button)
            compare(spy.count, 1)
        }

        function test_toggleRowReportsAndKeepsTheStoredValue() {
            const row = createTemporaryObject(toggleRow, root, { checked: false })
            const spy = createTemporaryObject(signalSpy, root, { target: row, signalName: "toggled" })
            const toggle = findChild(row, "switch")
            mouseClick(toggle)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], true)
            // Nothing stored it, so the switch shows the stored value again.
            compare(toggle.checked, false)
            row.checked = true
            compare(toggle.checked, true)
        }

        function test_disabledToggleRowIgnoresClicks() {
            const row = createTemporaryObject(toggleRow, root, { checked: true, enabled: false })
            const spy = createTemporaryObject(signalSpy, root, { target: row, signalName: "toggled" })
            mouseClick(findChild(row, "switch"))
            compare(spy.count, 0)
            compare(row.opacity, 0.46)
        }

        function test_choiceRowTakesClicksAnywhere_data() {
            return [ { tag: "left", x: 4 }, { tag: "middle", x: 200 }, { tag: "right", x: 396 } ]
        }
        function test_choiceRowTakesClicksAnywhere(data) {
            const row = createTemporaryObject(choiceRow, root, { selected: false })
            const spy = createTemporaryObject(signalSpy, root, { target: row, signalName: "clicked" })
            mouseClick(row, data.x, row.height / 2)
            compare(spy.count, 1)
        }

        function test_choiceRowMark_data() {
            return [ { tag: "selected", selected: true, mark: "checkmark.circle.fill" },
                     { tag: "not selected", selected: false, mark: "circle" } ]
        }
        function test_choiceRowMark(data) {
            const row = createTemporaryObject(choiceRow, root, { selected: data.selected })
            compare(findChild(row, "mark").symbol, data.mark)
        }

        function test_permissionRow_data() {
            return [
                { tag: "missing", granted: false, title: "Allow", enabled: true, clicks: 1 },
                { tag: "granted", granted: true, title: "Allowed", enabled: false, clicks: 0 },
            ]
        }
        function test_permissionRow(data) {
            const row = createTemporaryObject(permissionRow, root, { granted: data.granted })
            const spy = createTemporaryObject(signalSpy, root, { target: row, signalName: "activated" })
            const button = findChild(row, "actionButton")
            compare(button.text, data.title)
            compare(button.enabled, data.enabled)
            compare(button.prominent, !data.granted)
            mouseClick(button)
            compare(spy.count, data.clicks)
        }

        function test_fieldReportsEditsAndMasksSecrets() {
            const input = createTemporaryObject(field, root, { secure: true })
            const spy = createTemporaryObject(signalSpy, root, { target: input, signalName: "edited" })
            input.input.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            compare(spy.count, 2)
            compare(spy.signalArguments[1][0], "ab")
            compare(input.text, "ab")
            verify(input.input.displayText !== "ab")
            // The prompt is gone once there is text.
            compare(findChild(input, "prompt").visible, false)
        }

        function test_cardTitleIsUpperCased() {
            const c = createTemporaryObject(card, root)
            const title = findChild(c, "title")
            compare(title.text, "TRANSCRIPTION · ASSEMBLYAI")
        }

        function test_disabledPillButtonIgnoresClicks() {
            const button = createTemporaryObject(pillButton, root, { enabled: false, prominent: true })
            const spy = createTemporaryObject(signalSpy, root, { target: button, signalName: "clicked" })
            mouseClick(button)
            compare(spy.count, 0)
            button.enabled = true
            mouseClick(button)
            compare(spy.count, 1)
        }

        function test_iconDrawsKnownSymbols_data() {
            return Icons.symbols.map(s => ({ tag: s, symbol: s }))
        }
        function test_iconDrawsKnownSymbols(data) {
            const glyph = createTemporaryObject(icon, root, { symbol: data.symbol })
            compare(glyph.text.length, 1)
            verify(glyph.implicitWidth > 0)
        }

        function test_unknownSymbolDrawsNothingAndWarns() {
            ignoreWarning(/no icon for the symbol name "gear.nope"/)
            const glyph = createTemporaryObject(icon, root, { symbol: "gear.nope" })
            compare(glyph.text, "")
        }

        function test_copyButtonConfirmsARealCopy() {
            const button = createTemporaryObject(copyButton, root, { copyText: "Next steps\n\u2022 Ship it",
                                                                      confirmMilliseconds: 300 })
            const spy = createTemporaryObject(signalSpy, root, { target: button, signalName: "copyFinished" })
            verify(!button.copied)
            mouseClick(button)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], true)
            verify(button.copied)
            // The confirmation ends by itself.
            tryCompare(button, "copied", false, 5000)
        }

        function test_tabButtonShowsSelection_data() {
            return [ { tag: "selected", selected: true, fill: true },
                     { tag: "not selected", selected: false, fill: false } ]
        }
        function test_tabButtonShowsSelection(data) {
            const tab = createTemporaryObject(tabButton, root, { text: "Past", selected: data.selected })
            compare(tab.background.color.a > 0, data.fill)
            const spy = createTemporaryObject(signalSpy, root, { target: tab, signalName: "clicked" })
            mouseClick(tab)
            compare(spy.count, 1)
        }

        function test_spinnersShareTheFrameOfTheClock() {
            const at = new Date(Date.UTC(2001, 0, 1, 0, 0, 0, 250)) // 0.25 s: frame 3
            const a = createTemporaryObject(spinner, root, { now: at })
            const b = createTemporaryObject(spinner, root, { now: at })
            compare(a.text, "\u2838")
            compare(b.text, a.text)
        }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
