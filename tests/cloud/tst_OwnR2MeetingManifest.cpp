/*
 * Pins three behaviours of OwnR2MeetingManifest without touching network or disk: merging upload
 * results into a stored manifest, writing and reading it as JSON, and turning it into a
 * MeetingRecord. The helpers in the anonymous namespace supply a fixed meeting, and each test
 * changes only the fields it is about. The time of the merge is passed in as an argument, so the
 * expected updatedAt is exact. Tests with a _data() partner run once for each row, and their rows
 * share no state.
 */
#include "SuiteMain.h"
#include "cloud/ownr2/OwnR2MeetingManifest.h"
#include "model/JsonCoding.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace murlane;

namespace {

// Written in upper case here, while object keys carry the same ID in lower case;
// newManifestFromResults() checks both spellings.
const QUuid meetingID = QUuid::fromString(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
// Whole seconds in UTC, because a date with a fraction does not read back (see
// fractionalDatesDoNotRead()).
const QDateTime started(QDate(2025, 3, 4), QTime(9, 15), QTimeZone::utc());
// Later than the updatedAt that stored() sets (09:46:40), so a merge that kept the old stamp would
// show.
const QDateTime now(QDate(2025, 3, 4), QTime(10, 0), QTimeZone::utc());

MediaStreamingMeetingDescriptor descriptor() {
    return {meetingID, started, QStringLiteral("Zoom"), QStringLiteral("Standup")};
}

// A kind other than screen gets the audio key and type. The counts default to 100 bytes in 1 part
// for tests that don't look at them.
MediaStreamingMediaResult result(MeetingMediaKind kind, qint64 bytes = 100, qint64 parts = 1) {
    const QString base = QStringLiteral("meetings/6f9619ff-8b86-d011-b42d-00c04fc964ff/");
    return kind == MeetingMediaKind::screen
               ? MediaStreamingMediaResult{kind, base + QStringLiteral("recording.mp4"),
                                           QStringLiteral("video/mp4"), bytes, parts}
               : MediaStreamingMediaResult{kind, base + QStringLiteral("audio.m4a"),
                                           QStringLiteral("audio/mp4"), bytes, parts};
}

// A finished half-hour call, 09:15 to 09:45, as schema version 1. The recording flags,
// storesTranscript and media are left at their defaults, so a test that depends on them has to set
// them itself.
OwnR2MeetingManifest stored() {
    OwnR2MeetingManifest manifest;
    manifest.schemaVersion = 1;
    manifest.payload.id = meetingID;
    manifest.payload.startedAt = started;
    manifest.payload.endedAt = started.addSecs(1800);
    manifest.payload.durationSeconds = 1800;
    manifest.payload.transcript = QStringLiteral("Hello.");
    manifest.payload.insights.title = QStringLiteral("Roadmap");
    manifest.isComplete = true;
    manifest.updatedAt = started.addSecs(1900);
    return manifest;
}

} // namespace

class TestOwnR2MeetingManifest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With no stored manifest, the meeting is built from the descriptor and the results alone. The
    // results go in screen first and come out audio first, so the order of media does not follow
    // the order of the uploads.
    void newManifestFromResults() {
        const OwnR2MeetingManifest manifest = OwnR2MeetingManifest::merged(
            std::nullopt, descriptor(),
            {result(MeetingMediaKind::screen, 10, 2), result(MeetingMediaKind::audio, 5, 1)}, now);
        QCOMPARE(manifest.schemaVersion, 2);
        QCOMPARE(manifest.payload.id, meetingID);
        // Nothing is known yet about how the call ended, so the end equals the start, the duration
        // is 0 and the title is a placeholder.
        QCOMPARE(manifest.payload.endedAt, started);
        QCOMPARE(manifest.payload.durationSeconds, 0);
        QCOMPARE(manifest.payload.transcript, QString());
        QCOMPARE(manifest.payload.insights.title, QStringLiteral("Untitled call"));
        QCOMPARE(manifest.payload.callApp, std::optional<QString>(QStringLiteral("Zoom")));
        QVERIFY(manifest.hasScreenRecording && manifest.hasAudioRecording);
        // Having both recordings does not make the meeting complete; that flag stays off for a new
        // manifest.
        QVERIFY(!manifest.storesTranscript && !manifest.isComplete);
        QCOMPARE(manifest.updatedAt, now);
        QCOMPARE(manifest.media.size(), 2);
        QCOMPARE(manifest.media.at(0).kind, QStringLiteral("audio"));
        QCOMPARE(manifest.media.at(0).byteCount, std::optional<qint64>(5));
        QCOMPARE(manifest.media.at(1).kind, QStringLiteral("screen"));
        QCOMPARE(manifest.media.at(1).partCount, std::optional<qint64>(2));
        QCOMPARE(OwnR2MeetingManifest::objectKey(meetingID),
                 QStringLiteral("meetings/6f9619ff-8b86-d011-b42d-00c04fc964ff/meeting.json"));
        // Pretty-printed with sorted keys, the payload's id in upper case.
        const QByteArray document = manifest.toDocument();
        // Compares raw bytes, since parsing the document would lose the four-space indentation and
        // the order of the keys.
        QVERIFY(document.startsWith("{\n    \"hasAudioRecording\": true,"));
        QVERIFY(document.contains("\"id\": \"6F9619FF-8B86-D011-B42D-00C04FC964FF\""));
    }

    // What is already stored wins over the descriptor: title, duration and completeness survive.
    // Media is merged by kind, so the new screen result replaces old.mp4 while the transcript
    // entry, for which there is no new result, is carried over.
    void mergeKeepsWhatIsStored() {
        OwnR2MeetingManifest existing = stored();
        existing.media = {
            {QStringLiteral("screen"), QStringLiteral("old.mp4"), QStringLiteral("video/mp4"), {}, {}},
            {QStringLiteral("transcript"), QStringLiteral("t.txt"), QStringLiteral("text/plain"), {}, {}}};
        const OwnR2MeetingManifest merged = OwnR2MeetingManifest::merged(
            existing, descriptor(), {result(MeetingMediaKind::screen, 7, 1)}, now);
        QCOMPARE(merged.payload.insights.title, QStringLiteral("Roadmap"));
        QCOMPARE(merged.payload.durationSeconds, 1800);
        QVERIFY(merged.isComplete);
        // Neither the transcript entry in media nor the text "Hello." in the payload turns this
        // flag on.
        QVERIFY(!merged.storesTranscript);
        // The stored manifest was version 1; a merge raises it to 2.
        QCOMPARE(merged.schemaVersion, 2);
        QCOMPARE(merged.updatedAt, now);
        QCOMPARE(merged.media.size(), 2);
        QCOMPARE(merged.media.at(0).kind, QStringLiteral("screen"));
        // The old entry had no byte count, so 7 can only come from the new result.
        QCOMPARE(merged.media.at(0).byteCount, std::optional<qint64>(7));
        QCOMPARE(merged.media.at(1).kind, QStringLiteral("transcript"));
    }

    // Merges with an empty list of results, so whatever changes is derived from the stored
    // manifest itself.
    void flagsOnlyTurnOn() {
        OwnR2MeetingManifest existing = stored();
        // Contradicts the c.m4a entry below on purpose: the flag says no audio while media lists
        // some.
        existing.hasAudioRecording = false;
        existing.hasScreenRecording = true;
        existing.media = {
            {QStringLiteral("screen"), QStringLiteral("a.mp4"), QStringLiteral("video/mp4"), 1, 1},
            {QStringLiteral("screen"), QStringLiteral("b.mp4"), QStringLiteral("video/mp4"), 2, 1},
            {QStringLiteral("audio"), QStringLiteral("c.m4a"), QStringLiteral("audio/mp4"), {}, {}}};
        const OwnR2MeetingManifest merged = OwnR2MeetingManifest::merged(existing, descriptor(), {}, now);
        // Went from false to true on the strength of the stored audio entry alone.
        QVERIFY(merged.hasAudioRecording);
        QVERIFY(merged.hasScreenRecording);
        // Three stored entries shrink to one for each kind.
        QCOMPARE(merged.media.size(), 2);
        QCOMPARE(merged.media.at(0).kind, QStringLiteral("audio"));
        // Of two screen entries the later one wins.
        QCOMPARE(merged.media.at(1).objectKey, QStringLiteral("b.mp4"));
    }

    void reading_data() {
        // The top-level key taken out of a manifest that is otherwise whole, so each row tests one
        // missing key.
        QTest::addColumn<QByteArray>("removeKey");
        QTest::addColumn<bool>("readable");
        QTest::newRow("no schemaVersion reads as 1") << QByteArray("schemaVersion") << true;
        QTest::newRow("no media reads as empty") << QByteArray("media") << true;
        QTest::newRow("no isComplete does not read") << QByteArray("isComplete") << false;
        QTest::newRow("no payload does not read") << QByteArray("payload") << false;
    }
    // One try block serves both outcomes: a return from fromJson() is right only for readable
    // rows, and a JsonDecodeError only for the others. An exception of another type is not caught
    // and fails the test.
    void reading() {
        QFETCH(QByteArray, removeKey);
        QFETCH(bool, readable);
        OwnR2MeetingManifest manifest = stored();
        // One entry is stored, so an empty list after reading must come from the removed key.
        manifest.media = {
            {QStringLiteral("audio"), QStringLiteral("a.m4a"), QStringLiteral("audio/mp4"), {}, {}}};
        QJsonObject object = manifest.toJson();
        object.remove(QString::fromLatin1(removeKey));
        try {
            const OwnR2MeetingManifest read = OwnR2MeetingManifest::fromJson(object);
            QVERIFY(readable);
            if (removeKey == "schemaVersion")
                QCOMPARE(read.schemaVersion, 1);
            if (removeKey == "media")
                QVERIFY(read.media.isEmpty());
        } catch (const JsonDecodeError&) {
            QVERIFY(!readable);
        }
    }

    // An unknown count is left out of the JSON rather than written as 0 or null, and reading
    // restores it as absent, so the entry compares equal after the round trip.
    void countsAbsentStayAbsent() {
        OwnR2MeetingManifest manifest = stored();
        manifest.media = {
            {QStringLiteral("audio"), QStringLiteral("a.m4a"), QStringLiteral("audio/mp4"), {}, {}}};
        const QJsonObject entry = manifest.toJson().value("media").toArray().at(0).toObject();
        QVERIFY(!entry.contains("byteCount") && !entry.contains("partCount"));
        QCOMPARE(OwnR2MeetingManifest::fromJson(manifest.toJson()).media.at(0), manifest.media.at(0));
    }

    void fractionalDatesDoNotRead() {
        QJsonObject object = stored().toJson();
        // Replaces the date that toJson() wrote; the rest of the object stays readable, so the
        // quarter second alone causes the refusal.
        object.insert("updatedAt", "2025-03-04T09:15:00.250Z");
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError, OwnR2MeetingManifest::fromJson(object));
    }

    void meetingRecord_data() {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("storesTranscript");
        QTest::addColumn<QString>("transcriptText");
        QTest::addColumn<QString>("expectedTranscript"); // "-" absent
        QTest::newRow("complete with transcript") << true << true << "Hello."
                                                  << "Hello.";
        QTest::newRow("transcript not stored") << true << false << "Hello."
                                               << "-";
        // The flag promises a transcript but the text is empty, which counts as having none.
        QTest::newRow("stored but empty") << true << true << ""
                                          << "-";
        QTest::newRow("interrupted") << false << false << ""
                                     << "-";
    }
    // The complete flag selects the whole outcome: saved with stage complete and no error, or
    // failed with stage transcribing and a message. The transcript is handed on only when it is
    // flagged as stored and is not empty.
    void meetingRecord() {
        QFETCH(bool, complete);
        QFETCH(bool, storesTranscript);
        QFETCH(QString, transcriptText);
        QFETCH(QString, expectedTranscript);
        OwnR2MeetingManifest manifest = stored();
        manifest.isComplete = complete;
        manifest.storesTranscript = storesTranscript;
        manifest.payload.transcript = transcriptText;
        manifest.hasScreenRecording = true;
        manifest.hasAudioRecording = true;
        const MeetingRecord record = manifest.meetingRecord();
        // A transcript that is present but empty would give "" here and fail against "-", so the
        // two cases stay distinct.
        QCOMPARE(record.transcript.value_or(QStringLiteral("-")), expectedTranscript);
        QCOMPARE(record.saveStatus, complete ? MeetingSaveStatus::saved : MeetingSaveStatus::failed);
        QCOMPARE(record.saveStage, complete ? MeetingSaveStage::complete : MeetingSaveStage::transcribing);
        // QCOMPARE leaves the function on a mismatch, so the dereference below is reached only
        // when there is a message.
        QCOMPARE(record.errorMessage.has_value(), !complete);
        if (!complete)
            QCOMPARE(*record.errorMessage,
                     QStringLiteral("The raw recordings are safe in R2, but meeting analysis "
                                    "was interrupted on another computer."));
        QCOMPARE(record.storageMode, StorageMode::ownR2);
        QCOMPARE(record.createdAt, started);
        QCOMPARE(record.updatedAt, manifest.updatedAt);
        // The first three values mirror the manifest's screen, audio and transcript flags; the
        // last is false in each row.
        QCOMPARE(record.preferences, (CallPreferences{true, true, storesTranscript, false}));
    }

    void fileExtensions_data() {
        QTest::addColumn<bool>("hasScreen");
        QTest::addColumn<QString>("screenKey"); // "" for no entry
        QTest::addColumn<QString>("extension"); // "-" absent
        QTest::newRow("no entry") << true << ""
                                  << "mp4";
        QTest::newRow("other extension") << true << "meetings/x/recording.mov"
                                         << "mov";
        // The dot belongs to the folder. Cutting at the last dot of the whole key would give
        // "y/recording", so only the part after the last slash may be searched.
        QTest::newRow("no dot") << true << "meetings/x.y/recording"
                                << "mp4";
        // The flag decides: with it off there is no extension, even though an entry with one
        // exists.
        QTest::newRow("no screen recording") << false << "meetings/x/recording.mov"
                                             << "-";
    }
    void fileExtensions() {
        QFETCH(bool, hasScreen);
        QFETCH(QString, screenKey);
        QFETCH(QString, extension);
        OwnR2MeetingManifest manifest = stored();
        manifest.hasScreenRecording = hasScreen;
        // The row with an empty key leaves media empty, which is how the fallback to mp4 is
        // reached.
        if (!screenKey.isEmpty())
            manifest.media = {{QStringLiteral("screen"), screenKey, QStringLiteral("video/mp4"), {}, {}}};
        const MeetingRecord record = manifest.meetingRecord();
        QCOMPARE(record.screenFileExtension.value_or(QStringLiteral("-")), extension);
        // stored() sets no audio flag and no row adds an audio entry, so the audio extension is
        // absent throughout.
        QVERIFY(!record.audioFileExtension);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in this .cpp and
// not in a header.
MURLANE_TEST_GUILESS_MAIN(TestOwnR2MeetingManifest)
#include "tst_OwnR2MeetingManifest.moc"
