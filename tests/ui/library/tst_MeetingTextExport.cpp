/*
 * Pins down the exact text a meeting gives when copied, as a whole, by section or by single action
 * item, and the format of durations. Helper functions build a meeting with untidy white space and
 * a tidy one, and the tables add nearly empty cases. Text results are compared as UTF-8 bytes, so
 * a lost space, an extra newline or a different bullet fails. The cases together fix which parts
 * are trimmed, which are kept as stored, and when a section is left out.
 */
#include "SuiteMain.h"
#include "ui/library/DurationText.h"
#include "ui/library/MeetingTextExport.h"

#include <QTest>

using namespace murlane;

namespace {

// Leaving out the due date gives no value at all, which is a different input from a due date made
// of spaces; the tables cover both.
MeetingActionItem item(const QString& owner, const QString& task,
                       std::optional<QString> dueDate = std::nullopt) {
    MeetingActionItem result;
    result.owner = owner;
    result.task = task;
    result.dueDate = std::move(dueDate);
    return result;
}

// Every section present, with outer white space to trim and inner blank
// lines to keep.
MeetingRecord fullMeeting() {
    MeetingRecord record;
    record.insights.title = QStringLiteral("  Weekly sync\n");
    // Must not show up in the copied text, because the insights title is not blank and takes
    // precedence.
    record.callTitle = QStringLiteral("Zoom call");
    record.insights.participants = {QStringLiteral("Ana"), QStringLiteral("Ben")};
    record.insights.summary = QStringLiteral("\n Planned the release. \n");
    // The outer blank lines and the two spaces after "Ship it" must go, while the blank line under
    // the heading must stay, since it is part of the notes.
    record.insights.aiNotes = QStringLiteral("\n## Plan\n\n- Ship it  \n\n");
    record.insights.actionItems = {
        item(QStringLiteral(" Ana "), QStringLiteral("Send notes"), QStringLiteral(" Friday ")),
        item(QStringLiteral("  "), QStringLiteral("Book room"))};
    // The second decision has outer spaces because decisions are copied as stored, unlike the
    // title, summary and notes.
    record.insights.decisions = {QStringLiteral("Ship on Monday"), QStringLiteral(" keep spaces ")};
    record.transcript = QStringLiteral("\nAna: Hi.\n\nBen: Hello.\n");
    return record;
}

// The example the format was written down with.
MeetingRecord weeklySync() {
    MeetingRecord record;
    record.insights.title = QStringLiteral("Weekly sync");
    record.insights.participants = {QStringLiteral("Ana"), QStringLiteral("Ben")};
    record.insights.summary = QStringLiteral("Planned the release.");
    record.insights.actionItems = {
        item(QStringLiteral("Ana"), QStringLiteral("Send notes"), QStringLiteral("Friday")),
        item(QStringLiteral(" "), QStringLiteral("Book room"))};
    record.insights.decisions = {QStringLiteral("Ship on Monday")};
    return record;
}

} // namespace

class tst_MeetingTextExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void copyAllText_data() {
        QTest::addColumn<MeetingRecord>("meeting");
        QTest::addColumn<QByteArray>("expected");

        // The bullet and the dash are written as UTF-8 bytes. A hex escape in C++ takes in every
        // hex digit that follows, so the space after each one also ends the escape; a letter from
        // A to F placed directly there would change the byte.
        QTest::newRow("full meeting") << fullMeeting()
                                      << QByteArray("Weekly sync\n"
                                                    "\n"
                                                    "Participants\n"
                                                    "Ana, Ben\n"
                                                    "\n"
                                                    "Summary\n"
                                                    "Planned the release.\n"
                                                    "\n"
                                                    "AI Notes\n"
                                                    "## Plan\n"
                                                    "\n"
                                                    "- Ship it\n"
                                                    "\n"
                                                    "Next steps\n"
                                                    "\xE2\x80\xA2 Ana: Send notes \xE2\x80\x94 Friday\n"
                                                    "\xE2\x80\xA2 Book room\n"
                                                    "\n"
                                                    "Decisions\n"
                                                    "\xE2\x80\xA2 Ship on Monday\n"
                                                    "\xE2\x80\xA2  keep spaces \n"
                                                    "\n"
                                                    "Transcript\n"
                                                    "Ana: Hi.\n"
                                                    "\n"
                                                    "Ben: Hello.");
        QTest::newRow("empty meeting") << MeetingRecord{} << QByteArray("Untitled call");
        QTest::newRow("worked example")
            << weeklySync()
            << QByteArray(
                   "Weekly sync\n\nParticipants\nAna, Ben\n\nSummary\nPlanned the release.\n\n"
                   "Next steps\n\xE2\x80\xA2 Ana: Send notes \xE2\x80\x94 Friday\n\xE2\x80\xA2 Book room\n\n"
                   "Decisions\n\xE2\x80\xA2 Ship on Monday");
        // With the insights title cleared, the call title is used and trimmed. The transcript is
        // white space alone, so its section is left out and the title is the entire output.
        MeetingRecord callTitleOnly;
        callTitleOnly.insights.title = QString();
        callTitleOnly.callTitle = QStringLiteral(" Design review ");
        callTitleOnly.transcript = QStringLiteral(" \n ");
        QTest::newRow("call title, blank transcript") << callTitleOnly << QByteArray("Design review");
        // A section depends on its list having entries, not on their content. Two empty
        // participants join to ", ", which is trimmed to ",". The empty action item and decision
        // keep the bullet with its trailing space, so neither those lines nor the finished text
        // are trimmed.
        MeetingRecord blankItems;
        blankItems.insights.participants = {QString(), QString()};
        blankItems.insights.actionItems = {item(QString(), QString())};
        blankItems.insights.decisions = {QString()};
        QTest::newRow("blank items still make their sections")
            << blankItems
            << QByteArray("Untitled call\n\nParticipants\n,\n\nNext steps\n\xE2\x80\xA2 "
                          "\n\nDecisions\n\xE2\x80\xA2 ");
    }

    void copyAllText() {
        QFETCH(MeetingRecord, meeting);
        QFETCH(QByteArray, expected);
        QCOMPARE(MeetingTextExport::copyAllText(meeting).toUtf8(), expected);
    }

    void sectionTexts() {
        const MeetingRecord meeting = fullMeeting();
        // The section functions return an optional. With value_or a missing section becomes an
        // empty string and fails the comparison, rather than being read without a value.
        QCOMPARE(MeetingTextExport::nextStepsCopyText(meeting).value_or(QString()).toUtf8(),
                 QByteArray("\xE2\x80\xA2 Ana: Send notes \xE2\x80\x94 Friday\n\xE2\x80\xA2 Book room"));
        QCOMPARE(MeetingTextExport::decisionsCopyText(meeting).value_or(QString()).toUtf8(),
                 QByteArray("\xE2\x80\xA2 Ship on Monday\n\xE2\x80\xA2  keep spaces "));
        // An empty list must give no value, not an empty text, so a caller can tell that there is
        // nothing to copy.
        QVERIFY(!MeetingTextExport::nextStepsCopyText(MeetingRecord{}));
        QVERIFY(!MeetingTextExport::decisionsCopyText(MeetingRecord{}));
    }

    void actionItemCopyLine_data() {
        QTest::addColumn<MeetingActionItem>("item");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("owner, task, due date")
            << item("Ana", "Send notes", QStringLiteral("Friday"))
            << QByteArray("\xE2\x80\xA2 Ana: Send notes \xE2\x80\x94 Friday");
        // A blank owner drops the colon along with the name, so the task follows the bullet
        // directly.
        QTest::newRow("owner of spaces") << item("   ", "Book room") << QByteArray("\xE2\x80\xA2 Book room");
        QTest::newRow("owner and empty task") << item("Ana", "") << QByteArray("\xE2\x80\xA2 Ana: ");
        QTest::newRow("due date of spaces adds nothing")
            << item("Ana", "Plan", QStringLiteral("   ")) << QByteArray("\xE2\x80\xA2 Ana: Plan");
        // Owner and due date are trimmed but the task is not. The three spaces after the colon are
        // the separator's one plus the task's two, and the two before the dash are the task's one
        // plus the separator's one.
        QTest::newRow("due date trimmed, task kept as stored")
            << item(" Ana\n", "  Plan ", QStringLiteral("\t May 3 \n"))
            << QByteArray("\xE2\x80\xA2 Ana:   Plan  \xE2\x80\x94 May 3");
    }

    void actionItemCopyLine() {
        // This local variable hides the helper function of the same name for the rest of the slot.
        QFETCH(MeetingActionItem, item);
        QFETCH(QByteArray, expected);
        QCOMPARE(MeetingTextExport::actionItemCopyLine(item).toUtf8(), expected);
    }

    void durationText_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        // The qint64 casts are needed because Qt Test checks a value's type against its column,
        // and a plain int would not match.
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("under a minute") << qint64(59) << "0:59";
        QTest::newRow("last second under an hour") << qint64(3599) << "59:59";
        QTest::newRow("an hour") << qint64(3600) << "1:00:00";
        // 3725 seconds are 3600 + 2 × 60 + 5. Minutes get two digits once hours are shown, while
        // the leading unit is never padded, as in "0:59".
        QTest::newRow("hours, minutes, seconds") << qint64(3725) << "1:02:05";
        QTest::newRow("ten hours") << qint64(36000) << "10:00:00";
        // An end before the start in a stored file.
        QTest::newRow("negative clamps to zero") << qint64(-125) << "0:00";
        // The smallest qint64 has no positive counterpart, so code that negated the value before
        // clamping it would overflow on this row.
        QTest::newRow("very negative clamps to zero") << std::numeric_limits<qint64>::min() << "0:00";
    }

    void durationText() {
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        // The namespace is required: inside the class the plain name finds this test slot, which
        // takes no arguments, and hides the function under test.
        QCOMPARE(murlane::durationText(seconds), expected);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_MeetingTextExport)
#include "tst_MeetingTextExport.moc"
