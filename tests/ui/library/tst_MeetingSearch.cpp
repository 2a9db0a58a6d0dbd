/*
 * Checks how a library search combines the local matches with hits returned by the cloud, and when
 * the cloud is to be asked at all. A fixed set of meetings is built afresh for a test, indexed,
 * and passed with a query, a storage mode and a chosen list of cloud hits to the filter. The
 * results are mostly compared by shown title, so both the order and the choice between the local
 * and the cloud record are visible in a failed row. The cloud hits have to come from the same
 * fixture object as the index, because ids are random and duplicates are recognised across the
 * two.
 */
#include "SuiteMain.h"
#include "ui/library/MeetingSearch.h"

#include <QTest>
#include <QTimeZone>

using namespace murlane;

namespace {

// Builds a half-hour meeting that starts at 10:00 UTC on the given day of May 2024, so a higher
// day means a newer meeting. The fixed UTC times keep the sort order independent of the machine's
// time zone, and the fresh id makes two meetings distinct even when their starts are equal.
MeetingRecord meeting(const QString& title, int day, const QString& transcript = {}) {
    MeetingRecord record;
    record.id = QUuid::createUuid();
    record.startedAt = QDateTime(QDate(2024, 5, day), QTime(10, 0), QTimeZone::utc());
    record.endedAt = record.startedAt.addSecs(1800);
    record.createdAt = record.startedAt;
    record.updatedAt = record.startedAt;
    record.insights.title = title;
    if (!transcript.isEmpty())
        record.transcript = transcript;
    return record;
}

// A cloud hit for a meeting the library also holds: same id, the cloud's text.
MeetingRecord cloudCopy(const MeetingRecord& local) {
    // Id and start stay equal to the local record, so the changed title is the one sign of which
    // copy a result holds: "Budget review (cloud)" would show that the cloud's record was used.
    MeetingRecord copy = local;
    copy.insights.title = local.insights.title + QStringLiteral(" (cloud)");
    return copy;
}

// The library, newest first, as the storage manager publishes it.
struct Library {
    // The word "roadmap" occurs in this transcript and in no title, so a query for it can succeed
    // through the transcript alone.
    MeetingRecord budgetReview = meeting(QStringLiteral("Budget review"), 5, QStringLiteral("the roadmap"));
    MeetingRecord hiring = meeting(QStringLiteral("Hiring sync"), 4);
    MeetingRecord budgetPlanning = meeting(QStringLiteral("Budget planning"), 3);
    MeetingRecord resume = meeting(QStringLiteral("Résumé screening"), 2);
    // The call title is what gets displayed here, not the stored title "Untitled call"; the
    // expected lists therefore say "Standup".
    MeetingRecord standup = [] {
        MeetingRecord record = meeting(QStringLiteral("Untitled call"), 1);
        record.callTitle = QStringLiteral("Standup");
        record.callApp = QStringLiteral("Zoom");
        return record;
    }();
    // Only in the cloud: one between two library meetings, one at the same
    // start as a library meeting.
    MeetingRecord offsite = [] {
        MeetingRecord record = meeting(QStringLiteral("Budget offsite"), 3);
        // Moves the start to 11:00 on 3 May, after "Budget planning" at 10:00 that day and before
        // "Hiring sync" on 4 May. In a newest-first list it belongs between those two.
        record.startedAt = record.startedAt.addSecs(3600);
        return record;
    }();
    MeetingRecord sameStart = meeting(QStringLiteral("Budget twin"), 3);

    QList<MeetingRecord> list() const { return {budgetReview, hiring, budgetPlanning, resume, standup}; }

    // Turns a comma-separated list from a test row into cloud hits, keeping order and repeats, so
    // "offsite,offsite" gives the same id twice. A trailing star asks for the cloud's copy of a
    // library meeting. An empty string gives no hits, and an unknown name is dropped silently, so
    // a misspelt name weakens a row instead of failing it.
    QList<MeetingRecord> remote(const QString& names) const {
        QList<MeetingRecord> result;
        for (const QString& name : names.split(u',', Qt::SkipEmptyParts)) {
            if (name == u"offsite")
                result.append(offsite);
            else if (name == u"sameStart")
                result.append(sameStart);
            else if (name == u"review*")
                result.append(cloudCopy(budgetReview));
            else if (name == u"hiring*")
                result.append(cloudCopy(hiring));
        }
        return result;
    }
};

// Uses the displayed title, so call title fallbacks and the "(cloud)" suffix both take part in the
// comparison.
QStringList titles(const QList<MeetingRecord>& meetings) {
    QStringList result;
    for (const MeetingRecord& record : meetings)
        result.append(record.displayTitle());
    return result;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs a slot once for each row of the
// slot with the same name plus "_data". Column names and types there must match the QFETCH lines
// exactly.
class tst_MeetingSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filteredMeetings_data() {
        QTest::addColumn<QString>("searchText");
        QTest::addColumn<StorageMode>("mode");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QStringList>("expected");
        const QStringList everything{"Budget review", "Hiring sync", "Budget planning", "Résumé screening",
                                     "Standup"};

        QTest::newRow("no query: the library in its order")
            << QString() << StorageMode::managed << QString() << everything;
        // An offsite hit is supplied on purpose: white space alone must return the untouched
        // library even in managed mode, where hits would otherwise be merged.
        QTest::newRow("blank query is no query, cloud hits ignored")
            << " \n\t " << StorageMode::managed << "offsite" << everything;
        QTest::newRow("own bucket: local matches in library order")
            << "budget" << StorageMode::ownR2 << QString() << QStringList{"Budget review", "Budget planning"};
        QTest::newRow("own bucket: cloud hits never shown")
            << "budget" << StorageMode::ownR2 << "offsite" << QStringList{"Budget review", "Budget planning"};
        QTest::newRow("managed without hits: local matches")
            << "budget" << StorageMode::managed << QString()
            << QStringList{"Budget review", "Budget planning"};
        QTest::newRow("managed: a cloud-only hit takes its place by start")
            << "budget" << StorageMode::managed << "offsite"
            << QStringList{"Budget review", "Budget offsite", "Budget planning"};
        // "Hiring sync" does not contain "budget" but still appears, because a cloud hit counts as
        // a match by itself. Both hits share ids with library records, so they appear once and
        // without the "(cloud)" suffix.
        QTest::newRow("managed: a library meeting is shown once, with the library's record")
            << "budget" << StorageMode::managed << "review*,hiring*"
            << QStringList{"Budget review", "Hiring sync", "Budget planning"};
        QTest::newRow("managed: a hit sent twice is shown once")
            << "budget" << StorageMode::managed << "offsite,offsite"
            << QStringList{"Budget review", "Budget offsite", "Budget planning"};
        // Both meetings start on 3 May at 10:00, so the start time cannot order them and the local
        // match has to win the tie.
        QTest::newRow("managed: equal starts keep the local match first")
            << "budget" << StorageMode::managed << "sameStart"
            << QStringList{"Budget review", "Budget planning", "Budget twin"};
        QTest::newRow("managed: cloud hits when nothing matches here")
            << "offsite" << StorageMode::managed << "offsite" << QStringList{"Budget offsite"};
        QTest::newRow("query is trimmed") << "  hiring\n"
                                          << StorageMode::ownR2 << QString() << QStringList{"Hiring sync"};
        QTest::newRow("capitals match lower case")
            << "BUDGET REVIEW" << StorageMode::ownR2 << QString() << QStringList{"Budget review"};
        QTest::newRow("no accents do not match accents")
            << "resume" << StorageMode::ownR2 << QString() << QStringList{};
        QTest::newRow("accents match accents")
            << "RÉSUMÉ" << StorageMode::ownR2 << QString() << QStringList{"Résumé screening"};
        // No single field holds this phrase. It is found when the display title "Standup", the
        // call title "Standup" and the app "Zoom" are searched as one text with spaces between.
        QTest::newRow("across the end of one text and the start of the next")
            << "Standup Standup Zoom" << StorageMode::ownR2 << QString() << QStringList{"Standup"};
        QTest::newRow("transcript is searched")
            << "ROADMAP" << StorageMode::ownR2 << QString() << QStringList{"Budget review"};
    }

    void filteredMeetings() {
        QFETCH(QString, searchText);
        QFETCH(StorageMode, mode);
        QFETCH(QString, remote);
        QFETCH(QStringList, expected);
        const Library library;
        const LibrarySearch index(library.list());
        // The hits are taken from the same library object that filled the index. A second one
        // would have new ids, and the starred copies would no longer be recognised as duplicates.
        QCOMPARE(titles(MeetingSearch::filteredMeetings(index, searchText, mode, library.remote(remote))),
                 expected);
    }

    // Compares whole records where the table test compares titles. "offsite" matches nothing in
    // the library, so both results come from the cloud hits, yet the hiring meeting must be the
    // local record and not the cloud's copy.
    void matchIsShownWithTheLibraryRecordEvenWhenItDidNotMatchHere() {
        const Library library;
        const QList<MeetingRecord> result = MeetingSearch::filteredMeetings(
            LibrarySearch(library.list()), QStringLiteral("offsite"), StorageMode::managed,
            library.remote(QStringLiteral("hiring*,offsite")));
        // A failed QCOMPARE leaves the function, so the size check also guards the indexed reads
        // below.
        QCOMPARE(result.size(), 2);
        QCOMPARE(result.at(0), library.hiring);
        QCOMPARE(result.at(1), library.offsite);
    }

    void searchesCloud_data() {
        QTest::addColumn<QString>("searchText");
        QTest::addColumn<StorageMode>("mode");
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("expected");
        // The one row that expects a cloud search; the rows after it each change a single
        // condition and must turn the answer to false.
        QTest::newRow("managed with a session") << "plan" << StorageMode::managed << true << true;
        QTest::newRow("empty text") << "" << StorageMode::managed << true << false;
        QTest::newRow("blank text") << " \n " << StorageMode::managed << true << false;
        QTest::newRow("own bucket") << "plan" << StorageMode::ownR2 << true << false;
        QTest::newRow("no session") << "plan" << StorageMode::managed << false << false;
    }

    void searchesCloud() {
        QFETCH(QString, searchText);
        QFETCH(StorageMode, mode);
        QFETCH(bool, session);
        QFETCH(bool, expected);
        QCOMPARE(MeetingSearch::searchesCloud(searchText, mode, session), expected);
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its generated moc code has to be included here,
// after the class is complete.
MURLANE_TEST_GUILESS_MAIN(tst_MeetingSearch)
#include "tst_MeetingSearch.moc"
