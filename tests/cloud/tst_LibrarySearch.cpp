#include "cloud/LibrarySearch.h"

#include <QTest>

using namespace murlane;

namespace {

MeetingRecord sample() {
    MeetingRecord record;
    record.id = QUuid::createUuid();
    record.startedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    record.endedAt = record.startedAt;
    record.createdAt = record.startedAt;
    record.updatedAt = record.startedAt;
    record.insights.title = QStringLiteral("Quarterly Budget");
    record.insights.summary = QStringLiteral("We agreed on hiring. Über alles.");
    record.insights.aiNotes = QStringLiteral("## Notes\n- Café opening");
    record.insights.participants = {QStringLiteral("Ada Lovelace"), QStringLiteral("Grace Hopper")};
    record.insights.decisions = {QStringLiteral("Ship the decision only")};
    MeetingActionItem item;
    item.owner = QStringLiteral("Ada");
    item.task = QStringLiteral("Write the actionable report");
    record.insights.actionItems = {item};
    record.callApp = QStringLiteral("Zoom");
    record.callTitle = QStringLiteral("Finance sync");
    record.transcript = QStringLiteral("Speaker A: the roadmap looks fine");
    return record;
}

} // namespace

class tst_LibrarySearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void matches_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("expected");
        QTest::newRow("title, other case") << "quarterly budget" << true;
        QTest::newRow("call title") << "FINANCE" << true;
        QTest::newRow("call app") << "zoom" << true;
        QTest::newRow("summary") << "hiring" << true;
        QTest::newRow("notes") << "café" << true;
        QTest::newRow("participants joined by a space") << "Lovelace Grace" << true;
        QTest::newRow("transcript") << "ROADMAP" << true;
        QTest::newRow("across two parts") << "Budget Finance" << true;
        QTest::newRow("diacritics differ") << "cafe" << false;
        QTest::newRow("decisions are not searched") << "decision only" << false;
        QTest::newRow("action items are not searched") << "actionable" << false;
        QTest::newRow("nowhere") << "kubernetes" << false;
        QTest::newRow("non-ASCII folding") << "STRASSE ÜBER" << false;
        QTest::newRow("non-ASCII other case") << "ÜBER" << true;
    }

    void matches() {
        QFETCH(QString, query);
        QFETCH(bool, expected);
        const MeetingRecord meeting = sample();
        QCOMPARE(LibrarySearch::matches(meeting, query), expected);
        // The prepared index answers exactly as the rule does.
        QCOMPARE(LibrarySearch({meeting}).filter(query).size(), expected ? 1 : 0);
    }

    void blankSearchKeepsEverythingInOrder() {
        const QList<MeetingRecord> meetings{sample(), sample(), sample()};
        const QList<MeetingRecord> result = LibrarySearch(meetings).filter(QStringLiteral(" \n\t "));
        QCOMPARE(result.size(), 3);
        QCOMPARE(result.at(2).id, meetings.at(2).id);
    }

    void filterKeepsOrderOfMatches() {
        MeetingRecord first = sample();
        MeetingRecord other = sample();
        other.insights.summary = QStringLiteral("Nothing");
        MeetingRecord last = sample();
        const QList<MeetingRecord> result =
            LibrarySearch({first, other, last}).filter(QStringLiteral("  hiring  "));
        QCOMPARE(result.size(), 2);
        QCOMPARE(result.at(0).id, first.id);
        QCOMPARE(result.at(1).id, last.id);
    }

    // An index built on the one before answers for the new list: a changed
    // meeting by its new text only, a new one found, a removed one gone, the
    // others as before.
    void indexBuiltOnThePreviousOne() {
        MeetingRecord kept = sample();
        MeetingRecord renamed = sample();
        MeetingRecord removed = sample();
        const LibrarySearch before({kept, renamed, removed});
        renamed.insights.title = QStringLiteral("Launch plan");
        MeetingRecord added = sample();
        added.insights.title = QStringLiteral("Hiring loop");
        added.transcript = QStringLiteral("a word about retention");
        const LibrarySearch after({added, kept, renamed}, before);

        const auto ids = [&after](const char* query) {
            QList<QUuid> found;
            for (const MeetingRecord& meeting : after.filter(QString::fromUtf8(query)))
                found.append(meeting.id);
            return found;
        };
        QCOMPARE(ids("quarterly"), (QList<QUuid>{kept.id}));
        QCOMPARE(ids("launch plan"), (QList<QUuid>{renamed.id}));
        QCOMPARE(ids("retention"), (QList<QUuid>{added.id}));
        QCOMPARE(ids("roadmap"), (QList<QUuid>{kept.id, renamed.id}));
        QCOMPARE(after.matchingIndices(QStringLiteral("roadmap")), (QList<qsizetype>{1, 2}));
    }
};

QTEST_GUILESS_MAIN(tst_LibrarySearch)
#include "tst_LibrarySearch.moc"
