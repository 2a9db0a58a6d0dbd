/*
 * Pins how MeetingLibrary orders meetings and how it merges this computer's records with those
 * from the cloud. The tests build pairs of records that share an id and differ in the fields of
 * interest, merge them and check which side won. The fields fall into groups: the cloud decides
 * what the meeting is, the local record keeps its files, preferences and save state, a few fields
 * fall back from cloud to local, and the timestamps have rules of their own. The last tests apply
 * this to whole lists.
 */
#include "SuiteMain.h"
#include "cloud/library/MeetingLibrary.h"

#include <QTest>
#include <QTimeZone>

using namespace murlane;

namespace {

// Expects ISO text with its zone, such as a trailing Z; text that does not parse gives an invalid
// time, not an error.
QDateTime at(const QString& time) {
    return QDateTime::fromString(time, Qt::ISODate).toUTC();
}

// A finished ten-minute meeting whose fields agree with each other, so a test changes just what it
// is about. Whoever changes startedAt or durationSeconds afterwards must also set endedAt, which
// is computed here once.
MeetingRecord record(const QUuid& id, const QString& startedAt) {
    MeetingRecord record;
    record.id = id;
    record.startedAt = at(startedAt);
    record.endedAt = record.startedAt.addSecs(600);
    record.createdAt = record.endedAt;
    record.updatedAt = record.endedAt;
    record.durationSeconds = 600;
    record.insights.title = QStringLiteral("Meeting");
    record.storageMode = StorageMode::managed;
    record.saveStatus = MeetingSaveStatus::saved;
    record.saveStage = MeetingSaveStage::complete;
    return record;
}

QList<QUuid> ids(const QList<MeetingRecord>& meetings) {
    QList<QUuid> result;
    for (const MeetingRecord& meeting : meetings)
        result.append(meeting.id);
    return result;
}

} // namespace

class tst_MeetingLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Meetings a and c start at the same moment and must keep the order they were given in; b from
    // March and d from February come before them, which gives b, d, a, c.
    void libraryOrderIsNewestFirstAndStable() {
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid(),
                    d = QUuid::createUuid();
        QList<MeetingRecord> meetings{record(a, "2024-01-01T10:00:00Z"), record(b, "2024-03-01T10:00:00Z"),
                                      record(c, "2024-01-01T10:00:00Z"), record(d, "2024-02-01T10:00:00Z")};
        MeetingLibrary::sortIntoLibraryOrder(meetings);
        QCOMPARE(ids(meetings), (QList<QUuid>{b, d, a, c}));
    }

    void remoteOwnsWhatTheMeetingIs() {
        const QUuid id = QUuid::createUuid();
        MeetingRecord local = record(id, "2024-01-01T10:00:00Z");
        local.callApp = QStringLiteral("Zoom");
        local.callTitle = QStringLiteral("Local title");
        local.insights.title = QStringLiteral("Local insights");
        local.hasScreenRecording = true;
        local.storageMode = StorageMode::ownR2;
        // The remote record has no callApp or callTitle, and the result must have none either: for
        // these fields an absent cloud value wins over a local one. The start five seconds later
        // and the missing screen recording win in the same way.
        MeetingRecord remote = record(id, "2024-01-01T10:00:05Z");
        remote.hasScreenRecording = false;
        remote.hasAudioRecording = true;
        remote.insights.title = QStringLiteral("Cloud insights");

        // The cloud record comes first here, while mergeMeetings takes the local list first. Both
        // arguments have the same type, so the compiler does not notice a swap.
        const MeetingRecord result = MeetingLibrary::merged(remote, local);
        QCOMPARE(result.startedAt, remote.startedAt);
        QCOMPARE(result.callApp, std::nullopt);
        QCOMPARE(result.callTitle, std::nullopt);
        QCOMPARE(result.insights.title, QStringLiteral("Cloud insights"));
        QCOMPARE(result.hasScreenRecording, false);
        QCOMPARE(result.hasAudioRecording, true);
        QCOMPARE(result.storageMode, StorageMode::managed);
    }

    // The placeholder is registered when the upload opens, a few seconds
    // before capture begins; this computer's record starts with the capture.
    void aPlaceholderInTheCloudKeepsTheMeasuredTimes_data() {
        // A placeholder is a cloud record with zero duration that ends when it starts. In the
        // first row the local 39 seconds win over it; in the second the cloud has a real 42
        // seconds, and its times win. In the third both durations are zero and the start still
        // comes from here.
        QTest::addColumn<qint64>("remoteSeconds");
        QTest::addColumn<qint64>("remoteEndOffset");
        QTest::addColumn<qint64>("localSeconds");
        QTest::addColumn<bool>("startsAsHere");
        QTest::addColumn<qint64>("expectedSeconds");
        QTest::newRow("placeholder: the times measured here")
            << qint64(0) << qint64(0) << qint64(39) << true << qint64(39);
        QTest::newRow("saved in the cloud: its times")
            << qint64(42) << qint64(42) << qint64(39) << false << qint64(42);
        QTest::newRow("placeholder of a call still recorded here")
            << qint64(0) << qint64(0) << qint64(0) << true << qint64(0);
    }

    void aPlaceholderInTheCloudKeepsTheMeasuredTimes() {
        QFETCH(qint64, remoteSeconds);
        QFETCH(qint64, remoteEndOffset);
        QFETCH(qint64, localSeconds);
        QFETCH(bool, startsAsHere);
        QFETCH(qint64, expectedSeconds);
        const QUuid id = QUuid::createUuid();
        // Starts 3 seconds after the cloud record, so the result shows whose start was taken.
        MeetingRecord local = record(id, "2024-01-01T10:00:03Z");
        local.durationSeconds = localSeconds;
        local.endedAt = local.startedAt.addSecs(localSeconds);
        MeetingRecord remote = record(id, "2024-01-01T10:00:00Z");
        remote.durationSeconds = remoteSeconds;
        remote.endedAt = remote.startedAt.addSecs(remoteEndOffset);

        const MeetingRecord result = MeetingLibrary::merged(remote, local);
        QCOMPARE(result.startedAt, startsAsHere ? local.startedAt : remote.startedAt);
        QCOMPARE(result.durationSeconds, expectedSeconds);
        // Start and end must come from the same record. For the first row, the cloud's start at
        // 10:00:00 with the local end at 10:00:42 would give 42 seconds, not 39.
        QCOMPARE(result.startedAt.secsTo(result.endedAt), expectedSeconds);
    }

    void transcriptAndExtensionsFallBackToLocal_data() {
        QTest::addColumn<std::optional<QString>>("remoteTranscript");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("cloud has none") << std::optional<QString>() << std::optional<QString>("local words");
        QTest::newRow("cloud has one")
            << std::optional<QString>("cloud words") << std::optional<QString>("cloud words");
    }

    // Each field falls back by itself: the cloud record knows just the audio extension and the
    // local one just the screen extension, and the result must have both. A transcript from the
    // cloud replaces the local one.
    void transcriptAndExtensionsFallBackToLocal() {
        QFETCH(std::optional<QString>, remoteTranscript);
        QFETCH(std::optional<QString>, expected);
        const QUuid id = QUuid::createUuid();
        MeetingRecord local = record(id, "2024-01-01T10:00:00Z");
        local.transcript = QStringLiteral("local words");
        local.screenFileExtension = QStringLiteral("mov");
        MeetingRecord remote = record(id, "2024-01-01T10:00:00Z");
        remote.transcript = remoteTranscript;
        remote.audioFileExtension = QStringLiteral("m4a");

        const MeetingRecord result = MeetingLibrary::merged(remote, local);
        QCOMPARE(result.transcript, expected);
        QCOMPARE(result.screenFileExtension, std::optional<QString>("mov"));
        QCOMPARE(result.audioFileExtension, std::optional<QString>("m4a"));
    }

    void localKeepsItsOwnStateEvenWhenAbsent() {
        const QUuid id = QUuid::createUuid();
        MeetingRecord local = record(id, "2024-01-01T10:00:00Z");
        local.localScreenPath = QStringLiteral("/tmp/screen.mp4");
        local.preferences.keepScreenRecording = false;
        local.preferences.sendToWebhook = true;
        local.saveStatus = MeetingSaveStatus::failed;
        local.saveStage = MeetingSaveStage::deliveringWebhook;
        local.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        local.webhookErrorMessage = QStringLiteral("Webhook down");
        local.audioDeletionScheduledAt = at("2024-01-02T10:00:00Z");
        // The cloud record gets values exactly where the local one has none: an audio path, an
        // error message and a screen deletion time. They must not fill the gaps, because an absent
        // local value is itself the state to keep. The cloud's saved and complete must not hide
        // the local failure either.
        MeetingRecord remote = record(id, "2024-01-01T10:00:00Z");
        remote.localAudioPath = QStringLiteral("/remote/never.m4a");
        remote.errorMessage = QStringLiteral("remote error");
        remote.screenDeletionScheduledAt = at("2024-01-03T10:00:00Z");

        const MeetingRecord result = MeetingLibrary::merged(remote, local);
        QCOMPARE(result.localScreenPath, local.localScreenPath);
        QCOMPARE(result.localAudioPath, std::nullopt);
        QCOMPARE(result.preferences.keepScreenRecording, false);
        QCOMPARE(result.preferences.sendToWebhook, true);
        QCOMPARE(result.saveStatus, MeetingSaveStatus::failed);
        QCOMPARE(result.saveStage, MeetingSaveStage::deliveringWebhook);
        QCOMPARE(result.errorMessage, std::nullopt);
        QCOMPARE(result.webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::failed));
        QCOMPARE(result.webhookErrorMessage, local.webhookErrorMessage);
        QCOMPARE(result.screenDeletionScheduledAt, std::nullopt);
        QCOMPARE(result.audioDeletionScheduledAt, local.audioDeletionScheduledAt);
    }

    // Both expected times come from the local record, 10:00 against 10:01 for created and 10:05
    // against 10:03 for updated, so taking the cloud's value for either one fails.
    void createdIsEarlierAndUpdatedIsLater() {
        const QUuid id = QUuid::createUuid();
        MeetingRecord local = record(id, "2024-01-01T09:00:00Z");
        local.createdAt = at("2024-01-01T10:00:00Z");
        local.updatedAt = at("2024-01-01T10:05:00Z");
        MeetingRecord remote = record(id, "2024-01-01T09:00:00Z");
        remote.createdAt = at("2024-01-01T10:01:00Z");
        remote.updatedAt = at("2024-01-01T10:03:00Z");
        const MeetingRecord result = MeetingLibrary::merged(remote, local);
        QCOMPARE(result.createdAt, at("2024-01-01T10:00:00Z"));
        QCOMPARE(result.updatedAt, at("2024-01-01T10:05:00Z"));
    }

    // A meeting known to one side alone is kept, and one known to both appears once, with the
    // cloud's transcript and the local audio path. Neither input is in library order, so the merge
    // has to sort its result.
    void mergeKeepsLocalOnlyAndCloudOnlyNewestFirst() {
        const QUuid localOnly = QUuid::createUuid(), cloudOnly = QUuid::createUuid(),
                    both = QUuid::createUuid();
        MeetingRecord localBoth = record(both, "2024-02-01T10:00:00Z");
        localBoth.localAudioPath = QStringLiteral("/tmp/a.m4a");
        const QList<MeetingRecord> local{record(localOnly, "2024-01-01T10:00:00Z"), localBoth};
        MeetingRecord remoteBoth = record(both, "2024-02-01T10:00:00Z");
        remoteBoth.transcript = QStringLiteral("from the cloud");
        const QList<MeetingRecord> remote{remoteBoth, record(cloudOnly, "2024-03-01T10:00:00Z")};

        const QList<MeetingRecord> result = MeetingLibrary::mergeMeetings(local, remote);
        QCOMPARE(ids(result), (QList<QUuid>{cloudOnly, both, localOnly}));
        QCOMPARE(result.at(1).transcript, std::optional<QString>("from the cloud"));
        QCOMPARE(result.at(1).localAudioPath, std::optional<QString>("/tmp/a.m4a"));
    }

    // Two local and two cloud records share one id and must become a single meeting. Which local
    // copy's screen path survives is not checked.
    void duplicateIdsNeitherFailNorRepeat() {
        const QUuid id = QUuid::createUuid();
        MeetingRecord first = record(id, "2024-01-01T10:00:00Z");
        MeetingRecord second = first;
        second.localScreenPath = QStringLiteral("/tmp/second.mp4");
        MeetingRecord cloudFirst = record(id, "2024-01-01T10:00:00Z");
        cloudFirst.transcript = QStringLiteral("first cloud copy");
        MeetingRecord cloudSecond = record(id, "2024-01-01T10:00:00Z");

        const QList<MeetingRecord> result =
            MeetingLibrary::mergeMeetings({first, second}, {cloudFirst, cloudSecond});
        QCOMPARE(result.size(), 1);
        // The second cloud copy has no transcript and merges into what the first left.
        QCOMPARE(result.first().transcript, std::optional<QString>("first cloud copy"));
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_MeetingLibrary)
#include "tst_MeetingLibrary.moc"
