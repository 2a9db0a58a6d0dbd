/*
 * Fixes the exact plain text built from a meeting's insights and transcript, and the rule for when
 * insights count as present. Each _data function lists inputs with their expected result, and Qt
 * Test runs the slot of the same name once per row. Parts without content drop out together with
 * their heading, and the parts that remain are separated by one blank line.
 */
#include "PanelMetaTypes.h"
#include "SuiteMain.h"
#include "ui/panel/MeetingMemoryDocument.h"

#include <QTest>

using namespace murlane;

namespace {

// Leaving out the last argument gives an item with no due date at all, which differs from passing
// an empty QString.
MeetingActionItem item(const QString& owner, const QString& task, std::optional<QString> due = std::nullopt) {
    MeetingActionItem result;
    result.owner = owner;
    result.task = task;
    result.dueDate = std::move(due);
    return result;
}

// Sets both summary and aiNotes, so a document built from it shows which of the two is used.
MeetingInsights fullMeeting() {
    MeetingInsights insights;
    insights.title = QStringLiteral("Quarterly planning");
    insights.summary = QStringLiteral("We planned the quarter.");
    insights.aiNotes = QStringLiteral("## Goals\n- Ship the recorder");
    insights.participants = {QStringLiteral("Ana"), QStringLiteral("Ben")};
    // The second item has an empty owner and a due date that is present but empty, so both must be
    // handled without stray punctuation.
    insights.actionItems = {
        item(QStringLiteral("Ana"), QStringLiteral("Draft the roadmap"), QStringLiteral("Friday")),
        item(QString(), QStringLiteral("Book the room"), QString())};
    insights.decisions = {QStringLiteral("Weekly releases"), QStringLiteral("No new hires")};
    return insights;
}

} // namespace

class TestMeetingMemoryDocument : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void document_data() {
        QTest::addColumn<MeetingInsights>("insights");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("document");

        // The AI notes appear and the summary "We planned the quarter." does not. Ana's due date
        // "Friday" is left out too, and the item without an owner is listed by its task alone,
        // with no "Ana: " style prefix.
        QTest::newRow("full meeting")
            << fullMeeting() << QStringLiteral("[Me] Hello\n[Speaker A] Hi there")
            << QString::fromUtf8("Quarterly planning\n\n## Goals\n- Ship the recorder\n\n"
                                 "Participants\nAna, Ben\n\n"
                                 "Next steps\n\u2022 Ana: Draft the roadmap\n\u2022 Book the room\n\n"
                                 "Decisions\n\u2022 Weekly releases\n\u2022 No new hires\n\n"
                                 "Transcript\n[Me] Hello\n[Speaker A] Hi there");
        // With no content the result is empty, with no headings or line breaks; a null and an
        // empty QString compare equal here.
        QTest::newRow("freshly reset") << MeetingInsights{} << QString() << QString();

        // Without AI notes the summary takes their place under the title.
        MeetingInsights summaryOnly;
        summaryOnly.title = QStringLiteral("Standup");
        summaryOnly.summary = QStringLiteral("All on track.");
        QTest::newRow("summary only")
            << summaryOnly << QString() << QStringLiteral("Standup\n\nAll on track.");

        // With no title the text starts at the first heading, without leading blank lines.
        MeetingInsights participantsOnly;
        participantsOnly.participants = {QStringLiteral("Ana")};
        QTest::newRow("participants only: no title")
            << participantsOnly << QString() << QStringLiteral("Participants\nAna");

        QTest::newRow("transcript only") << MeetingInsights{} << QStringLiteral("[Me] Testing")
                                         << QStringLiteral("Transcript\n[Me] Testing");

        MeetingInsights decisions;
        decisions.decisions = {QStringLiteral("Go")};
        QTest::newRow("decisions and transcript")
            << decisions << QStringLiteral("[Me] Go?")
            << QString::fromUtf8("Decisions\n\u2022 Go\n\nTranscript\n[Me] Go?");
    }
    void document() {
        QFETCH(MeetingInsights, insights);
        QFETCH(QString, transcript);
        QFETCH(QString, document);
        QCOMPARE(MeetingMemoryDocument::build(insights, transcript), document);
        // Also compares the encoded bytes, where the bullet U+2022 takes three: E2 80 A2.
        QCOMPARE(MeetingMemoryDocument::build(insights, transcript).toUtf8(), document.toUtf8());
    }

    void hasInsights_data() {
        QTest::addColumn<MeetingInsights>("insights");
        QTest::addColumn<bool>("has");
        QTest::newRow("reset") << MeetingInsights{} << false;
        MeetingInsights titled;
        // A title puts text in the document but is not enough for hasInsights, so the two
        // functions can differ for the same meeting.
        titled.title = QStringLiteral("Named but empty");
        QTest::newRow("title alone does not count") << titled << false;
        QTest::newRow("full") << fullMeeting() << true;
        MeetingInsights notes;
        notes.aiNotes = QStringLiteral("x");
        QTest::newRow("notes") << notes << true;
        MeetingInsights steps;
        // One task without owner or due date is already enough.
        steps.actionItems = {item(QString(), QStringLiteral("t"))};
        QTest::newRow("next steps") << steps << true;
    }
    void hasInsights() {
        QFETCH(MeetingInsights, insights);
        QFETCH(bool, has);
        QCOMPARE(MeetingMemoryDocument::hasInsights(insights), has);
    }
};

// The Q_OBJECT class is defined in this source file, so its generated moc code has to be included
// after the class definition.
MURLANE_TEST_GUILESS_MAIN(TestMeetingMemoryDocument)
#include "tst_MeetingMemoryDocument.moc"
