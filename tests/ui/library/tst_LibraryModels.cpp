// The list and detail models behind the library's views: their rows and
// roles (checked by QAbstractItemModelTester as well), the symbols and texts
// a row shows, the banners and sections of the detail.
#include "SuiteMain.h"
#include "ui/library/MeetingDetailModel.h"
#include "ui/library/MeetingListModel.h"
#include "ui/library/UpcomingDaysModel.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace murlane;

// Feeds hand-made meetings and calendar events to the library's list, upcoming-days and detail
// models and compares their roles, getters and change signals with written-out results. No view
// takes part: a test fills a model, reads it back through the same roles and getters a view would
// use, and counts the signals where the way of updating matters. Each test builds its own models
// and records, so none depends on what ran before. Times, zones and locales are passed in rather
// than read from the computer. The metatype declared here lets a whole MeetingRecord stand in a
// column of a test table.
Q_DECLARE_METATYPE(murlane::MeetingRecord)

namespace {

// Every call draws a fresh id, so two records with the same title are still different meetings,
// and a test must keep the record to ask for it again by id. The status is saved, the quiet case,
// so a test sets only what it wants to differ. The day must exist in March: an invalid date would
// give an invalid start.
MeetingRecord record(const QString& title, int day) {
    MeetingRecord meeting;
    meeting.id = QUuid::createUuid();
    meeting.startedAt = QDateTime(QDate(2026, 3, day), QTime(17, 5), Qt::UTC);
    meeting.callTitle = title;
    meeting.saveStatus = MeetingSaveStatus::saved;
    return meeting;
}

} // namespace

// Qt Test runs the private slots by name and fills the QFETCH variables of a slot from the one
// with the same name plus _data. The two names of a pair, and the column names and types, must
// therefore change together.
class tst_LibraryModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowTexts() {
        MeetingListModel model;
        // The tester listens to the model's signals from here on, so it has to exist before the
        // first rows are set. In this mode a broken model rule counts as a failure of the running
        // test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        MeetingRecord meeting = record(QStringLiteral("Roadmap"), 2);
        meeting.insights.participants = {QStringLiteral("Ana"), QStringLiteral("Ben"), QStringLiteral("Cy")};
        model.setTimeZone(QTimeZone("America/Los_Angeles"));
        model.setMeetings({meeting});
        const QModelIndex row = model.index(0);
        QCOMPARE(row.data(MeetingListModel::TitleRole).toString(), QStringLiteral("Roadmap"));
        // 17:05 UTC is 9:05 in Los Angeles on 2 March: daylight time begins there on 8 March 2026,
        // so the offset is still eight hours. A record dated after that would read 10:05.
        QCOMPARE(
            MeetingListModel::dateText(meeting.startedAt, QTimeZone("America/Los_Angeles"), QLocale("en_US")),
            QStringLiteral("Mar 2 \u00b7 9:05 AM"));
        // Three participants were set, but the row names the first two and gives no sign of the
        // third. One name stands without a comma, and an empty list gives an empty text.
        QCOMPARE(row.data(MeetingListModel::ParticipantsTextRole).toString(), QStringLiteral("Ana, Ben"));
        QCOMPARE(MeetingListModel::participantsText({QStringLiteral("Ana")}), QStringLiteral("Ana"));
        QCOMPARE(MeetingListModel::participantsText({}), QString());
        QCOMPARE(row.data(MeetingListModel::MeetingIDRole).toString(),
                 meeting.id.toString(QUuid::WithoutBraces));
    }

    // The first rows set two conditions at once to fix which one wins: a failed save hides a
    // failed webhook, and a failed webhook hides the processing state. A delivered or pending
    // webhook shows nothing. Deleting is refused just in the two processing rows, whatever symbol
    // they show, so it depends on the save status and not on the row's symbol.
    void rowStatus_data() {
        QTest::addColumn<QString>("saveStatus");
        QTest::addColumn<QString>("webhook");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("deletable");
        using S = MeetingListModel::Status;
        QTest::newRow("failed and webhook failed") << "failed"
                                                   << "failed" << int(S::SaveFailed) << true;
        QTest::newRow("processing, webhook failed") << "processing"
                                                    << "failed" << int(S::WebhookFailed) << false;
        QTest::newRow("processing") << "processing"
                                    << "" << int(S::Processing) << false;
        QTest::newRow("saved, delivered") << "saved"
                                          << "delivered" << int(S::None) << true;
        QTest::newRow("saved, pending") << "saved"
                                        << "pending" << int(S::None) << true;
    }
    void rowStatus() {
        QFETCH(QString, saveStatus);
        QFETCH(QString, webhook);
        QFETCH(int, expected);
        QFETCH(bool, deletable);
        MeetingRecord meeting = record(QStringLiteral("M"), 2);
        // The optional is dereferenced without a check, so the table may hold only raw values that
        // the enum knows.
        meeting.saveStatus = *fromRawValue<MeetingSaveStatus>(saveStatus);
        // An empty text in the table stands for a meeting on which no webhook status was set,
        // which is not the same as a pending one.
        if (!webhook.isEmpty())
            meeting.webhookDeliveryStatus = fromRawValue<WebhookDeliveryStatus>(webhook);
        MeetingListModel model;
        model.setMeetings({meeting});
        QCOMPARE(model.index(0).data(MeetingListModel::StatusRole).toInt(), expected);
        QCOMPARE(model.index(0).data(MeetingListModel::DeletableRole).toBool(), deletable);
    }

    // A list that keeps its meetings and order announces only the changed
    // rows, so the view keeps its scroll position; another list resets.
    void updatesInPlace() {
        MeetingListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<MeetingRecord> meetings{record(QStringLiteral("A"), 3), record(QStringLiteral("B"), 2)};
        model.setMeetings(meetings);
        // The spies start after the first filling, so they count only what the second setMeetings
        // announces.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // The id stays the same and only a field changes, which is what makes this an update of
        // row 1 and not another meeting in its place.
        meetings[1].saveStatus = MeetingSaveStatus::failed;
        model.setMeetings(meetings);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 1);
        // The first argument of dataChanged is the top left index of the changed range, here the
        // row of the second meeting.
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);

        // The selection moves from row 0 to row 1, so both rows must be read afterwards: the old
        // one has to lose the mark as the new one gains it.
        model.setSelectedID(meetings[0].id);
        QVERIFY(model.index(0).data(MeetingListModel::SelectedRole).toBool());
        model.setSelectedID(meetings[1].id);
        QVERIFY(!model.index(0).data(MeetingListModel::SelectedRole).toBool());
        QVERIFY(model.index(1).data(MeetingListModel::SelectedRole).toBool());

        // A row that goes is removed as a row; the view keeps the others.
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        // Only the second meeting is left. Its row falls from 1 to 0, so the lookup by id must
        // follow the removal, and the id that went gives -1 instead of an old row number.
        model.setMeetings({meetings[1]});
        QCOMPARE(resets.size(), 0);
        QCOMPARE(removals.size(), 1);
        QCOMPARE(model.rowOf(meetings[0].id), -1);
        QCOMPARE(model.rowOf(meetings[1].id), 0);
    }

    // Rows that point into the library, as each keystroke of a search makes
    // them: the same hits again announce nothing; after a save replaced one
    // record in a new library list, only its row is announced, and the row
    // shows the new record.
    void rowsIntoTheLibrary() {
        MeetingListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<MeetingRecord> library{record(QStringLiteral("A"), 4), record(QStringLiteral("B"), 3),
                                     record(QStringLiteral("C"), 2)};
        // The numbers are positions in the library list, not row numbers: 0 and 2 make two rows, A
        // and C, and leave B out. The empty list in the middle is for records the library does not
        // hold.
        model.setRows(MeetingRows(library, {}, {0, 2}));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.setRows(MeetingRows(library, {}, {0, 2}));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 0);

        // Writing to the copy detaches it from library, so the model can compare the old records
        // with the new ones. Both lists must keep the same order here, since the same positions 0
        // and 2 are used on each.
        QList<MeetingRecord> saved = library;
        saved[2].callTitle = QStringLiteral("C renamed");
        saved[1].callTitle = QStringLiteral("B renamed"); // not listed
        model.setRows(MeetingRows(saved, {}, {0, 2}));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 1);
        // C lies at position 2 of the library but in row 1 of the model, and signals speak of
        // rows. B was renamed too, yet no row shows it, so the count stays at one.
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(model.index(1).data(MeetingListModel::TitleRole).toString(), QStringLiteral("C renamed"));

        // A cloud hit the library does not hold is a row of its own.
        MeetingRecord remote = record(QStringLiteral("Cloud"), 1);
        // ~0 is -1, which cannot be a position in the library; it picks entry 0 of the second list
        // instead. Row 0 still shows A, so replacing C by the cloud meeting needs no reset.
        model.setRows(MeetingRows(saved, {remote}, {0, ~qsizetype(0)}));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(model.rowOf(remote.id), 1);
        QCOMPARE(model.index(1).data(MeetingListModel::TitleRole).toString(), QStringLiteral("Cloud"));
        QCOMPARE(model.meetings().size(), 2);
    }

    // A new list that keeps the order of the meetings both lists show (a
    // search narrowed or widened, a save added a meeting) changes the rows
    // by ranges of removed and inserted rows; one that reorders them is a
    // reset.
    void rowRanges_data() {
        // The counts are ranges, not rows. From ABCDEF to BE the ranges A, CD and F go, which
        // makes three removals for four rows. From ABD to BCDE the range A goes, then C and E come
        // in on either side of D, which makes one removal and two insertions.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("removals");
        QTest::addColumn<int>("insertions");
        QTest::addColumn<int>("resets");
        QTest::newRow("narrowed") << "ABCDEF"
                                  << "BE" << 3 << 0 << 0;
        QTest::newRow("widened") << "BE"
                                 << "ABCDEF" << 0 << 3 << 0;
        QTest::newRow("one added") << "ABDE"
                                   << "ABCDE" << 0 << 1 << 0;
        QTest::newRow("both") << "ABD"
                              << "BCDE" << 1 << 2 << 0;
        // Emptying or filling a list is one range and no reset, although the two lists share no
        // meeting. Only when both lists have rows and none in common, as in the last case, is a
        // reset expected.
        QTest::newRow("emptied") << "ABC"
                                 << "" << 1 << 0 << 0;
        QTest::newRow("filled") << ""
                                << "ABC" << 0 << 1 << 0;
        QTest::newRow("reordered") << "ABC"
                                   << "CBA" << 0 << 0 << 1;
        QTest::newRow("nothing in common") << "AB"
                                           << "CD" << 0 << 0 << 1;
    }
    void rowRanges() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, removals);
        QFETCH(int, insertions);
        QFETCH(int, resets);
        QList<MeetingRecord> library;
        // Six meetings A to F, each a day older than the one before, from 10 March down to 5
        // March. A letter's distance from A is its position in the library, which the helper below
        // and the final loop both rely on.
        for (int letter = 0; letter < 6; ++letter)
            library.append(record(QString(QChar(u'A' + letter)), 10 - letter));
        const auto rows = [&](const QString& letters) {
            std::vector<qsizetype> positions;
            for (const QChar letter : letters)
                positions.push_back(letter.unicode() - u'A');
            return MeetingRows(library, {}, positions);
        };
        MeetingListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(rows(before));
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // Only this change is counted: the spies were made after the rows for the starting letters
        // were set.
        model.setRows(rows(after));
        QCOMPARE(removed.size(), removals);
        QCOMPARE(inserted.size(), insertions);
        QCOMPARE(reset.size(), resets);
        QCOMPARE(model.count(), after.size());
        // The right number of signals could still leave the wrong rows behind, so each row is
        // checked both ways: from row to title, and from the meeting's id back to its row. This
        // holds for the reset cases as well.
        for (int row = 0; row < after.size(); ++row) {
            QCOMPARE(model.index(row).data(MeetingListModel::TitleRole).toString(), QString(after.at(row)));
            QCOMPARE(model.rowOf(library.at(after.at(row).unicode() - u'A').id), row);
        }
    }

    // The recording symbols follow the files, checked once per row.
    void recordingSymbols() {
        QTemporaryDir dir;
        const QString audio = dir.filePath(QStringLiteral("call.m4a"));
        QFile file(audio);
        // The file is written and closed before the model gets the meeting, so it is there
        // whenever the model looks for it.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a");
        file.close();
        MeetingRecord meeting = record(QStringLiteral("M"), 2);
        meeting.localAudioPath = audio;
        // The path is set but no such file is ever made: a path in the record alone must not light
        // the symbol.
        meeting.localScreenPath = dir.filePath(QStringLiteral("gone.mp4"));
        MeetingListModel model;
        model.setMeetings({meeting});
        QVERIFY(model.index(0).data(MeetingListModel::AudioAvailableRole).toBool());
        QVERIFY(!model.index(0).data(MeetingListModel::ScreenAvailableRole).toBool());
    }

    void upcomingDays() {
        UpcomingDaysModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Kolkata is five and a half hours ahead of UTC all year, so the half hour also shows up a
        // conversion that works in whole hours.
        const QTimeZone zone("Asia/Kolkata");
        const QDateTime now(QDate(2026, 3, 2), QTime(4, 0), Qt::UTC); // 09:30 in Kolkata
        // The first event runs from ten minutes before now to ten minutes after, 9:20 to 9:40 in
        // Kolkata. The second begins exactly a day later, so the two fall on different local days
        // and give two rows.
        const QList<UpcomingCalendarEvent> events{
            {QStringLiteral("a"), QStringLiteral("Running"), now.addSecs(-600), now.addSecs(600)},
            {QStringLiteral("b"), QStringLiteral("Tomorrow"), now.addDays(1), now.addDays(1).addSecs(1800)},
        };
        model.setEvents(events, zone, now, QLocale("en_US"));
        QCOMPARE(model.count(), 2);
        const QModelIndex today = model.index(0);
        QVERIFY(today.data(UpcomingDaysModel::IsTodayRole).toBool());
        QCOMPARE(today.data(UpcomingDaysModel::DayNumberRole).toString(), QStringLiteral("2"));
        QCOMPARE(today.data(UpcomingDaysModel::MonthRole).toString(), QStringLiteral("March"));
        QCOMPARE(today.data(UpcomingDaysModel::WeekdayRole).toString(), QStringLiteral("Mon"));
        const QVariantMap running = today.data(UpcomingDaysModel::EventsRole).toList().first().toMap();
        QVERIFY(running.value("inProgress").toBool());
        const QLocale english("en_US");
        // The times are formatted by the same locale instead of written out, so the spacing before
        // AM may be whatever the locale data uses. The dash and the spaces around it are the
        // model's own and are fixed here.
        QCOMPARE(running.value("timeText").toString(),
                 english.toString(QTime(9, 20), QLocale::ShortFormat) + QStringLiteral(" \u2013 ") +
                     english.toString(QTime(9, 40), QLocale::ShortFormat));
        QVERIFY(!model.index(1).data(UpcomingDaysModel::IsTodayRole).toBool());
        QVERIFY(!model.index(1)
                     .data(UpcomingDaysModel::EventsRole)
                     .toList()
                     .first()
                     .toMap()
                     .value("inProgress")
                     .toBool());

        // Only later days: today comes first, empty.
        model.setEvents({events[1]}, zone, now, QLocale("en_US"));
        // One event, yet two rows: today keeps a row with no events, and tomorrow follows it.
        QCOMPARE(model.count(), 2);
        QVERIFY(model.index(0).data(UpcomingDaysModel::EventsRole).toList().isEmpty());
    }

    // Both ends belong to the event: it lasts 1800 seconds, and at offset 1800, its very end, it
    // still counts as running. One second before the start or after the end it does not.
    void inProgressBounds_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("expected");
        QTest::newRow("before the start") << -1 << false;
        QTest::newRow("at the start") << 0 << true;
        QTest::newRow("at the end") << 1800 << true;
        QTest::newRow("after the end") << 1801 << false;
    }
    void inProgressBounds() {
        QFETCH(int, offset);
        QFETCH(bool, expected);
        const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
        const UpcomingCalendarEvent event{QStringLiteral("e"), QStringLiteral("E"), start,
                                          start.addSecs(1800)};
        QCOMPARE(UpcomingDaysModel::inProgress(event, start.addSecs(offset)), expected);
    }

    // Which banners stand, in their order, with their symbols.
    // The header's start: the locale's medium date (abbreviated month, no
    // weekday) and its short time, in the zone given.
    void startText_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("date");
        QTest::newRow("en_US") << "en_US"
                               << "Mar 5, 2026";
        QTest::newRow("en_GB") << "en_GB"
                               << "5 Mar 2026";
        QTest::newRow("fr_FR") << "fr_FR"
                               << "5 mars 2026";
        QTest::newRow("ja_JP") << "ja_JP"
                               << "2026年3月5日";
    }
    // Berlin is one hour ahead of UTC on 5 March, as summer time starts only at the end of the
    // month, so 13:07 becomes 14:07. The dates are written out in the table, while the time
    // follows the locale's own short format.
    void startText() {
        QFETCH(QString, locale);
        QFETCH(QString, date);
        const QLocale chosen(locale);
        const QTimeZone berlin("Europe/Berlin");
        const QDateTime start(QDate(2026, 3, 5), QTime(13, 7), Qt::UTC);
        QCOMPARE(MeetingDetailModel::startText(start, berlin, chosen),
                 date + QLatin1Char(' ') + chosen.toString(QTime(14, 7), QLocale::ShortFormat));
    }

    void banners_data() {
        QTest::addColumn<MeetingRecord>("meeting");
        QTest::addColumn<QString>("detailError");
        QTest::addColumn<QString>("mediaError");
        QTest::addColumn<QStringList>("symbols");
        QTest::addColumn<QString>("firstMessage");

        MeetingRecord processing = record(QStringLiteral("P"), 2);
        processing.saveStatus = MeetingSaveStatus::processing;
        // The stage is already complete while the status is still processing. The status decides
        // that the banner stands, and the stage only supplies its last word.
        processing.saveStage = MeetingSaveStage::complete;
        QTest::newRow("processing at complete")
            << processing << ""
            << "" << QStringList{"arrow.triangle.2.circlepath"} << "Processing this meeting: Saved\u2026";

        MeetingRecord failed = record(QStringLiteral("F"), 2);
        failed.saveStatus = MeetingSaveStatus::failed;
        failed.errorMessage = QStringLiteral("Transcription failed: no audio");
        QTest::newRow("failed without recovery")
            << failed << ""
            << "" << QStringList{"exclamationmark.triangle.fill", "externaldrive.badge.xmark"}
            << "Transcription failed: no audio";
        // The same record with an error from loading the detail: that text takes the place of the
        // record's own message in the first banner. The symbols stay the same two, so no banner is
        // added.
        QTest::newRow("detail error wins")
            << failed << "Request failed (500): down"
            << "" << QStringList{"exclamationmark.triangle.fill", "externaldrive.badge.xmark"}
            << "Request failed (500): down";

        MeetingRecord webhook = record(QStringLiteral("W"), 2);
        // The webhook counts as delivered but carries an error message, which is enough for a
        // banner. The order expected below is the webhook note, the media error, then the planned
        // deletion.
        webhook.webhookDeliveryStatus = WebhookDeliveryStatus::delivered;
        webhook.webhookErrorMessage = QStringLiteral("timed out");
        webhook.audioDeletionScheduledAt = webhook.startedAt.addSecs(3900);
        QTest::newRow("webhook note, media error, deletion")
            << webhook << ""
            << "This meeting has no screen recording."
            << QStringList{"arrow.triangle.2.circlepath.circle.fill", "play.slash.fill",
                           "clock.badge.checkmark.fill"}
            << "Meeting saved. Webhook delivery needs attention: timed out";
        QTest::newRow("saved, nothing to say") << record(QStringLiteral("S"), 2) << ""
                                               << "" << QStringList{} << "";
    }
    void banners() {
        QFETCH(MeetingRecord, meeting);
        QFETCH(QString, detailError);
        QFETCH(QString, mediaError);
        QFETCH(QStringList, symbols);
        QFETCH(QString, firstMessage);
        MeetingDetailModel model;
        model.setRecord(meeting);
        // The table writes no error as an empty text, but the model takes an optional, so an empty
        // text is turned into nullopt here.
        model.setErrors(detailError.isEmpty() ? std::nullopt : std::optional<QString>(detailError),
                        mediaError.isEmpty() ? std::nullopt : std::optional<QString>(mediaError));
        QStringList shown;
        for (const QVariant& banner : model.banners())
            shown.append(banner.toMap().value("symbol").toString());
        QCOMPARE(shown, symbols);
        if (!symbols.isEmpty())
            QCOMPARE(model.banners().first().toMap().value("message").toString(), firstMessage);
        // This holds for every row, the webhook note included: its status is delivered, so there
        // is a message but no offer to send again.
        QVERIFY(!model.retryWebhookShown());
    }

    // A meeting without notes says why in its own terms: none were found in
    // a processed call; a call not processed yet was never looked at, so it
    // says when they come, or that Retry processing writes them, or that
    // nothing is left to write them from, and shows no empty Next steps or
    // Decisions.
    void withoutNotesSaysWhy_data() {
        // Retry is expected only where the save failed and a recording is in the cloud. The two
        // failed rows differ in nothing but that column, and it changes both the button and the
        // two texts.
        QTest::addColumn<QString>("saveStatus");
        QTest::addColumn<bool>("inCloud");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("transcript");
        QTest::newRow("processed") << "saved" << true << false
                                   << "Murlane could not generate notes for this call."
                                   << "No transcript was stored for this call.";
        QTest::newRow("processing") << "processing" << true << false
                                    << "The notes appear here once this call's processing finishes."
                                    << "The transcript appears here once this call's processing finishes.";
        QTest::newRow("interrupted, waiting for processing")
            << "failed" << true << true
            << "Notes are written when this call's processing finishes. Retry processing to finish it."
            << "The transcript is made when this call's processing finishes. Retry processing to finish it.";
        QTest::newRow("nothing of the recording kept")
            << "failed" << false << false
            << "There are no notes: Murlane has no recording of this call to write them from."
            << "There is no transcript: Murlane has no recording of this call to make it from.";
    }
    void withoutNotesSaysWhy() {
        QFETCH(QString, saveStatus);
        QFETCH(bool, inCloud);
        QFETCH(bool, retry);
        QFETCH(QString, notes);
        QFETCH(QString, transcript);
        MeetingRecord meeting = record(QStringLiteral("Interrupted"), 2);
        meeting.saveStatus = *fromRawValue<MeetingSaveStatus>(saveStatus);
        // No local path is set on the record, so with both flags false there is no recording
        // anywhere to process.
        meeting.hasAudioRecording = inCloud;
        meeting.hasScreenRecording = inCloud;
        // With storage switched on, a missing transcript has a text of its own, which the sections
        // test checks; it is kept off here to get the texts of the table.
        meeting.preferences.storeTranscriptInCloud = false;
        MeetingDetailModel model;
        model.setRecord(meeting);
        QCOMPARE(model.retryProcessingShown(), retry);
        QVERIFY(model.notesFallbackShown());
        QCOMPARE(model.notesFallback(), notes);
        QCOMPARE(model.transcriptFallback(), transcript);
        const bool processed = saveStatus == QLatin1String("saved");
        QCOMPARE(model.nextStepsShown(), processed);
        QCOMPARE(model.decisionsShown(), processed);
        // What was found shows, processed or not.
        meeting.insights.decisions = {QStringLiteral("Ship in April")};
        // Only a decision was added, so only that section may change: it now shows even for a
        // failed call, while Next steps, still empty, follows the status as before.
        model.setRecord(meeting);
        QVERIFY(model.decisionsShown());
        QCOMPARE(model.nextStepsShown(), processed);
    }

    // The sections of the AI Notes and Transcript tabs and their copy texts.
    void sections() {
        MeetingDetailModel model;
        MeetingRecord meeting = record(QStringLiteral("Weekly"), 2);
        // A summary of nothing but spaces is the case between filled and empty: there is no
        // section and nothing to copy, but the fallback text does not appear either.
        meeting.insights.summary = QStringLiteral("   ");
        // The first step has an owner and a due date, which are joined by a dot. The second has
        // neither, and its meta text must be empty, without a lone separator.
        meeting.insights.actionItems = {
            {QUuid::createUuid(), QStringLiteral("Ana"), QStringLiteral("Send notes"),
             QStringLiteral("Friday")},
            {QUuid::createUuid(), QString(), QStringLiteral("Book room"), std::nullopt}};
        meeting.preferences.storeTranscriptInCloud = true;
        meeting.transcript = QString();
        model.setRecord(meeting);
        // An invalid QVariant, not an empty text, is how the model says that there is nothing to
        // copy.
        QCOMPARE(model.summaryCopyText(), QVariant());
        QVERIFY(!model.aiNotesShown());
        QVERIFY(!model.notesFallbackShown());
        QCOMPARE(model.nextSteps().at(0).toMap().value("meta").toString(),
                 QStringLiteral("Ana \u00b7 Friday"));
        QCOMPARE(model.nextSteps().at(1).toMap().value("meta").toString(), QString());
        QCOMPARE(model.decisionsCopyText(), QVariant());
        QVERIFY(!model.transcriptShown());
        QCOMPARE(model.transcriptFallback(),
                 QStringLiteral(
                     "Transcript storage was enabled, but no transcript is available for this meeting."));
        QCOMPARE(model.durationText(), QStringLiteral("0:00"));

        // With the summary truly empty the fallback appears, although the two next steps are still
        // in the record and do not hold it back.
        meeting.insights.summary.clear();
        meeting.preferences.storeTranscriptInCloud = false;
        // A negative length must show as zero and not as a time with a minus sign.
        meeting.durationSeconds = -40;
        model.setRecord(meeting);
        QVERIFY(model.notesFallbackShown());
        QCOMPARE(model.transcriptFallback(), QStringLiteral("No transcript was stored for this call."));
        QCOMPARE(model.durationText(), QStringLiteral("0:00"));
    }
};

// Q_OBJECT stands in a .cpp here, so the .moc file included below brings in the class's generated
// code. It has to come after the class, and without it the program does not link.
MURLANE_TEST_GUILESS_MAIN(tst_LibraryModels)
#include "tst_LibraryModels.moc"
