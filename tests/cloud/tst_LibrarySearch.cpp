#include "SuiteMain.h"
#include "cloud/library/LibrarySearch.h"
#include "cloud/library/MeetingLibrary.h"

#include <QAtomicInt>

#include <QTest>

using namespace murlane;

namespace {

MeetingRecord searchableRecord() {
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
        QTest::newRow("participants into the transcript") << "hopper speaker a" << true;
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
        const MeetingRecord meeting = searchableRecord();
        QCOMPARE(LibrarySearch::matches(meeting, query), expected);
        // The prepared index answers exactly as the rule does.
        QCOMPARE(LibrarySearch({meeting}).filter(query).size(), expected ? 1 : 0);
    }

    // A meeting the list holds without its transcript answers as the whole
    // one does: the transcript is read through the reader when what is held
    // does not match, and only when the sketch says the file may hold the
    // query.
    void matchesWithTheTranscriptInTheFile_data() { matches_data(); }

    void matchesWithTheTranscriptInTheFile() {
        QFETCH(QString, query);
        QFETCH(bool, expected);
        const MeetingRecord whole = searchableRecord();
        const MeetingRecord listed = MeetingLibrary::abridged(whole);
        QCOMPARE(listed.transcript, std::nullopt);
        QVERIFY(listed.transcriptInFile);
        QAtomicInt reads;
        const LibrarySearch index({listed}, [&](const QUuid& id) -> std::optional<QString> {
            reads.ref();
            return id == whole.id ? whole.transcript : std::nullopt;
        });
        QCOMPARE(index.matchingIndices(query).size(), expected ? 1 : 0);
        QCOMPARE(index.matchesAt(0, query), expected);
        if (!LibrarySearch::sketchMayHold(*listed.transcriptInFile,
                                          LibrarySearch::foldedQuery(query).toUtf8()))
            QCOMPARE(reads.loadRelaxed(), 0);
        // A text found without the file does not read it.
        if (LibrarySearch::matches(listed, query))
            QCOMPARE(reads.loadRelaxed(), 0);
        // In two steps, memory first and then the files, the same answer;
        // the first step reads no file, and a search given up reads none.
        QAtomicInt steppedReads;
        const LibrarySearch stepped({listed}, [&](const QUuid& id) -> std::optional<QString> {
            steppedReads.ref();
            return id == whole.id ? whole.transcript : std::nullopt;
        });
        const LibrarySearch::InMemory first = stepped.matchingInMemory(query);
        QCOMPARE(steppedReads.loadRelaxed(), 0);
        if (!first.unread.isEmpty())
            QCOMPARE(stepped.matchingInFiles(query, first.unread, [] { return true; }), std::nullopt);
        QCOMPARE(steppedReads.loadRelaxed(), 0);
        const std::optional<QList<qsizetype>> fromFiles = stepped.matchingInFiles(query, first.unread);
        QVERIFY(fromFiles);
        QCOMPARE(first.matches.size() + fromFiles->size(), expected ? 1 : 0);
        QCOMPARE(steppedReads.loadRelaxed(), reads.loadRelaxed() > 0 ? 1 : 0);
        // A file read for one search is not read again for the next, also
        // by an index built on this one.
        const int readsBefore = reads.loadRelaxed();
        QCOMPARE(LibrarySearch({listed}, index).matchingIndices(query).size(), expected ? 1 : 0);
        QCOMPARE(reads.loadRelaxed(), readsBefore);
    }

    // The sketch never rules out a text the meeting holds, and rules out
    // most of what it does not.
    void sketchRulesOutOnlyWhatIsAbsent() {
        const MeetingRecord whole = searchableRecord();
        const QByteArray sketch = LibrarySearch::sketch(whole);
        const QString text = LibrarySearch::searchText(whole).toCaseFolded();
        for (qsizetype start = 0; start < text.size(); start += 3) {
            for (qsizetype length : {1, 2, 5, 12}) {
                const QString part = text.mid(start, length);
                QVERIFY2(LibrarySearch::sketchMayHold(sketch, part.toUtf8()), qPrintable(part));
            }
        }
        int ruledOut = 0;
        for (const char* absent : {"kubernetes", "xylophone", "zzz", "qwerty", "jukebox"})
            ruledOut += LibrarySearch::sketchMayHold(sketch, QByteArray(absent)) ? 0 : 1;
        QVERIFY(ruledOut >= 4);
    }

    void blankSearchKeepsEverythingInOrder() {
        const QList<MeetingRecord> meetings{searchableRecord(), searchableRecord(), searchableRecord()};
        const QList<MeetingRecord> result = LibrarySearch(meetings).filter(QStringLiteral(" \n\t "));
        QCOMPARE(result.size(), 3);
        QCOMPARE(result.at(2).id, meetings.at(2).id);
    }

    void filterKeepsOrderOfMatches() {
        MeetingRecord first = searchableRecord();
        MeetingRecord other = searchableRecord();
        other.insights.summary = QStringLiteral("Nothing");
        MeetingRecord last = searchableRecord();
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
        MeetingRecord kept = searchableRecord();
        MeetingRecord renamed = searchableRecord();
        MeetingRecord removed = searchableRecord();
        const LibrarySearch before({kept, renamed, removed});
        renamed.insights.title = QStringLiteral("Launch plan");
        MeetingRecord added = searchableRecord();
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

    // A save changes one meeting: the index taken over from the previous one
    // answers as one built anew, whether the meeting came in, changed in
    // place or moved.
    void savedMeeting_data() {
        QTest::addColumn<int>("from"); // -1: a new meeting
        QTest::addColumn<int>("to");
        QTest::newRow("added first") << -1 << 0;
        QTest::newRow("added last") << -1 << 3;
        QTest::newRow("changed in place") << 1 << 1;
        QTest::newRow("moved down") << 0 << 2;
        QTest::newRow("moved up") << 2 << 0;
    }
    void savedMeeting() {
        QFETCH(int, from);
        QFETCH(int, to);
        QList<MeetingRecord> meetings;
        for (const char* title : {"Alpha", "Beta", "Gamma"}) {
            MeetingRecord meeting = searchableRecord();
            meeting.insights.title = QString::fromUtf8(title);
            meetings.append(meeting);
        }
        const LibrarySearch before(meetings);
        MeetingRecord saved = from < 0 ? searchableRecord() : meetings.takeAt(from);
        saved.insights.title = QStringLiteral("Delta retro");
        saved.transcript.reset();
        meetings.insert(to, saved);
        const LibrarySearch after = before.withSaved(meetings, saved.id);
        const LibrarySearch rebuilt(meetings);
        for (const QString& query : {QStringLiteral("delta"), QStringLiteral("roadmap"),
                                     QStringLiteral("alpha"), QStringLiteral("gamma")})
            QCOMPARE(after.matchingIndices(query), rebuilt.matchingIndices(query));
        QVERIFY(after.matchesAt(to, QStringLiteral("DELTA")));
        QVERIFY(!after.matchesAt(to, QStringLiteral("roadmap")));
    }

    // A longer text looks only where the shorter one it holds matched, and
    // finds what a full scan finds.
    void narrowedScan() {
        QList<MeetingRecord> meetings;
        for (const char* transcript : {"sync 42 done", "sync 4", "no match", "SYNC 421"}) {
            MeetingRecord meeting = searchableRecord();
            meeting.transcript = QString::fromUtf8(transcript);
            meetings.append(meeting);
        }
        const LibrarySearch index(meetings);
        const QList<qsizetype> wider = index.matchingIndices(QStringLiteral("sync 4"));
        QCOMPARE(wider, (QList<qsizetype>{0, 1, 3}));
        QCOMPARE(index.matchingIndices(QStringLiteral("sync 42"), wider), (QList<qsizetype>{0, 3}));
        QCOMPARE(index.matchingIndices(QStringLiteral("sync 42"), wider),
                 index.matchingIndices(QStringLiteral("sync 42")));
        QVERIFY(LibrarySearch::foldedQuery(QStringLiteral(" Sync 42 "))
                    .contains(LibrarySearch::foldedQuery(QStringLiteral("sYNC 4"))));
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_LibrarySearch)
#include "tst_LibrarySearch.moc"
