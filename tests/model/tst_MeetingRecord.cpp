/*
 * Checks the stored meeting record and the smaller payload made from it. Fixture files give the
 * reference text: they are read, compared field by field and written back byte for byte, and the
 * failure tests start from a good document and spoil one value with withValue(). minimalRecord()
 * is the counterpart in memory of the minimal fixture. The later tests cover rules on top of
 * storage, namely clamped durations, the title to display, the fields that go into the payload and
 * whether a recording can still be opened.
 */
#include "SuiteMain.h"
#include "model/JsonCoding.h"
#include "model/MeetingPayload.h"
#include "model/MeetingRecord.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace murlane;

namespace {

// A missing file aborts the program, since a test run on empty bytes would report misleading
// errors. The file is opened without text mode, so line endings arrive untouched for the byte
// comparison.
QByteArray fixture(const QString& name) {
    QFile file(QStringLiteral(MURLANE_TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Year and month are fixed, so utc(1, 9, 30) is 09:30 UTC on 1 March 2026.
QDateTime utc(int day, int hour, int minute, int second = 0, int ms = 0) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second, ms), Qt::UTC);
}

// A new record as the recorder makes it when a recording starts: every
// optional field absent.
MeetingRecord minimalRecord() {
    // Members not named here keep their defaults. The values have to match meeting-minimal.json
    // and meeting-other-writer.json, which are compared with this record as a whole, so a change
    // here needs the same change there.
    return MeetingRecord{
        .id = QUuid(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd")),
        .startedAt = utc(2, 14, 0),
        .endedAt = utc(2, 14, 0),
        .durationSeconds = 0,
        .storageMode = StorageMode::managed,
        .saveStatus = MeetingSaveStatus::processing,
        .saveStage = MeetingSaveStage::finalizing,
        .createdAt = utc(2, 14, 0),
        .updatedAt = utc(2, 14, 0),
    };
}

// Supplies the rows of nullOptionalReadsAsAbsent(). A new optional field is not covered there
// until its key is added.
const QStringList optionalKeys{
    "callApp",
    "callTitle",
    "transcript",
    "screenFileExtension",
    "audioFileExtension",
    "localScreenPath",
    "localAudioPath",
    "errorMessage",
    "webhookDeliveryStatus",
    "webhookErrorMessage",
    "screenDeletionScheduledAt",
    "audioDeletionScheduledAt",
};
// Used twice: as the exact set of keys a minimal record writes, and as the keys whose absence or
// null must fail. A new required field therefore breaks optionalFieldsAbsentAreNotWritten() until
// it is listed.
const QStringList requiredKeys{
    "id",          "startedAt",          "endedAt",           "durationSeconds",
    "insights",    "hasScreenRecording", "hasAudioRecording", "storageMode",
    "preferences", "saveStatus",         "saveStage",         "createdAt",
    "updatedAt",
};

// The key named by `path` ("insights.title") replaced by `value`, or removed
// when `value` is undefined.
QJsonObject withValue(QJsonObject object, const QString& path, const QJsonValue& value) {
    // Splits at the first dot and recurses on the rest: "insights.title" becomes the outer key
    // "insights" and the inner path "title". A path names keys only; there is no form for a list
    // index.
    const qsizetype dot = path.indexOf(u'.');
    if (dot < 0) {
        if (value.isUndefined())
            object.remove(path);
        else
            object.insert(path, value);
        return object;
    }
    const QString outer = path.left(dot);
    // toObject() returns a copy, so the changed inner object has to be put back. The outer object
    // came in by value as well, which leaves the caller's document as it was.
    object.insert(outer, withValue(object.value(outer).toObject(), path.mid(dot + 1), value));
    return object;
}

QStringList sortedKeys(const QJsonObject& object) {
    // Gives both sides of a comparison the same order, so that only the set of keys matters.
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace

class TestMeetingRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fullFixtureReads() {
        const MeetingRecord record =
            MeetingRecord::fromJson(json::objectFromBytes(fixture("meeting-full.json")));
        QCOMPARE(record.id, QUuid(QStringLiteral("6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8")));
        QCOMPARE(record.startedAt, utc(1, 9, 30));
        // One hour and seven seconds; the odd seconds would show up a value rounded to minutes.
        QCOMPARE(record.durationSeconds, 3607);
        QCOMPARE(record.callTitle, std::optional<QString>(QString::fromUtf8("Weekly sync — Q2 planning")));
        QCOMPARE(record.transcript,
                 std::optional<QString>(QString::fromUtf8("Ana: Let's start.\nBjørn: \"Budget\" first.")));
        QCOMPARE(record.insights.actionItems.size(), 2);
        QCOMPARE(record.insights.actionItems[0].dueDate, std::optional<QString>(QStringLiteral("Friday")));
        // The second action item has no due date, so the fixture covers both states of that field.
        QCOMPARE(record.insights.actionItems[1].dueDate, std::nullopt);
        QCOMPARE(record.insights.participants, QStringList({"Ana", QString::fromUtf8("Bjørn"), "Chen"}));
        QCOMPARE(record.storageMode, StorageMode::ownR2);
        QCOMPARE(record.saveStatus, MeetingSaveStatus::failed);
        QCOMPARE(record.saveStage, MeetingSaveStage::uploadingMedia);
        QCOMPARE(record.webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::failed));
        // The flags alternate, so swapping two neighbours would be noticed. The outer parentheses
        // keep the commas inside the braces from being taken as further macro arguments.
        QCOMPARE(record.preferences, (CallPreferences{false, true, false, true}));
        QCOMPARE(record.screenDeletionScheduledAt, std::optional(utc(1, 11, 10, 7)));
        QCOMPARE(record.updatedAt, utc(1, 10, 31, 40));
    }

    // The meeting files are pretty-printed with sorted keys; what reads from
    // one is written back byte for byte.
    void fixturesRoundTripByteForByte_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("every field") << "meeting-full.json";
        QTest::newRow("optional fields absent") << "meeting-minimal.json";
    }
    void fixturesRoundTripByteForByte() {
        QFETCH(QString, name);
        const QByteArray bytes = fixture(name);
        const MeetingRecord record = MeetingRecord::fromJson(json::objectFromBytes(bytes));
        // Byte equality also ties down indentation, key order, upper-case ids and the date form,
        // none of which a comparison of records would notice.
        QCOMPARE(json::prettyBytes(record.toJson()), bytes);
    }

    void optionalFieldsAbsentAreNotWritten() {
        const MeetingRecord record = minimalRecord();
        const QJsonObject object = record.toJson();
        QStringList expected = requiredKeys;
        expected.sort();
        QCOMPARE(sortedKeys(object), expected);
        // The record can be compared as a whole because it holds no action items and its dates are
        // whole seconds.
        QCOMPARE(MeetingRecord::fromJson(object), record);
        QCOMPARE(MeetingRecord::fromJson(json::objectFromBytes(fixture("meeting-minimal.json"))), record);
    }

    // Another writer's file: compact, unsorted, lower-case id, explicit nulls,
    // an offset date, an integral number written as 0.0 and keys we do not know.
    void otherWritersFileReads() {
        const MeetingRecord record =
            MeetingRecord::fromJson(json::objectFromBytes(fixture("meeting-other-writer.json")));
        // One comparison covers the whole variation: the offset date is the same instant in UTC,
        // 0.0 reads as 0, nulls read as absent and unknown keys have no effect.
        QCOMPARE(record, minimalRecord());
        // The id read in lower case is written in upper case, so a rewrite settles the file into
        // the usual form.
        QVERIFY(json::prettyBytes(record.toJson()).contains("\"0A1B2C3D-0000-4000-8000-00000000ABCD\""));
    }

    void nullOptionalReadsAsAbsent_data() {
        QTest::addColumn<QString>("key");
        for (const QString& key : optionalKeys)
            QTest::newRow(qPrintable(key)) << key;
    }
    void nullOptionalReadsAsAbsent() {
        QFETCH(QString, key);
        const QJsonObject full = json::objectFromBytes(fixture("meeting-full.json"));
        // The same key is once set to null and once removed; both must lead to the same record,
        // and neither may write the key again.
        const MeetingRecord withNull = MeetingRecord::fromJson(withValue(full, key, QJsonValue::Null));
        const MeetingRecord without = MeetingRecord::fromJson(withValue(full, key, QJsonValue::Undefined));
        QVERIFY(!withNull.toJson().contains(key));
        QVERIFY(!without.toJson().contains(key));
        MeetingRecord left = withNull;
        MeetingRecord right = without;
        // The full fixture has two action items, and they get new ids at each read. Left in, they
        // would make the two records unequal for a reason that has nothing to do with the key.
        left.insights.actionItems.clear();
        right.insights.actionItems.clear();
        QCOMPARE(left, right);
    }

    void nullTranscriptIsNoTranscript() {
        // Here the record has no other optional fields, so the null is added to a document that
        // never had the key.
        const QJsonObject object = withValue(minimalRecord().toJson(), "transcript", QJsonValue::Null);
        QCOMPARE(MeetingRecord::fromJson(object).transcript, std::nullopt);
    }

    void invalidDocumentsFail_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value"); // undefined: key removed
        QTest::addColumn<QString>("failingKey");

        // Null is as wrong as absence for a required key, so the 13 keys give 26 rows. This
        // differs from the insights inside, where both take defaults.
        for (const QString& key : requiredKeys) {
            QTest::addRow("%s missing", qPrintable(key)) << key << QJsonValue(QJsonValue::Undefined) << key;
            QTest::addRow("%s null", qPrintable(key)) << key << QJsonValue(QJsonValue::Null) << key;
        }
        // The four flags are required one by one, with no default for a flag left out, and the
        // error names the flag and not just "preferences".
        const QStringList preferenceKeys{"keepScreenRecording", "keepAudioRecording",
                                         "storeTranscriptInCloud", "sendToWebhook"};
        for (const QString& key : preferenceKeys)
            QTest::addRow("preferences without %s", qPrintable(key))
                << "preferences." + key << QJsonValue(QJsonValue::Undefined) << "preferences." + key;

        // For rows whose replaced value is itself the culprit, so the expected key is the path.
        // Rows where the fault lies deeper are written out below.
        const auto row = [](const char* name, const QString& path, const QJsonValue& value) {
            QTest::newRow(name) << path << value << path;
        };
        row("saveStage not a raw value", "saveStage", "uploading");
        row("saveStatus in other case", "saveStatus", "Saved");
        row("storageMode unknown", "storageMode", "r2");
        row("webhookDeliveryStatus unknown", "webhookDeliveryStatus", "sent");
        row("id malformed", "id", "6F1C2A3B4D5E4F60817293A4B5C6D7E8");
        row("id with braces", "id", "{6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8}");
        // Record dates take whole seconds only; .500 is refused, not cut off.
        row("startedAt with fraction", "startedAt", "2026-03-01T09:30:00.500Z");
        row("endedAt as seconds", "endedAt", 1772357400);
        row("screenDeletionScheduledAt without zone", "screenDeletionScheduledAt", "2026-03-01T11:10:07");
        // In UTC this is 04:00 on the first day of year 10000, although the text itself shows year
        // 9999.
        row("startedAt past year 9999 in UTC", "startedAt", "9999-12-31T23:00:00-05:00");
        // One minute ahead of UTC puts midnight at 23:59 on the day before, which lies before year
        // 1.
        row("audioDeletionScheduledAt before year 1 in UTC", "audioDeletionScheduledAt",
            "0001-01-01T00:00:00+00:01");
        row("durationSeconds as text", "durationSeconds", "3607");
        row("durationSeconds with fraction", "durationSeconds", 36.5);
        // 0 is not accepted for false, just as "false" in quotes is refused further down.
        row("hasScreenRecording as number", "hasScreenRecording", 0);
        row("callApp as number", "callApp", 7);
        row("transcript as array", "transcript", QJsonArray{"line"});
        row("insights as array", "insights", QJsonArray());
        row("preferences flag as text", "preferences.sendToWebhook", "false");
        row("insights title as number", "insights.title", 1);
        row("insights participants as text", "insights.participants", "Ana");
        // The whole list is replaced, but the error has to point at the field missing inside its
        // first item.
        QTest::newRow("action item without task")
            << "insights.actionItems" << QJsonValue(QJsonArray{QJsonObject{{"owner", "Ana"}}})
            << "insights.actionItems[0].task";
        // The first entry is valid and the second is a bare string, so the path ends at index 1
        // with no field after it.
        QTest::newRow("action item not an object")
            << "insights.actionItems"
            << QJsonValue(QJsonArray{QJsonObject{{"owner", "A"}, {"task", "t"}}, "t"})
            << "insights.actionItems[1]";
    }
    void invalidDocumentsFail() {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(QString, failingKey);
        // The full fixture reads without error, so after this change the one altered value is the
        // only possible cause of a failure.
        const QJsonObject object =
            withValue(json::objectFromBytes(fixture("meeting-full.json")), path, value);
        try {
            MeetingRecord::fromJson(object);
            QFAIL("the record read");
        } catch (const JsonDecodeError& error) {
            QCOMPARE(error.key(), failingKey);
        }
    }

    void negativeDurationsReadAndWriteAsZero_data() {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("read");
        QTest::newRow("negative") << qint64(-90) << qint64(0);
        // This value has no positive counterpart in qint64, so clamping by negating it would
        // overflow.
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << qint64(0);
        QTest::newRow("zero") << qint64(0) << qint64(0);
        QTest::newRow("positive") << qint64(3607) << qint64(3607);
    }
    void negativeDurationsReadAndWriteAsZero() {
        QFETCH(qint64, stored);
        QFETCH(qint64, read);
        // A QJsonValue made from a qint64 keeps the integer, so the most negative value arrives
        // exactly.
        const QJsonObject object = withValue(json::objectFromBytes(fixture("meeting-full.json")),
                                             "durationSeconds", QJsonValue(stored));
        QCOMPARE(MeetingRecord::fromJson(object).durationSeconds, read);
        // The payload reader accepts the record's document, whose additional keys do not disturb
        // it, and applies the same lower limit of 0.
        QCOMPARE(MeetingPayload::fromJson(withValue(object, "transcript", QString())).durationSeconds, read);

        MeetingRecord record = minimalRecord();
        // Set directly in memory, past the reader's clamp, so the checks below show that writing
        // clamps on its own. With -90 stored, both writers give 0.
        record.durationSeconds = stored;
        // The fallback of -1 is never an expected value, so a missing or non-integer duration
        // fails instead of passing as 0.
        QCOMPARE(record.toJson().value("durationSeconds").toInteger(-1), read);
        QCOMPARE(record.payload().toJson().value("durationSeconds").toInteger(-1), read);
    }

    void actionItemsMakeEveryReadDistinct_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("equal");
        QTest::newRow("with action items") << "meeting-full.json" << false;
        QTest::newRow("without action items") << "meeting-minimal.json" << true;
    }
    void actionItemsMakeEveryReadDistinct() {
        QFETCH(QString, name);
        QFETCH(bool, equal);
        const QJsonObject object = json::objectFromBytes(fixture(name));
        // The same object is read twice. Fresh action item ids make the two results differ, so
        // records with action items cannot be compared this way to find out whether something
        // changed.
        QCOMPARE(MeetingRecord::fromJson(object) == MeetingRecord::fromJson(object), equal);
    }

    void datesCompareExactly_data() {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<bool>("equalAfterReading");
        QTest::newRow("whole seconds") << 0 << true;
        QTest::newRow("fraction of a second") << 250 << false;
    }
    void datesCompareExactly() {
        QFETCH(int, milliseconds);
        QFETCH(bool, equalAfterReading);
        MeetingRecord record = minimalRecord();
        // Writing drops the 250 ms: 15:00:09.250 comes back as 15:00:09.000 and no longer equals
        // the record in memory.
        record.updatedAt = utc(2, 15, 0, 9, milliseconds);
        const MeetingRecord read =
            MeetingRecord::fromJson(json::objectFromBytes(json::prettyBytes(record.toJson())));
        QCOMPARE(read == record, equalAfterReading);
        QCOMPARE(read.updatedAt, utc(2, 15, 0, 9));
    }

    // The insights title wins if, once trimmed, it is neither empty nor the placeholder. Next
    // comes the call title, also trimmed and not blank, and the placeholder is the last resort.
    void displayTitle_data() {
        QTest::addColumn<QString>("insightsTitle");
        QTest::addColumn<std::optional<QString>>("callTitle");
        QTest::addColumn<QString>("expected");
        const std::optional<QString> none;
        QTest::newRow("insights title") << "Q2 planning" << std::optional<QString>("Sync") << "Q2 planning";
        QTest::newRow("insights title trimmed") << "\n  Q2 planning \t" << none << "Q2 planning";
        QTest::newRow("placeholder falls back to call")
            << "Untitled call" << std::optional<QString>("Weekly sync") << "Weekly sync";
        // Trimming comes before the comparison with the placeholder, so surrounding blanks do not
        // turn it into a real title.
        QTest::newRow("placeholder with spaces and line breaks falls back")
            << "  Untitled call\n"
            << std::optional<QString>("  Weekly sync ") << "Weekly sync";
        // The comparison is case-sensitive: "untitled call" is taken as a title someone chose.
        QTest::newRow("placeholder in other case is a real title")
            << "untitled call" << std::optional<QString>("Weekly sync") << "untitled call";
        QTest::newRow("empty title falls back") << "" << std::optional<QString>("Standup") << "Standup";
        QTest::newRow("blank call title gives placeholder")
            << "Untitled call" << std::optional<QString>("   ") << "Untitled call";
        QTest::newRow("no call title gives placeholder") << " " << none << "Untitled call";
    }
    void displayTitle() {
        QFETCH(QString, insightsTitle);
        QFETCH(std::optional<QString>, callTitle);
        QFETCH(QString, expected);
        MeetingRecord record = minimalRecord();
        // The title is set in memory, so the value reaches displayTitle() without passing through
        // the JSON reader.
        record.insights.title = insightsTitle;
        record.callTitle = callTitle;
        QCOMPARE(record.displayTitle(), expected);
    }

    void payloadCarriesTheOutgoingFields() {
        const MeetingRecord record =
            MeetingRecord::fromJson(json::objectFromBytes(fixture("meeting-full.json")));
        const MeetingPayload payload = record.payload();
        QCOMPARE(payload.id, record.id);
        QCOMPARE(payload.startedAt, record.startedAt);
        QCOMPARE(payload.endedAt, record.endedAt);
        QCOMPARE(payload.callApp, record.callApp);
        QCOMPARE(payload.callTitle, record.callTitle);
        // Dereferencing is fine for this fixture, which has a transcript; in the payload the field
        // is a plain string.
        QCOMPARE(payload.transcript, *record.transcript);
        // Equal with action items included, so the payload carries the record's ids and does not
        // make new ones.
        QCOMPARE(payload.insights, record.insights);
        QCOMPARE(payload.durationSeconds, record.durationSeconds);

        const QJsonObject object = payload.toJson();
        // Exactly eight keys go out. Preferences, storage mode, save state, local paths, deletion
        // dates and webhook results stay behind.
        QCOMPARE(sortedKeys(object), QStringList({"callApp", "callTitle", "durationSeconds", "endedAt", "id",
                                                  "insights", "startedAt", "transcript"}));
        QCOMPARE(object.value("id").toString(), QStringLiteral("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"));
        QCOMPARE(object.value("startedAt").toString(), QStringLiteral("2026-03-01T09:30:00Z"));

        const MeetingPayload read = MeetingPayload::fromJson(object);
        QCOMPARE(read.id, payload.id);
        QCOMPARE(read.endedAt, payload.endedAt);
        QCOMPARE(read.callTitle, payload.callTitle);
        QCOMPARE(read.transcript, payload.transcript);
        // Only the title is compared, since reading the payload gave the action items new ids and
        // the insights as a whole would differ.
        QCOMPARE(read.insights.title, payload.insights.title);
        QCOMPARE(read.durationSeconds, payload.durationSeconds);
    }

    void payloadWithoutTranscriptOrCallNames() {
        MeetingRecord record = minimalRecord();
        const QJsonObject object = record.payload().toJson();
        // An absent transcript goes out as an empty string, while absent call names are left out
        // altogether.
        QCOMPARE(object.value("transcript"), QJsonValue(QString()));
        QVERIFY(!object.contains("callApp"));
        QVERIFY(!object.contains("callTitle"));
        QCOMPARE(object.value("insights").toObject().value("title").toString(),
                 QStringLiteral("Untitled call"));

        // An optional holding an empty string still has a value, so this time the key is written.
        record.callTitle = QString();
        QCOMPARE(record.payload().toJson().value("callTitle"), QJsonValue(QString()));
    }

    void payloadRequiresItsTranscript_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("transcript") << "transcript";
        QTest::newRow("insights") << "insights";
        QTest::newRow("durationSeconds") << "durationSeconds";
    }
    void payloadRequiresItsTranscript() {
        QFETCH(QString, key);
        // The payload is complete before the key is removed. Its transcript is already "", so what
        // fails is the missing key and not the empty text.
        QJsonObject object = minimalRecord().payload().toJson();
        object.remove(key);
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError, MeetingPayload::fromJson(object));
    }

    // A recording held in storage is available whatever the local file is. Otherwise the file must
    // exist, and it must either be kept by preference or belong to a call that is not yet saved.
    void recordingAvailability_data() {
        QTest::addColumn<bool>("screen");
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("file"); // "present", "deleted" or "none"
        QTest::addColumn<bool>("kept");
        QTest::addColumn<MeetingSaveStatus>("status");
        QTest::addColumn<bool>("available");

        using S = MeetingSaveStatus;
        // The same eight cases run for screen and audio, 16 rows in all, which keeps the two rules
        // from drifting apart.
        for (const bool screen : {true, false}) {
            const char* kind = screen ? "screen" : "audio";
            QTest::addRow("%s held in storage, no file", kind)
                << screen << true << "none" << false << S::saved << true;
            QTest::addRow("%s held in storage, file deleted", kind)
                << screen << true << "deleted" << false << S::saved << true;
            QTest::addRow("%s saved, file kept by call", kind)
                << screen << false << "present" << true << S::saved << true;
            QTest::addRow("%s saved, file not kept", kind)
                << screen << false << "present" << false << S::saved << false;
            QTest::addRow("%s processing, file not kept", kind)
                << screen << false << "present" << false << S::processing << true;
            QTest::addRow("%s failed save, file not kept", kind)
                << screen << false << "present" << false << S::failed << true;
            // Kept and still processing would both speak for the recording, so the missing file
            // alone decides this row and the next.
            QTest::addRow("%s file deleted", kind)
                << screen << false << "deleted" << true << S::processing << false;
            QTest::addRow("%s no path", kind) << screen << false << "none" << true << S::processing << false;
        }
    }
    void recordingAvailability() {
        QFETCH(bool, screen);
        QFETCH(bool, held);
        QFETCH(QString, file);
        QFETCH(bool, kept);
        QFETCH(MeetingSaveStatus, status);
        QFETCH(bool, available);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The three file states: "none" leaves the path unset, "deleted" sets a path where nothing
        // was ever created, and "present" creates the file as well. The directory goes away with
        // dir when the row ends.
        std::optional<QString> path;
        if (file != QLatin1String("none")) {
            path = dir.filePath(screen ? "meeting.mp4" : "meeting.m4a");
            if (file == QLatin1String("present")) {
                // The QFile is closed when this block ends, so the bytes are written out before
                // availability is asked for.
                QFile recording(*path);
                QVERIFY(recording.open(QIODevice::WriteOnly));
                recording.write("ftyp");
            }
        }

        // The minimal record has no local paths, and only the one under test is set below.
        MeetingRecord record = minimalRecord();
        record.saveStatus = status;
        // The other recording is set the opposite way, to show the two rules
        // read only their own fields.
        record.hasScreenRecording = screen ? held : !held;
        record.hasAudioRecording = screen ? !held : held;
        // With screen true and kept false, for example, the audio preference becomes true. A rule
        // reading the wrong field would then give the wrong answer.
        record.preferences.keepScreenRecording = screen ? kept : !kept;
        record.preferences.keepAudioRecording = screen ? !kept : kept;
        (screen ? record.localScreenPath : record.localAudioPath) = path;

        QCOMPARE(screen ? record.screenRecordingAvailable() : record.audioRecordingAvailable(), available);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestMeetingRecord)
#include "tst_MeetingRecord.moc"
