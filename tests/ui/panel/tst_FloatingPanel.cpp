// The control panel on a real recorder: the controller's answers and the
// views' presses, with the scripted capture engine, the S3 test server as the
// user's bucket, and the QML loaded offscreen (failing on any warning). Every
// state of the panel is written to <build>/screenshots/panel/.
#include "RecorderFixture.h"
#include "ViewHarness.h"

#include "recorder/RecordingStarter.h"
#include "services/TranscriptionManager.h"
#include "ui/components/Theme.h"
#include "ui/panel/FloatingPanelController.h"
#include "ui/panel/MeetingMemoryDocument.h"
#include "ui/panel/WindowState.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

namespace {

// The control window's size in points for a state, as the program sizes it.
QSizeF windowPoints(bool recording, bool collapsed, bool sidePanel, bool update, bool uploadNotice = false) {
    // Collapsed wins over the other flags: the row is the same size whether or not a recording, a
    // side panel or an update is there.
    if (collapsed)
        return {240, 86};
    const qreal width = sidePanel ? 521 : 240;
    // An update does not count while recording, and the notice adds height only without the side
    // panel: 84 becomes 102, but a side panel already gives 320. So recording with the side panel
    // open is 521 by 320.
    if (recording)
        return {width, sidePanel ? 320.0 : (uploadNotice ? 102.0 : 84.0)};
    return {width, update ? 354.0 : 320.0};
}

// The notes mix a heading, nested and numbered lists, a rule, bold, italic and code. Each call
// builds an equal value, so a test can hand one to the panel and compare against another.
MeetingInsights fullInsights() {
    MeetingInsights insights;
    insights.title = QStringLiteral("Quarterly planning with Acme");
    insights.aiNotes =
        QStringLiteral("## Highlights\n- Budget approved for **Q3**\n  - Hiring two engineers\n"
                       "1. Ship the beta by `June 30`\n---\nRisks are *low*.");
    insights.summary = QStringLiteral("The team agreed on the Q3 plan.");
    insights.participants = {QStringLiteral("Ana Silva"), QStringLiteral("Ben Okafor")};
    MeetingActionItem first;
    first.owner = QStringLiteral("Ana");
    first.task = QStringLiteral("Send the revised budget");
    first.dueDate = QStringLiteral("Friday");
    // The second item leaves owner and due date empty, so both forms of an action item are
    // covered.
    MeetingActionItem second;
    second.task = QStringLiteral("Book the review room");
    insights.actionItems = {first, second};
    insights.decisions = {QStringLiteral("Beta ships to ten customers first")};
    return insights;
}

} // namespace

class TestFloatingPanel : public RecorderFixture {
    Q_OBJECT

    std::unique_ptr<WindowState> m_windowState;
    // Declared after the window state it is built on, so it is destroyed before it.
    std::unique_ptr<FloatingPanelController> m_controller;

    // Builds a fresh recorder, window state and controller for one test. It has to run before a
    // test touches m_recorder, m_windowState or m_controller, and its order matters at the end:
    // the controller is given references to the other two.
    FloatingPanelController& makePanel() {
        storeVerifiedKeys();
        configureOwnR2();
        RecorderManager& recorder = makeRecorder();
        m_windowState = std::make_unique<WindowState>();
        m_controller = std::make_unique<FloatingPanelController>(
            recorder, m_services->transcription(), m_services->cloudStorage(), m_services->webhookSettings(),
            *m_windowState);
        return *m_controller;
    }

    // An item by object name in the visual tree under `root` (delegates of
    // repeaters are found there, not among QObject children); a window
    // (a menu, the discard question) by name among QObject children.
    static QQuickItem* find(QQuickItem* root, const char* name) {
        // A null root gives null, so a missing item surfaces at the caller's check. The overload
        // for windows below has no such guard and needs a real window.
        if (!root)
            return nullptr;
        if (root->objectName() == QLatin1String(name))
            return root;
        // Searches depth first and returns the first match, so a name that occurs twice yields the
        // earlier item. Visibility is not considered; click checks that.
        for (QQuickItem* child : root->childItems()) {
            if (QQuickItem* found = find(child, name))
                return found;
        }
        return nullptr;
    }
    static QQuickItem* find(QQuickWindow* window, const char* name) {
        return find(window->contentItem(), name);
    }
    static QQuickWindow* findWindow(QObject* root, const char* name) {
        return root->findChild<QQuickWindow*>(QString::fromLatin1(name));
    }
    static void click(QQuickItem* item) {
        // A failed check here returns from this helper alone by default; the test is marked as
        // failed, but its function runs on after the call.
        QVERIFY(item);
        QVERIFY(item->isVisible());
        QVERIFY(item->isEnabled());
        // The item's centre is mapped to its scene and the click goes to the item's own window, so
        // the same helper serves the panel, the menus and the discard question.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
    }
    // Loads the panel at the size the program's window gives the state.
    QQuickItem* loadPanel(ViewHarness& harness, QSizeF points) {
        // Sizes are given in points and turned into pixels by the theme, so the tables of points
        // hold whatever scale the theme uses.
        const Theme& theme = harness.theme();
        return harness.loadView(QStringLiteral("Murlane.Panel"), QStringLiteral("FloatingPanel"),
                                {{QStringLiteral("controller"), QVariant::fromValue(m_controller.get())}},
                                QSize(theme.px(points.width()), theme.px(points.height())));
    }
    // Picks the window size from the recorder, controller and window state as they are at this
    // moment. A test must therefore set its state first; changes made after loading do not resize
    // the window.
    QQuickItem* loadForState(ViewHarness& harness) {
        const RecorderManager& r = *m_recorder;
        // A report alone does not enlarge the row; it must carry a notice headline.
        const bool notice = r.cloudUploadProgress() && r.cloudUploadProgress()->noticeHeadline;
        QQuickItem* root = loadPanel(harness, windowPoints(r.isRecording(), m_windowState->isCollapsed(),
                                                           m_controller->showsTranscriptPanel(),
                                                           m_windowState->hasReadyUpdate(), notice));
        // The idle panel that needs more room than the table gives it gets
        // it, as the program's window grows for it.
        if (root && !r.isRecording() && !m_windowState->isCollapsed())
            root->setHeight(qMax(root->height(), root->implicitHeight()));
        return root;
    }
    // A recording left on this computer, as the legacy save keeps it.
    void leaveLocalRecording() {
        const QString file = path(QStringLiteral("left-recording.mp4"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("not really a movie");
        out.close();
        // The file is written and closed before its address is handed over, so the artifacts point
        // at something that exists. The second artifact is left out.
        m_recorder->run().setLastArtifacts(LegacyRecordingArtifacts{QUrl::fromLocalFile(file), std::nullopt});
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() { setUpFolder(); }
    void cleanup() {
        // The controller goes first because it was built on the window state and the recorder;
        // tearDown comes last for the same reason.
        m_controller.reset();
        m_windowState.reset();
        tearDown();
    }

    // The capture reports levels with every audio packet; the meter hears of
    // them at most every 0.1 s: a report of both levels is one change, and
    // reports within the interval are told after it, the latest only. Read,
    // the levels are always the recorder's latest.
    void levelsReachTheMeterAtMostTenTimesASecond() {
        FloatingPanelController& controller = makePanel();
        QElapsedTimer clock;
        clock.start();
        QList<qint64> toldAt;
        // Notes the time of each announcement, so both the number of signals and the gap between
        // them can be checked.
        connect(&controller, &FloatingPanelController::levelsChanged, this,
                [&] { toldAt.append(clock.elapsed()); });
        m_recorder->run().setLevels(0.3f, 0.1f);
        // Even the first report is not announced at once. The signal needs the event loop, which
        // does not run until the QTRY line below.
        QVERIFY(toldAt.isEmpty());
        QTRY_COMPARE(toldAt.size(), 1);
        QCOMPARE(controller.micLevel(), 0.3f);
        QCOMPARE(controller.systemLevel(), 0.1f);

        // Five reports follow without a turn of the event loop, the microphone rising from 0.4 to
        // 0.8.
        for (int i = 1; i <= 5; ++i)
            m_recorder->run().setLevels(0.3f + 0.1f * float(i), 0.2f);
        // Reading does not wait for the signal: the latest value is there while the second
        // announcement is still due.
        QCOMPARE(controller.micLevel(), 0.8f);
        // Five reports, one more announcement: the total is 2, not 6.
        QTRY_COMPARE(toldAt.size(), 2);
        // A coarse timer may fire up to a twentieth early.
        QVERIFY2(toldAt.at(1) - toldAt.at(0) >= FloatingPanelController::levelIntervalMs * 9 / 10,
                 qPrintable(QString::number(toldAt.at(1) - toldAt.at(0))));
        QCOMPARE(controller.micLevel(), 0.8f);
        QCOMPARE(controller.systemLevel(), 0.2f);
    }

    // The collapsed row's one button starts a recording, then stops it, and
    // the panel follows the recorder through the save to its outcome.
    void compactButtonRecordsAndStops() {
        FloatingPanelController& controller = makePanel();
        QList<bool> hook;
        // The hook is called with the new state; the list shows that one press calls it exactly
        // once.
        m_windowState->onCollapseChange = [&](bool value) {
            hook.append(value);
        };
        ViewHarness harness(QStringLiteral("panel"));
        // Loaded at the collapsed size from the start, although the panel is still expanded until
        // the next click; a loaded window does not follow the state.
        QQuickItem* root = loadPanel(harness, {240, 86});
        QVERIFY2(root, qPrintable(harness.failure()));

        click(find(root, "collapseButton"));
        QVERIFY(controller.isCollapsed());
        QCOMPARE(hook, QList<bool>{true});

        click(find(root, "primaryButton"));
        // Starting is asynchronous, so the test lets the event loop run for up to 30 seconds;
        // stopping, below, takes effect within the click.
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->isRecording(), 30000);
        QVERIFY(!controller.settingsEnabled());
        QCOMPARE(controller.panel()->primaryControl(), ControlPanelModel::PrimaryControl::Stop);

        click(find(root, "primaryButton"));
        QVERIFY(!m_recorder->isRecording());
        QCOMPARE(capture().stopCalls, 1);
        // Saving keeps settings closed until the save has ended.
        QVERIFY(m_recorder->isProcessing());
        QVERIFY(!controller.settingsEnabled());
        QVERIFY(waitUntilIdle());
        QVERIFY(controller.settingsEnabled());
        // Either outcome of the save is accepted; what is checked is that the button matches it. A
        // successful save offers a new recording, and a failed one leads to the library.
        if (m_recorder->savePhase().kind() != SavePhase::Kind::failed) {
            QCOMPARE(controller.panel()->primaryControl(), ControlPanelModel::PrimaryControl::Record);
        } else {
            // Nothing was kept on this computer: the button opens the
            // library asking for a selection (the program picks the meeting
            // that failed).
            QCOMPARE(controller.panel()->primaryControl(), ControlPanelModel::PrimaryControl::OpenMeetings);
            QSignalSpy library(&controller, &FloatingPanelController::openLibraryRequested);
            click(find(root, "primaryButton"));
            QCOMPARE(library.size(), 1);
            QCOMPARE(library.first().first().toBool(), true);
        }
        // Checked last, so that warnings from any step above are caught.
        QCOMPARE(harness.warnings(), QStringList());
    }

    // The idle panel's record button starts; the expanded panel then shows
    // the recording controls, whose stop button ends the recording.
    void idleRecordAndRecordingStop() {
        makePanel();
        ViewHarness harness(QStringLiteral("panel"));
        QQuickItem* root = loadPanel(harness, windowPoints(false, false, false, false));
        QVERIFY2(root, qPrintable(harness.failure()));
        click(find(root, "recordButton"));
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->isRecording(), 30000);
        // The recording controls may appear a moment after the recorder reports recording, hence
        // the retry. Once they are there, the record button must be gone from the tree, not merely
        // hidden, because find also returns hidden items.
        QTRY_VERIFY(find(root, "stopButton"));
        QVERIFY(!find(root, "recordButton"));
        click(find(root, "stopButton"));
        QVERIFY(!m_recorder->isRecording());
        QCOMPARE(capture().stopCalls, 1);
        QVERIFY(waitUntilIdle());
        // The idle controls come back when the save has ended, whatever its outcome.
        QTRY_VERIFY(find(root, "recordButton"));
        QCOMPARE(harness.warnings(), QStringList());
    }

    // Discarding asks twice; only "Discard Recording" on the second question
    // throws the recording away, every other answer keeps it running.
    void discardAsksTwice_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("discarded");
        // An answer is the object name of the button to press. Both questions use the same two
        // names; only the texts change between them.
        QTest::newRow("keep at the first question") << QStringList{"discardKeepButton"} << false;
        QTest::newRow("keep at the second question")
            << QStringList{"discardConfirmButton", "discardKeepButton"} << false;
        QTest::newRow("discard twice") << QStringList{"discardConfirmButton", "discardConfirmButton"} << true;
    }
    void discardAsksTwice() {
        QFETCH(QStringList, answers);
        QFETCH(bool, discarded);
        FloatingPanelController& controller = makePanel();
        QVERIFY(startRecording());
        ViewHarness harness(QStringLiteral("panel"));
        QQuickItem* root = loadForState(harness);
        QVERIFY2(root, qPrintable(harness.failure()));
        // Searched by type without a name, so the discard question has to be the first window
        // found below the root. It exists from the start and is merely hidden.
        auto* alert = root->findChild<QQuickWindow*>();
        QVERIFY(alert);
        QVERIFY(!alert->isVisible());

        click(find(root, "discardButton"));
        QCOMPARE(controller.discardStep(), FloatingPanelController::DiscardStep::Confirm);
        QVERIFY(alert->isVisible());
        // The window must be exposed before it is grabbed, or the picture could come out blank.
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        auto* message = find(alert, "discardMessage");
        QCOMPARE(message->property("text").toString(), QStringLiteral("Discard this recording?"));
        const QString folder = ViewHarness::screenshotDir() + QStringLiteral("/panel");
        QVERIFY(QDir().mkpath(folder));
        // Photographs the question window itself, since grabbing the panel would not include it. A
        // blank image is refused before it is saved.
        const auto picture = [&](const char* name) {
            const QImage image = alert->grabWindow();
            QVERIFY(!ViewHarness::isBlank(image));
            QVERIFY(image.save(folder + QStringLiteral("/%1.png").arg(name)));
        };
        picture("discard-first-question");
        for (int i = 0; i < answers.size(); ++i) {
            // The second question is reached only in rows with two answers, and in those the first
            // answer confirms.
            if (i == 1) {
                picture("discard-second-question");
                QCOMPARE(controller.discardStep(), FloatingPanelController::DiscardStep::ConfirmAgain);
                QCOMPARE(message->property("text").toString(),
                         QStringLiteral("Really discard everything from this call?"));
                QCOMPARE(find(alert, "discardConfirmButton")->property("text").toString(),
                         QStringLiteral("Discard Recording"));
            }
            // Checked before each answer: the first confirmation must not have ended the
            // recording.
            QVERIFY(m_recorder->isRecording());
            click(find(alert, answers.at(i).toLatin1().constData()));
        }
        // Both ways out, keeping and discarding, return to the same resting step and hide the
        // question.
        QCOMPARE(controller.discardStep(), FloatingPanelController::DiscardStep::NoDiscard);
        QVERIFY(!alert->isVisible());
        QCOMPARE(!m_recorder->isRecording(), discarded);
        if (discarded) {
            QVERIFY(waitUntilIdle());
            QVERIFY(!m_services->cloudStorage().meeting(*m_recorder->pending().id).has_value() ||
                    m_recorder->pending().id == std::nullopt);
        }
        QCOMPARE(harness.warnings(), QStringList());
    }

    // The keep-choice menu flips one choice of the running call; the
    // defaults for new calls stay as they were.
    void keepMenuChangesTheRunningCall() {
        makePanel();
        // Taken by value before the call starts, so the comparison at the end shows whether the
        // menu wrote through to the defaults.
        const CallPreferences defaults = m_recorder->choices().callPreferences();
        QVERIFY(startRecording());
        ViewHarness harness(QStringLiteral("panel"));
        QQuickItem* root = loadForState(harness);
        QVERIFY2(root, qPrintable(harness.failure()));
        auto* menu = findWindow(root, "keepOptionsMenu");
        QVERIFY(menu);
        click(find(root, "keepOptionsButton"));
        QVERIFY(menu->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // Entry 0 is the choice to keep the screen recording. It starts marked, so the click turns
        // it off, and the audio choice beside it must stay on.
        QQuickItem* screen = find(menu, "keepOption0");
        QVERIFY(screen);
        QCOMPARE(screen->property("marked").toBool(), true);
        click(screen);
        QVERIFY(!menu->isVisible());
        QCOMPARE(m_recorder->activeCallPreferences()->keepScreenRecording, false);
        QCOMPARE(m_recorder->activeCallPreferences()->keepAudioRecording, true);
        QCOMPARE(m_recorder->choices().callPreferences(), defaults);
        // The entry can still be read after the menu has closed, and its mark follows the changed
        // choice.
        QCOMPARE(screen->property("marked").toBool(), false);
        // Without a webhook address the webhook choice cannot be flipped.
        QCOMPARE(find(menu, "keepOption3")->isEnabled(), false);
        QCOMPARE(harness.warnings(), QStringList());
    }

    // Collapse and expand swap the content; the side panel goes with the
    // collapse and comes back on expanding, and its close button shuts it.
    void collapseExpandAndSidePanelClose() {
        FloatingPanelController& controller = makePanel();
        QVERIFY(startRecording());
        ViewHarness harness(QStringLiteral("panel"));
        // Opened at 521 by 320, the size with the side panel, though that panel is still shut; the
        // window would not grow when the button opens it.
        QQuickItem* root = loadPanel(harness, windowPoints(true, false, true, false));
        QVERIFY2(root, qPrintable(harness.failure()));
        click(find(root, "sidePanelButton"));
        // The stored wish changes within the click, while the panel's content may take a moment to
        // load, hence the retry on the next line.
        QVERIFY(m_windowState->showPanel());
        QTRY_VERIFY(find(root, "closeSideButton"));

        click(find(root, "collapseButton"));
        // No waiting here: the collapse has to swap the content at once, removing the expanded
        // controls and the side panel from the tree.
        QVERIFY(find(root, "primaryButton"));
        QVERIFY(!find(root, "stopButton"));
        QVERIFY(!find(root, "closeSideButton"));
        QVERIFY(!controller.showsTranscriptPanel());
        // No second press of the side panel button follows, so its return shows that collapsing
        // hid the panel without forgetting the wish to show it.
        click(find(root, "collapseButton"));
        QVERIFY(find(root, "stopButton"));
        QTRY_VERIFY(find(root, "closeSideButton"));

        click(find(root, "closeSideButton"));
        // Closing, unlike collapsing, clears the stored wish.
        QVERIFY(!m_windowState->showPanel());
        QTRY_VERIFY(!find(root, "closeSideButton"));
        QCOMPARE(harness.warnings(), QStringList());
    }

    // A stop opens the side panel for the save; a discard shuts it, also
    // when it was open during the call.
    void stopOpensAndDiscardShutsTheSidePanel_data() {
        QTest::addColumn<bool>("discard");
        QTest::addColumn<bool>("openBefore");
        QTest::addColumn<bool>("shown");
        // What was open before must not matter: in all four rows the result is the opposite of the
        // discard flag.
        QTest::newRow("stop") << false << false << true;
        QTest::newRow("stop with the side panel open") << false << true << true;
        QTest::newRow("discard") << true << false << false;
        QTest::newRow("discard with the side panel open") << true << true << false;
    }
    void stopOpensAndDiscardShutsTheSidePanel() {
        QFETCH(bool, discard);
        QFETCH(bool, openBefore);
        QFETCH(bool, shown);
        FloatingPanelController& controller = makePanel();
        QVERIFY(startRecording());
        m_windowState->setShowPanel(openBefore);
        QCOMPARE(controller.transcriptPanelRequested(), openBefore);
        // The discard goes straight to the recorder, past the two questions, so the panel has to
        // learn of it from the recorder. The stop goes through the controller.
        if (discard)
            m_recorder->discardRecording();
        else
            controller.stop();
        QVERIFY(!m_recorder->isRecording());
        // Three readings must agree: the stored flag, the request the controller reports and what
        // is really shown. They can differ while collapsed, as the collapse test shows.
        QCOMPARE(m_windowState->showPanel(), shown);
        QCOMPARE(controller.transcriptPanelRequested(), shown);
        QCOMPARE(controller.showsTranscriptPanel(), shown);
        // Lets the save or the clean-up end before the recorder is torn down.
        QVERIFY(waitUntilIdle());
    }

    // The microphone menu marks the choice and stores it; the border switch
    // stores its setting.
    void microphoneAndBorderChoicesAreStored() {
        makePanel();
        ViewHarness harness(QStringLiteral("panel"));
        QQuickItem* root = loadForState(harness);
        QVERIFY2(root, qPrintable(harness.failure()));
        QQuickItem* label = find(root, "microphoneName");
        QCOMPARE(label->property("text").toString(), QStringLiteral("USB Headset"));
        auto* menu = findWindow(root, "microphoneMenu");
        click(find(root, "microphonePicker"));
        // The menu is a window of its own, so a click can reach its entries only once it is on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        click(find(menu, "microphone1"));
        // The choice is checked twice: in the running program's choices and under its key in the
        // stored settings.
        QCOMPARE(m_recorder->choices().selectedMicrophoneIDText(), QStringLiteral("alsa_input.pci-builtin"));
        QCOMPARE(m_defaults->stringValue(QStringLiteral("SelectedMicrophoneID")),
                 QStringLiteral("alsa_input.pci-builtin"));
        QCOMPARE(label->property("text").toString(), QStringLiteral("Built-in Microphone"));
        // The mark moves instead of being added: the new entry has it and the former one has lost
        // it.
        QCOMPARE(find(menu, "microphone1")->property("marked").toBool(), true);
        QCOMPARE(find(menu, "microphone0")->property("marked").toBool(), false);

        QVERIFY(m_recorder->choices().showRecordingBorder());
        click(find(root, "borderSwitch"));
        QVERIFY(!m_recorder->choices().showRecordingBorder());
        // Comparing with an optional tells a stored false from a setting that was never written.
        QCOMPARE(m_defaults->boolValue(QStringLiteral("ShowRecordingBorder")), std::optional<bool>(false));
        QCOMPARE(harness.warnings(), QStringList());
    }

    // The side panel's copy button puts the whole meeting memory on the
    // clipboard and only then shows its check mark.
    void copyAllReachesTheClipboard() {
        makePanel();
        // The insights are set before the view loads, so the copy button has content from the
        // start.
        m_services->transcription().setInsights(fullInsights());
        m_windowState->setShowPanel(true);
        ViewHarness harness(QStringLiteral("panel"));
        QQuickItem* root = loadForState(harness);
        QVERIFY2(root, qPrintable(harness.failure()));
        // Cleared first, so that text from an earlier copy cannot satisfy the comparison.
        QGuiApplication::clipboard()->clear();
        QQuickItem* copy = find(root, "copyAllButton");
        click(copy);
        // The expected text is built by the same document builder from equal insights; the empty
        // string is there because no transcript was set.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 MeetingMemoryDocument::build(fullInsights(), QString()));
        QVERIFY(m_controller->meetingMemory()->copied());
        QCOMPARE(copy->property("symbol").toString(), QStringLiteral("checkmark"));
        // The check mark is temporary. The copied flag must fall back by itself, which the test
        // awaits for up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->meetingMemory()->copied(), 10000);
        QCOMPARE(harness.warnings(), QStringList());
    }

    // The update button's help says what pressing it does here: the update
    // is opened for installing, nothing restarts.
    void updateButtonHelp() {
        makePanel();
        // A version text is what makes an update count as ready; the idle window then grows from
        // 320 to 354 points.
        m_windowState->setReadyUpdateVersion(QStringLiteral("2.0.1"));
        ViewHarness harness(QStringLiteral("panel"));
        QQuickItem* root = loadForState(harness);
        QVERIFY2(root, qPrintable(harness.failure()));
        QQuickItem* button = find(root, "updateButton");
        QVERIFY(button && button->isVisible());
        QObject* toolTip = nullptr;
        // The tool tip is a plain QObject child, so the search through visual items would not be a
        // sure way to it. It is recognised by having both a delay and a text property.
        for (QObject* child : button->children()) {
            if (child->metaObject()->indexOfProperty("delay") >= 0 && child->property("text").isValid())
                toolTip = child;
        }
        QVERIFY(toolTip);
        QCOMPARE(toolTip->property("text").toString(),
                 QStringLiteral("Open the downloaded update to install it"));
    }

    // The update button asks the program, which downloaded the update, to
    // install it; without a ready update nothing is asked.
    void updateButtonAsksTheProgram() {
        FloatingPanelController& controller = makePanel();
        QSignalSpy requested(&controller, &FloatingPanelController::installUpdateRequested);
        // Called directly because no update is ready; the controller itself must keep quiet then.
        controller.installUpdate();
        QCOMPARE(requested.size(), 0);

        m_windowState->setReadyUpdateVersion(QStringLiteral("2.0.1"));
        QCOMPARE(controller.readyUpdateVersion(), QStringLiteral("2.0.1"));
        ViewHarness harness(QStringLiteral("panel"));
        QQuickItem* root = loadForState(harness);
        QVERIFY2(root, qPrintable(harness.failure()));
        click(find(root, "updateButton"));
        QCOMPARE(requested.size(), 1);
        QCOMPARE(harness.warnings(), QStringList());
    }

    // The recording row fits its column whatever the clock shows: every
    // control between the paddings, none over its neighbour, the time whole.
    void recordingRowFits_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("clock");
        // 754 seconds are 12 * 60 + 34. The rows grow the text from five characters to nine, which
        // is what squeezes the other controls.
        QTest::newRow("minutes") << 754.0 << QStringLiteral("12:34");
        QTest::newRow("hours") << 3725.0 << QStringLiteral("1:02:05");
        QTest::newRow("ten hours") << 36000.0 << QStringLiteral("10:00:00");
        QTest::newRow("a hundred hours") << 360000.0 << QStringLiteral("100:00:00");
    }
    void recordingRowFits() {
        QFETCH(double, seconds);
        QFETCH(QString, clock);
        makePanel();
        // The state is written straight into the run instead of starting a capture, so the clock
        // shows exactly the wanted second.
        m_recorder->run().setRecording(true);
        m_recorder->run().setDuration(seconds);
        m_recorder->run().setLevels(0.6f, 0.2f);
        ViewHarness harness(QStringLiteral("panel"));
        QQuickItem* root = loadForState(harness);
        QVERIFY2(root, qPrintable(harness.failure()));
        const Theme& theme = harness.theme();

        const QQuickItem* elapsed = find(root, "elapsed");
        QVERIFY(elapsed);
        QCOMPARE(elapsed->property("text").toString(), clock);
        // An item narrower than its implicit width would have its text cut or spilling over.
        QVERIFY2(elapsed->width() >= elapsed->implicitWidth(),
                 qPrintable(QStringLiteral("%1 of %2").arg(elapsed->width()).arg(elapsed->implicitWidth())));

        QString row;
        // Starts at the left padding of 12 points, so the first control is measured against the
        // edge just as the later ones are against their neighbours.
        qreal previousRight = theme.px(12);
        bool fits = true;
        // The names must stand in the order of the row from left to right, since each item is
        // compared with the one before it.
        for (const char* name : {"stopButton", "elapsed", "levelMeter", "cloudStatus", "discardButton",
                                 "keepOptionsButton", "sidePanelButton"}) {
            const QQuickItem* item = find(root, name);
            QVERIFY2(item && item->isVisible(), name);
            const QRectF place = item->mapRectToItem(root, QRectF(0, 0, item->width(), item->height()));
            // Positions are gathered and a failed fit is only remembered, so the message at the
            // end can show the whole row, not just the first misfit.
            row +=
                QStringLiteral("%1 %2..%3; ").arg(QLatin1String(name)).arg(place.left()).arg(place.right());
            // A control may touch its neighbour but not overlap it; 0.01 pixel allows for
            // rounding.
            fits = fits && place.left() >= previousRight - 0.01;
            previousRight = place.right();
        }
        // After the loop previousRight is the edge of the last control, which has to leave the
        // right padding free.
        fits = fits && previousRight <= theme.panelColumnWidth() - theme.px(12) + 0.01;
        QVERIFY2(fits, qPrintable(row));
        QCOMPARE(harness.warnings(), QStringList());
    }

    // Every state a user meets, as a picture.
    void screenshots_data() {
        QTest::addColumn<QString>("state");
        // A name serves as the row's tag, as the key of the branches below and as the name given
        // to the picture. A name without a branch would be drawn as the plain idle panel, as
        // "idle" itself is.
        for (const char* state : {"idle",
                                  "idle-update-ready",
                                  "idle-start-refused",
                                  "idle-start-refused-at-length",
                                  "starting",
                                  "recording",
                                  "recording-loud",
                                  "recording-ten-hours",
                                  "recording-upload-slow",
                                  "recording-upload-failed",
                                  "recording-kept-on-this-computer",
                                  "recording-disk-full",
                                  "recording-side-panel",
                                  "saving-finalizing",
                                  "saving-transcribing",
                                  "saving-analyzing",
                                  "saving-uploading",
                                  "saving-webhook",
                                  "saving-cleaning-up",
                                  "saved",
                                  "saved-with-meeting-memory",
                                  "saved-with-warning",
                                  "failed-retry",
                                  "failed-open-meetings",
                                  "failed-side-panel",
                                  "collapsed-idle",
                                  "collapsed-recording",
                                  "collapsed-saving",
                                  "collapsed-failed-retry",
                                  "no-microphones"})
            QTest::newRow(state) << QString::fromLatin1(state);
    }
    void screenshots() {
        QFETCH(QString, state);
        // The list has to be emptied before makePanel builds the recorder; the rest of this state
        // is the ordinary idle panel.
        if (state == QLatin1String("no-microphones"))
            m_microphones.clear();
        makePanel();
        RecorderManager& r = *m_recorder;
        TranscriptionManager& t = m_services->transcription();
        r.choices().setClientNameInput(QStringLiteral("Weekly sync with Acme"));
        // Sets the recording flags by hand with no capture behind them, so clock and levels are
        // the same on each run.
        const auto recording = [&](double seconds, float mic, float system) {
            r.run().setRecording(true);
            r.run().setDuration(seconds);
            r.run().setLevels(mic, system);
        };
        // A save in progress: recording is off, processing is on, and the duration of 1925 seconds
        // is 32:05.
        const auto saving = [&](SavePhase phase) {
            r.run().setDuration(1925);
            r.run().setProcessing(true);
            r.run().setSavePhase(std::move(phase));
        };
        // The message goes both into the last error and into the failed phase. Whether the panel
        // then offers a retry or the library depends on leaveLocalRecording being called as well.
        const auto failed = [&] {
            const QString message =
                QStringLiteral("The recording reached cloud storage, but meeting processing "
                               "stopped: the network connection was lost.");
            r.run().setLastErrorMessage(message);
            r.run().setSavePhase(SavePhase::failed(message));
        };
        // Uses the recorder's real limit, so the fill ratio is the true one. 48 MiB count as sent,
        // so with nothing pending the line reads as caught up.
        const auto progress = [&](qint64 pending, MediaStreamingState stateOfUpload) {
            MediaStreamingProgress p;
            p.pendingBytes = pending;
            p.uploadedBytes = 48 * 1048576;
            p.maximumPendingBytes = RecordingStarter::maximumPendingBytes;
            p.state = stateOfUpload;
            r.run().setCloudUploadProgress(p);
        };
        if (state == QLatin1String("idle-update-ready")) {
            m_windowState->setReadyUpdateVersion(QStringLiteral("2.0.1"));
        } else if (state == QLatin1String("idle-start-refused")) {
            r.run().setLastErrorMessage(QStringLiteral("Add your AssemblyAI API key before recording."));
        } else if (state == QLatin1String("idle-start-refused-at-length")) {
            // What a desktop without a keyring service answers.
            r.run().setLastErrorMessage(QStringLiteral(
                "Secure storage is unavailable: no Secret Service (such as GNOME Keyring, KWallet or "
                "KeePassXC) "
                "is running (The name org.freedesktop.secrets was not provided by any .service files). Keys "
                "and tokens cannot be saved until one is. Murlane cannot read your API keys."));
        } else if (state == QLatin1String("starting")) {
            r.run().setStarting(true);
        } else if (state == QLatin1String("recording")) {
            recording(754, 0.35f, 0.2f);
            progress(0, MediaStreamingState::streaming());
        } else if (state == QLatin1String("recording-loud")) {
            recording(3725, 0.95f, 0.4f);
            progress(0, MediaStreamingState::streaming());
        } else if (state == QLatin1String("recording-ten-hours")) {
            recording(36000, 0.45f, 0.3f);
            progress(0, MediaStreamingState::streaming());
        } else if (state == QLatin1String("recording-upload-slow")) {
            recording(754, 0.6f, 0.1f);
            // Three quarters is 0.75, between the 0.7 of a slow connection and the 0.9 of one
            // falling behind.
            progress(RecordingStarter::maximumPendingBytes * 3 / 4, MediaStreamingState::streaming());
        } else if (state == QLatin1String("recording-upload-failed")) {
            recording(754, 0.2f, 0.2f);
            progress(0, MediaStreamingState::failed(QStringLiteral("Upload failed (403).")));
        } else if (state == QLatin1String("recording-kept-on-this-computer") ||
                   state == QLatin1String("recording-disk-full")) {
            recording(754, 0.3f, 0.2f);
            const bool full = state == QLatin1String("recording-disk-full");
            // Built here because the helper above sets no notice. The headline also makes
            // loadForState choose the row of 102 points instead of 84.
            MediaStreamingProgress p;
            p.maximumPendingBytes = RecordingStarter::maximumPendingBytes;
            p.state = MediaStreamingState::streaming();
            p.noticeHeadline = full ? QStringLiteral("Disk full: the call goes on in memory")
                                    : QStringLiteral("Upload paused: kept on this computer");
            p.notice = full ? QStringLiteral("The disk of this computer is full.")
                            : QStringLiteral("Cloud upload paused (Connection refused).");
            r.run().setCloudUploadProgress(p);
        } else if (state == QLatin1String("recording-side-panel")) {
            recording(754, 0.4f, 0.3f);
            m_windowState->setShowPanel(true);
        } else if (state.startsWith(QLatin1String("saving-"))) {
            // Drops the seven characters of "saving-", so "saving-webhook" becomes "webhook". The
            // last case catches whatever the others do not match, which in this table is
            // "cleaning-up"; a misspelt name would land there too.
            const QString phase = state.mid(7);
            saving(phase == QLatin1String("finalizing")     ? SavePhase::finalizing()
                   : phase == QLatin1String("transcribing") ? SavePhase::transcribing()
                   : phase == QLatin1String("analyzing")    ? SavePhase::analyzing()
                   : phase == QLatin1String("uploading")    ? SavePhase::uploading()
                   : phase == QLatin1String("webhook")      ? SavePhase::deliveringWebhook()
                                                            : SavePhase::cleaningUp());
        } else if (state == QLatin1String("saved")) {
            r.run().setSavePhase(SavePhase::complete());
            r.run().setLastSavedMeetingID(QUuid::createUuid());
        } else if (state == QLatin1String("saved-with-meeting-memory")) {
            r.run().setSavePhase(SavePhase::complete());
            r.run().setLastSavedMeetingID(QUuid::createUuid());
            t.setInsights(fullInsights());
            m_windowState->setShowPanel(true);
        } else if (state == QLatin1String("saved-with-warning")) {
            // Two warnings on two lines, so the panel has to find room for a message longer than
            // one failure.
            const QString warnings =
                QStringLiteral("Transcription failed: AssemblyAI did not finish in time.\n"
                               "Webhook delivery failed: the server answered 502.");
            r.run().setSavePhase(SavePhase::completeWithWarning(warnings));
            r.run().setLastErrorMessage(warnings);
            r.run().setLastSavedMeetingID(QUuid::createUuid());
        } else if (state == QLatin1String("failed-retry")) {
            failed();
            leaveLocalRecording();
        } else if (state == QLatin1String("failed-open-meetings")) {
            failed();
        } else if (state == QLatin1String("failed-side-panel")) {
            failed();
            m_windowState->setShowPanel(true);
        } else if (state == QLatin1String("collapsed-idle")) {
            // Set before loading, so loadForState picks the small window of 240 by 86.
            m_windowState->setCollapsed(true);
        } else if (state == QLatin1String("collapsed-recording")) {
            recording(754, 0.4f, 0.3f);
            m_windowState->setCollapsed(true);
        } else if (state == QLatin1String("collapsed-saving")) {
            saving(SavePhase::transcribing());
            m_windowState->setCollapsed(true);
        } else if (state == QLatin1String("collapsed-failed-retry")) {
            failed();
            leaveLocalRecording();
            m_windowState->setCollapsed(true);
        }
        // The view is loaded after the whole state is in place, because the window size is worked
        // out from it.
        ViewHarness harness(QStringLiteral("panel"));
        QQuickItem* root = loadForState(harness);
        QVERIFY2(root, qPrintable(harness.failure()));
        // Let the level bars finish their short move.
        QTest::qWait(150);
        const QImage image = harness.capture(state);
        QVERIFY2(!image.isNull(), qPrintable(harness.failure()));
        // Every message reads whole, and the controls below it stay inside
        // the window.
        const QStringList cut = ViewHarness::truncatedTexts(root);
        // The cut texts are joined into the failure message, so all of them are named at once.
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(" | "))));
        // Some states have no such button, and those skip the check. Where it shows, its lower
        // edge in the panel's coordinates must lie within the height, which loadForState may have
        // raised for a long message.
        if (QQuickItem* meetings = find(root, "meetingsButton"); meetings && meetings->isVisible()) {
            const QRectF place = meetings->mapRectToItem(root, meetings->boundingRect());
            QVERIFY2(place.bottom() <= root->height(), qPrintable(QString::number(place.bottom())));
        }
        QVERIFY(!ViewHarness::isBlank(image));
        QCOMPARE(harness.warnings(), QStringList());
    }
};

MURLANE_VIEW_TEST_MAIN(TestFloatingPanel)
#include "tst_FloatingPanel.moc"
