// The control panel on a real recorder: the controller's answers and the
// views' presses, with the scripted capture engine, the S3 test server as the
// user's bucket, and the QML loaded offscreen (failing on any warning).
#include "RecorderFixture.h"
#include "ViewHarness.h"

#include "services/TranscriptionManager.h"
#include "ui/components/Theme.h"
#include "ui/panel/FloatingPanelController.h"
#include "ui/panel/WindowState.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

class TestFloatingPanel : public RecorderFixture {
    Q_OBJECT

    std::unique_ptr<WindowState> m_windowState;
    std::unique_ptr<FloatingPanelController> m_controller;

    FloatingPanelController& makePanel() {
        storeVerifiedKeys();
        configureOwnR2();
        RecorderManager& recorder = makeRecorder();
        m_windowState = std::make_unique<WindowState>();
        m_controller = std::make_unique<FloatingPanelController>(recorder, *m_windowState);
        return *m_controller;
    }

    static QQuickItem* find(QQuickItem* root, const char* name) {
        return root->findChild<QQuickItem*>(QString::fromLatin1(name));
    }
    static void click(QQuickItem* item) {
        QVERIFY(item);
        QVERIFY(item->isVisible());
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
    }
    // Loads the panel at the size the program's window gives it.
    QQuickItem* loadPanel(ViewHarness& harness, QSizeF points) {
        const Theme& theme = harness.theme();
        return harness.loadView(QStringLiteral("Murlane.Panel"), QStringLiteral("FloatingPanel"),
                                {{QStringLiteral("controller"), QVariant::fromValue(m_controller.get())}},
                                QSize(theme.px(points.width()), theme.px(points.height())));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() { setUpFolder(); }
    void cleanup() {
        m_controller.reset();
        m_windowState.reset();
        tearDown();
    }

    // The collapsed row's one button starts a recording, then stops it, and
    // the panel follows the recorder through the save back to Ready.
    void compactButtonRecordsAndStops() {
        FloatingPanelController& controller = makePanel();
        QList<bool> hook;
        m_windowState->onCollapseChange = [&](bool value) {
            hook.append(value);
        };
        ViewHarness harness(QStringLiteral("panel"));
        QQuickItem* root = loadPanel(harness, {240, 86});
        QVERIFY2(root, qPrintable(harness.failure()));

        click(find(root, "collapseButton"));
        QVERIFY(controller.isCollapsed());
        QCOMPARE(hook, QList<bool>{true});
        QVERIFY(!harness.capture(QStringLiteral("collapsed-ready")).isNull());

        click(find(root, "primaryButton"));
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->isRecording(), 30000);
        QVERIFY(!controller.settingsEnabled());
        QCOMPARE(controller.panel()->primaryControl(), ControlPanelModel::PrimaryControl::Stop);
        QVERIFY(!harness.capture(QStringLiteral("collapsed-recording")).isNull());

        click(find(root, "primaryButton"));
        QVERIFY(!m_recorder->isRecording());
        QCOMPARE(capture().stopCalls, 1);
        // Saving keeps settings closed until the save has ended.
        QVERIFY(m_recorder->isProcessing());
        QVERIFY(!controller.settingsEnabled());
        const QUuid meeting = *m_recorder->pending().id;
        QVERIFY(waitUntilIdle());
        QVERIFY(controller.settingsEnabled());
        QVERIFY(!harness.capture(QStringLiteral("collapsed-after-save")).isNull());
        if (m_recorder->savePhase().kind() != SavePhase::Kind::failed) {
            QCOMPARE(controller.panel()->primaryControl(), ControlPanelModel::PrimaryControl::Record);
        } else {
            // Nothing was kept on this computer: the button opens the
            // library on the meeting that failed, not the one saved before.
            QCOMPARE(controller.panel()->primaryControl(), ControlPanelModel::PrimaryControl::OpenMeetings);
            QSignalSpy library(&controller, &FloatingPanelController::openLibraryRequested);
            click(find(root, "primaryButton"));
            QCOMPARE(library.size(), 1);
            QCOMPARE(library.first().first().toBool(), true);
            QCOMPARE(controller.meetingToSelect(), std::optional<QUuid>(meeting));
        }
        QCOMPARE(harness.warnings(), QStringList());
    }

    // The side panel is beside the column only while asked for and not
    // collapsed; collapsing hides it, expanding brings it back.
    void sidePanelFollowsCollapse() {
        FloatingPanelController& controller = makePanel();
        QSignalSpy changed(&controller, &FloatingPanelController::transcriptPanelChanged);
        QVERIFY(!controller.showsTranscriptPanel());
        controller.toggleTranscriptPanel();
        QVERIFY(m_recorder->transcriptionManager()->showPanel());
        QVERIFY(controller.showsTranscriptPanel());
        m_windowState->setCollapsed(true);
        QVERIFY(!controller.showsTranscriptPanel());
        m_windowState->setCollapsed(false);
        QVERIFY(controller.showsTranscriptPanel());
        controller.toggleTranscriptPanel();
        QVERIFY(!controller.showsTranscriptPanel());
        QCOMPARE(changed.size(), 4);
    }

    // A keep-choice flipped in the panel changes the running call only; the
    // defaults for new calls stay, and between calls nothing changes.
    void keepChoiceChangesTheRunningCall() {
        FloatingPanelController& controller = makePanel();
        const CallPreferences defaults = m_recorder->callPreferences();
        KeepOptionsModel& options = *controller.keepOptions();
        options.toggle(0, false);
        QVERIFY(!m_recorder->activeCallPreferences());

        QVERIFY(startRecording());
        options.toggle(0, false);
        QVERIFY(m_recorder->activeCallPreferences());
        QCOMPARE(m_recorder->activeCallPreferences()->keepScreenRecording, false);
        QCOMPARE(m_recorder->activeCallPreferences()->keepAudioRecording, true);
        QCOMPARE(m_recorder->callPreferences(), defaults);
        QCOMPARE(options.data(options.index(0), KeepOptionsModel::CheckedRole).toBool(), false);
    }

    // Settings can be asked for only between recordings.
    void settingsOnlyWhenIdle() {
        FloatingPanelController& controller = makePanel();
        QSignalSpy settings(&controller, &FloatingPanelController::openSettingsRequested);
        controller.openSettings();
        QCOMPARE(settings.size(), 1);
        QVERIFY(startRecording());
        controller.openSettings();
        QCOMPARE(settings.size(), 1);
    }
};

MURLANE_VIEW_TEST_MAIN(TestFloatingPanel)
#include "tst_FloatingPanel.moc"
