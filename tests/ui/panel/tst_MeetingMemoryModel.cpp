/*
 * Feeds insights into the manager with setInsights and checks what the panel's model derives from
 * them: visible sections, list rows, the empty state, the header and the copied text. Every test
 * gets newly built services from init, puts its own model on top and gives the services back in
 * cleanup. The copy test passes a callback in place of a clipboard, so it can both record the text
 * offered and refuse it.
 */
#include "MemorySecretStore.h"
#include "PanelMetaTypes.h"
#include "SuiteMain.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"
#include "services/TranscriptionManager.h"
#include "ui/panel/MeetingMemoryDocument.h"
#include "ui/panel/MeetingMemoryModel.h"
#include "ui/panel/WindowState.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

namespace {

// The default {} for due is an empty optional, meaning no due date.
MeetingActionItem actionItem(const QString& owner, const QString& task, std::optional<QString> due = {}) {
    MeetingActionItem i;
    i.owner = owner;
    i.task = task;
    i.dueDate = std::move(due);
    return i;
}

} // namespace

// The side panel's model on a real transcription manager.
class TestMeetingMemoryModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The services are declared in the order they depend on each other: the manager is constructed
    // from the HTTP client, the defaults and the secrets, so those three have to exist before it.
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MemorySecretStore> m_secrets;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<TranscriptionManager> m_transcription;
    std::unique_ptr<WindowState> m_windowState;

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. The settings
    // path is the same every time, because m_dir lasts as long as the test object.
    void init() {
        m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("settings.json")));
        m_secrets = std::make_unique<MemorySecretStore>();
        m_http = std::make_unique<HttpClient>();
        m_transcription = std::make_unique<TranscriptionManager>(m_http.get(), *m_defaults, *m_secrets);
        m_windowState = std::make_unique<WindowState>();
    }
    // Releases in reverse order of creation, so the manager goes before the objects it was given.
    // The models are locals of the tests and are already destroyed by the time this runs.
    void cleanup() {
        m_windowState.reset();
        m_transcription.reset();
        m_http.reset();
        m_secrets.reset();
        m_defaults.reset();
    }

    // Which parts of the meeting memory show, and whether it can be copied.
    void sections_data() {
        // The notes column is true when either a summary or AI notes exist, while aiNotes is true
        // for AI notes alone.
        QTest::addColumn<MeetingInsights>("insights");
        QTest::addColumn<bool>("notes");
        QTest::addColumn<bool>("aiNotes");
        QTest::addColumn<QString>("participants");
        QTest::addColumn<bool>("canCopy");
        QTest::addColumn<bool>("empty");

        // Takes the reset state from the manager itself, so the empty panel is tested against the
        // values a reset really uses.
        QTest::newRow("freshly reset")
            << TranscriptionManager::defaultInsights() << false << false << "" << false << true;
        MeetingInsights both;
        both.summary = QStringLiteral("A summary");
        both.aiNotes = QStringLiteral("## Notes\n- one");
        QTest::newRow("notes win over the summary") << both << true << true << "" << true << false;
        MeetingInsights summary;
        summary.summary = QStringLiteral("A summary");
        QTest::newRow("summary only") << summary << true << false << "" << true << false;
        // Participants alone show no notes section, yet they make the memory copyable and hide the
        // empty state.
        MeetingInsights people;
        people.participants = {QStringLiteral("Ana"), QStringLiteral("Ben")};
        QTest::newRow("participants only") << people << false << false << "Ana, Ben" << true << false;
        MeetingInsights steps;
        steps.actionItems = {actionItem(QString(), QStringLiteral("Book a room"), QString())};
        QTest::newRow("a next step only") << steps << false << false << "" << true << false;
    }
    void sections() {
        QFETCH(MeetingInsights, insights);
        QFETCH(bool, notes);
        QFETCH(bool, aiNotes);
        QFETCH(QString, participants);
        QFETCH(bool, canCopy);
        QFETCH(bool, empty);
        // The model is built before the insights are set, so the checks below pass only if it
        // follows the manager's changes. The testers attached to its two lists watch those same
        // updates.
        MeetingMemoryModel model(*m_transcription, *m_windowState);
        QAbstractItemModelTester notesTester(model.aiNotes(),
                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester stepsTester(model.actionItems(),
                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_transcription->setInsights(insights);
        QCOMPARE(model.showsNotes(), notes);
        QCOMPARE(model.showsAINotes(), aiNotes);
        QCOMPARE(model.participants(), participants);
        QCOMPARE(model.canCopy(), canCopy);
        QCOMPARE(model.showsEmptyState(), empty);
        // The notes list has rows exactly when the AI notes are shown; a summary alone leaves it
        // empty.
        QCOMPARE(model.aiNotes()->rowCount() > 0, aiNotes);
        QCOMPARE(model.actionItems()->rowCount(), int(insights.actionItems.size()));
        // No data row supplies a transcript, so there is nothing for a separator to divide.
        QVERIFY(!model.showsTranscriptSeparator());
    }

    // The next steps as the panel lists them: owner and task, the task alone
    // without an owner, and the due date apart.
    void nextSteps() {
        MeetingMemoryModel model(*m_transcription, *m_windowState);
        MeetingInsights insights;
        insights.actionItems = {
            actionItem(QStringLiteral("Ana"), QStringLiteral("Send the budget"), QStringLiteral("Friday")),
            actionItem(QString(), QStringLiteral("Book a room"), QString())};
        m_transcription->setInsights(insights);
        const ActionItemsModel& steps = *model.actionItems();
        QCOMPARE(steps.index(0).data(ActionItemsModel::LineRole).toString(),
                 QStringLiteral("Ana: Send the budget"));
        QCOMPARE(steps.index(0).data(ActionItemsModel::DueDateRole).toString(), QStringLiteral("Friday"));
        QCOMPARE(steps.index(1).data(ActionItemsModel::LineRole).toString(), QStringLiteral("Book a room"));
        // This item's due date is present but empty, and the role yields an empty string for it.
        QCOMPARE(steps.index(1).data(ActionItemsModel::DueDateRole).toString(), QString());
    }

    // A failed save shows the empty state under whatever content there is;
    // the header says whether the notes are live.
    void failedSaveAndHeader() {
        MeetingMemoryModel model(*m_transcription, *m_windowState);
        MeetingInsights insights;
        insights.summary = QStringLiteral("Short call.");
        m_transcription->setInsights(insights);
        QVERIFY(!model.showsEmptyState());
        // The summary is still set, so the failure flag by itself has to bring up the empty state.
        model.setSaveFailed(true);
        QVERIFY(model.showsEmptyState());
        QCOMPARE(model.headerTitle(), QStringLiteral("Meeting notes"));
        // The save failure is still set here, so the header must follow the recording flag
        // regardless of it.
        model.setRecording(true);
        QCOMPARE(model.headerTitle(), QStringLiteral("Live notes"));
    }

    // "Copied" only when the clipboard took the document, and the document
    // is the one the copy-all rules build.
    void copyShowsOnlySuccess_data() {
        QTest::addColumn<bool>("clipboardTakesIt");
        QTest::newRow("copied") << true;
        QTest::newRow("clipboard refused") << false;
    }
    void copyShowsOnlySuccess() {
        QFETCH(bool, clipboardTakesIt);
        // Declared before the model because the callback captures it by reference and must not
        // outlive it.
        QStringList offered;
        MeetingMemoryModel model(*m_transcription, *m_windowState, [&](const QString& text) {
            offered.append(text);
            return clipboardTakesIt;
        });
        // Without content the callback must not be called at all, not even with an empty string.
        model.copy();
        QVERIFY(offered.isEmpty()); // nothing to copy yet

        MeetingInsights insights;
        insights.title = QStringLiteral("Sync");
        insights.summary = QStringLiteral("All good.");
        insights.decisions = {QStringLiteral("Ship it")};
        m_transcription->setInsights(insights);
        // Attached after the first copy, so it counts the signals of the second one.
        QSignalSpy copied(&model, &MeetingMemoryModel::copiedChanged);
        model.copy();
        // The list must hold exactly one entry, so the document was offered once. The transcript
        // argument is empty because this test sets none.
        QCOMPARE(offered, QStringList{MeetingMemoryDocument::build(insights, QString())});
        QCOMPARE(offered.first(), QStringLiteral("Sync\n\nAll good.\n\nDecisions\n\u2022 Ship it"));
        QCOMPARE(model.copied(), clipboardTakesIt);
        // The copied state clears itself after a while; the wait ends as soon as it does and fails
        // after 10 seconds.
        if (clipboardTakesIt)
            QTRY_VERIFY_WITH_TIMEOUT(!model.copied(), 10000);
        // A successful copy signals twice, once when copied turns true and once when it falls back
        // to false. A refused one leaves the state alone and signals 0 times.
        QCOMPARE(copied.size(), clipboardTakesIt ? 2 : 0);
    }

    void closeHidesThePanel() {
        MeetingMemoryModel model(*m_transcription, *m_windowState);
        // Opens the panel first, so the check below proves that close() changed the shared window
        // state and not that the panel was hidden from the start.
        m_windowState->setShowPanel(true);
        model.close();
        QVERIFY(!m_windowState->showPanel());
    }
};

MURLANE_TEST_GUILESS_MAIN(TestMeetingMemoryModel)
#include "tst_MeetingMemoryModel.moc"
