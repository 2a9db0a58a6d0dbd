#include "ClosedPort.h"
#include "RecordedMp4.h"
#include "S3TestServer.h"

#include "StorageNames.h"
#include "SuiteMain.h"
#include "cloud/ownr2/OwnR2MeetingManifest.h"
#include "model/RawValueEnum.h"
#include "upload/MediaStreamingTailReader.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

#include <csignal>

using namespace murlane;

namespace {

// The same bytes the child streams (see upload_crash_child.cpp).
QByteArray segment(MeetingMediaKind kind, qint64 sequence, qint64 size) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    const int salt = kind == MeetingMediaKind::screen ? 7 : 13;
    for (qint64 i = 0; i < size; ++i)
        bytes[qsizetype(i)] = char((sequence * 31 + i * salt) & 0xff);
    return bytes;
}

// One run of the child program, with its output read line by line.
class Child {
public:
    explicit Child(const QStringList& arguments) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(UPLOAD_CRASH_CHILD), arguments);
    }
    ~Child() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Waits for a line that starts with prefix and passes the check; returns it, or empty on time-out.
    QString waitFor(const QString& prefix, const std::function<bool(const QString&)>& check = {},
                    int timeoutMs = 120000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_lines.append(line);
                if (line.startsWith(prefix) && (!check || check(line)))
                    return line;
            }
            if (m_process.state() == QProcess::NotRunning && !m_process.canReadLine())
                return {};
            m_process.waitForReadyRead(200);
        }
        return {};
    }

    // Takes in the lines printed so far without waiting.
    void readAvailable() {
        while (m_process.canReadLine())
            m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
    }

    void killHard() {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
        // What it printed before it died is still to be read.
        while (m_process.canReadLine())
            m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
    }
    bool finished(int timeoutMs = 60000) {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    }
    const QStringList& lines() const { return m_lines; }

private:
    QProcess m_process;
    QStringList m_lines;
};

} // namespace

class tst_UploadCrashRecovery : public QObject {
    Q_OBJECT

private:
    S3TestServer m_s3;
    std::unique_ptr<QTemporaryDir> m_support;
    // Real fragmented MP4 of both streams, cut into the segments a recorder hands over.
    QTemporaryDir m_segments;
    std::map<MeetingMediaKind, QByteArray> m_recorded;
    // Where each segment of a recording ends, in bytes from its start.
    std::map<MeetingMediaKind, QList<qsizetype>> m_segmentEnds;

    // The end of the last whole segment within the first `bytes` of a recording.
    qint64 wholeSegmentsIn(MeetingMediaKind kind, qint64 bytes) const {
        qint64 whole = 0;
        for (const qsizetype end : m_segmentEnds.at(kind)) {
            if (end <= bytes)
                whole = end;
        }
        return whole;
    }

    // The structure of fragmented MP4 read box by box, apart from the
    // program's own reader: the top-level boxes fill the file exactly, each
    // movie fragment is followed by its media data, and the file ends with one
    // (or with the fragment index of a finished file).
    static bool wholeFragments(const QByteArray& bytes, QString* problem) {
        QList<QByteArray> types;
        qsizetype offset = 0;
        while (offset < bytes.size()) {
            if (offset + 8 > bytes.size()) {
                *problem = QStringLiteral("a box header is cut at %1").arg(offset);
                return false;
            }
            const quint32 size = qFromBigEndian<quint32>(bytes.constData() + offset);
            if (size < 8 || size > bytes.size() - offset) {
                *problem = QStringLiteral("%1 overruns the file at %2")
                               .arg(QString::fromLatin1(bytes.mid(offset + 4, 4)))
                               .arg(offset);
                return false;
            }
            types.append(bytes.mid(offset + 4, 4));
            offset += size;
        }
        for (qsizetype i = 0; i < types.size(); ++i) {
            if (types.at(i) == "moof" && (i + 1 == types.size() || types.at(i + 1) != "mdat")) {
                *problem = QStringLiteral("a movie fragment without its media data");
                return false;
            }
        }
        // A finished recording may end with its fragment index after the last media data.
        if (!types.contains("mdat") || (types.last() != "mdat" && types.last() != "mfra")) {
            *problem = QStringLiteral("the file does not end with media data");
            return false;
        }
        return true;
    }

    // What FFmpeg says when it reads the whole file: nothing, for a file
    // whose fragments are all whole.
    static QString ffmpegComplaints(const QByteArray& bytes) {
        QTemporaryFile file;
        if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
            return QStringLiteral("no temporary file");
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file.fileName(),
                      QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        if (!ffmpeg.waitForFinished(120000))
            return QStringLiteral("ffmpeg did not end");
        return QString::fromUtf8(ffmpeg.readAllStandardError()).trimmed();
    }

    // The length FFmpeg's prober gives the file, in seconds.
    static double probedSeconds(const QByteArray& bytes) { return RecordedMp4::probedSeconds(bytes); }

    static QString objectKey(const QUuid& meetingID, MeetingMediaKind kind) {
        return QStringLiteral("meetings/%1/%2")
            .arg(lowerID(meetingID), kind == MeetingMediaKind::screen ? QStringLiteral("recording.mp4")
                                                                      : QStringLiteral("audio.m4a"));
    }

    // The session writes a part's receipt while the next part is on the wire:
    // waits until every part the child reported as acknowledged is journalled.
    bool waitForReceipts(Child& child) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 120000) {
            child.readAvailable();
            const qsizetype acknowledged =
                std::count_if(child.lines().cbegin(), child.lines().cend(),
                              [](const QString& line) { return line.startsWith(QStringLiteral("ACK ")); });
            qsizetype journalled = 0;
            for (const ActiveMediaUploadJournalEntry& row : rows())
                journalled += row.uploadedParts.size();
            if (journalled == acknowledged)
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    bool waitForStalledPart() {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 120000) {
            for (const QJsonValue& request : m_s3.requests(QStringLiteral("part"))) {
                if (request.toObject().value(QStringLiteral("stalled")).toBool())
                    return true;
            }
            QTest::qWait(50);
        }
        return false;
    }

    // Whether FFmpeg reads the stored object and decodes frames of every stream it should hold.
    bool decodes(const QByteArray& bytes, MeetingMediaKind kind) {
        QTemporaryFile file;
        if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
            return false;
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-i"), file.fileName(),
                      QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-f"),
                      QStringLiteral("framecrc"), QStringLiteral("-")});
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
            ffmpeg.exitCode() != 0)
            return false;
        QSet<QString> streams;
        for (const QByteArray& line : ffmpeg.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty() && !line.startsWith('#'))
                streams.insert(QString::fromUtf8(line.split(',').first()).trimmed());
        }
        return streams.size() == (kind == MeetingMediaKind::screen ? 2 : 1);
    }

    // Encodes a short call with FFmpeg and writes it out segment by segment,
    // for the child to stream.
    bool makeSegments(MeetingMediaKind kind) {
        const RecordedMp4 recorded =
            RecordedMp4::encode(kind, m_segments.filePath(rawValue(kind) + QStringLiteral(".mp4")), 16);
        if (!recorded.isValid())
            return false;
        m_segmentEnds[kind] = recorded.ends;
        for (qsizetype i = 0; i < recorded.ends.size(); ++i) {
            QFile segment(m_segments.filePath(
                QStringLiteral("%1-%2.m4s").arg(rawValue(kind)).arg(i, 4, 10, QLatin1Char('0'))));
            if (!segment.open(QIODevice::WriteOnly) || segment.write(recorded.segment(i)) < 0)
                return false;
        }
        m_recorded[kind] = recorded.bytes;
        return true;
    }

    QStringList arguments(const QString& mode, const QUuid& meetingID, const QStringList& extra = {},
                          int port = 0) const {
        return QStringList{mode, QString::number(port ? port : m_s3.port()), m_support->path(),
                           meetingID.toString(QUuid::WithoutBraces)} +
               extra;
    }
    // Where the copy on disk of a stream ends, after the kill: what a crash
    // could not take. Nothing when no copy is left.
    std::optional<MediaStreamingTailReader::Stored> copyOf(const QUuid& meetingID,
                                                           MeetingMediaKind kind) const {
        return MediaStreamingTailReader::stored(m_support->filePath(QStringLiteral("active-media-tails")),
                                                meetingID, kind);
    }
    QString journalPath() const { return m_support->filePath(QStringLiteral("active-media-uploads.json")); }
    QList<ActiveMediaUploadJournalEntry> rows() const {
        MediaStreamingUploadJournal reader(journalPath(), QUuid::createUuid());
        return reader.load();
    }
    void recoverInNewProcess(const QUuid& meetingID, const QString& expected = QStringLiteral("RECOVERED"),
                             QStringList* lines = nullptr, const QStringList& extra = {}) {
        Child recovery(arguments(QStringLiteral("recover"), meetingID, extra));
        QCOMPARE(recovery.waitFor(QStringLiteral("RECOVERED"), {}, 120000).isEmpty()
                     ? QStringLiteral("LOCKED OUT")
                     : QStringLiteral("RECOVERED"),
                 expected);
        QVERIFY(recovery.finished());
        if (lines)
            *lines = recovery.lines();
    }

    // The bytes each stream had acknowledged when the child died.
    static std::map<MeetingMediaKind, qint64> acknowledgedBytes(const Child& child) {
        std::map<MeetingMediaKind, qint64> acknowledged{{MeetingMediaKind::screen, 0},
                                                        {MeetingMediaKind::audio, 0}};
        for (const QString& line : child.lines()) {
            if (!line.startsWith(QStringLiteral("ACK ")))
                continue;
            const QStringList fields = line.split(QLatin1Char(' '));
            const MeetingMediaKind kind =
                fields.at(1) == QLatin1String("screen") ? MeetingMediaKind::screen : MeetingMediaKind::audio;
            acknowledged[kind] += fields.at(3).toLongLong();
        }
        return acknowledged;
    }

    // After a salvage: nothing is left open, in the bucket or beside the
    // journal; each stream's object holds the recording's first
    // `kept` bytes (none when that is 0), ends with a whole fragment and
    // plays without a complaint; the recovery names how long the kept media
    // last, and the meeting is published with the real byte counts. The
    // seconds each object lasts come back in `seconds`.
    void verifySalvage(const QUuid& meetingID, const std::map<MeetingMediaKind, qint64>& kept,
                       const QStringList& recovery, std::map<MeetingMediaKind, double>* seconds = nullptr) {
        QCOMPARE(m_s3.openUploads(), QJsonObject());
        QCOMPARE(QDir(m_support->path())
                     .entryList({QStringLiteral("active-media-*")},
                                QDir::AllEntries | QDir::Hidden | QDir::System),
                 QStringList());
        bool anyStored = false;
        double longest = 0;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            const QString key = objectKey(meetingID, kind);
            if (kept.at(kind) == 0) {
                QVERIFY2(!m_s3.objects().contains(key), qPrintable(key));
                continue;
            }
            anyStored = true;
            bool ok = false;
            const QByteArray stored = m_s3.readWithRclone(key, &ok);
            QVERIFY(ok);
            QCOMPARE(stored.size(), kept.at(kind));
            QVERIFY(stored == m_recorded[kind].left(kept.at(kind)));
            QString problem;
            QVERIFY2(wholeFragments(stored, &problem), qPrintable(key + QStringLiteral(": ") + problem));
            const QString complaints = ffmpegComplaints(stored);
            QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
            QVERIFY2(decodes(stored, kind), qPrintable(key));
            const double lasts = probedSeconds(stored);
            if (seconds)
                (*seconds)[kind] = lasts;
            longest = std::max(longest, lasts);
        }
        if (anyStored) {
            const auto salvaged = std::find_if(recovery.cbegin(), recovery.cend(), [](const QString& line) {
                return line.startsWith(QStringLiteral("SALVAGED "));
            });
            QVERIFY2(salvaged != recovery.cend(), qPrintable(recovery.join(QLatin1Char('\n'))));
            const double named = salvaged->section(QLatin1Char(' '), 3, 3).toDouble();
            QVERIFY2(qAbs(named - longest) < 0.1,
                     qPrintable(*salvaged + QStringLiteral(" vs %1").arg(longest)));
        }
        const QString manifestKey = OwnR2MeetingManifest::objectKey(meetingID);
        QCOMPARE(m_s3.objects().contains(manifestKey), anyStored);
        if (anyStored) {
            bool ok = false;
            const OwnR2MeetingManifest manifest =
                OwnR2MeetingManifest::fromDocument(m_s3.readWithRclone(manifestKey, &ok));
            QVERIFY(ok);
            for (const OwnR2MediaObject& media : manifest.media) {
                const MeetingMediaKind kind = media.kind == QLatin1String("screen") ? MeetingMediaKind::screen
                                                                                    : MeetingMediaKind::audio;
                QCOMPARE(media.byteCount, std::optional<qint64>(kept.at(kind)));
            }
            QVERIFY(!manifest.isComplete);
        }
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText()));
        QVERIFY(m_segments.isValid());
        QVERIFY(makeSegments(MeetingMediaKind::screen));
        QVERIFY(makeSegments(MeetingMediaKind::audio));
    }

    void init() {
        m_s3.reset();
        m_s3.configure(1);
        m_support = std::make_unique<QTemporaryDir>();
        QVERIFY(m_support->isValid());
    }

    void killedAtAnyPoint_data() {
        QTest::addColumn<QString>("pauseAt");
        QTest::addColumn<int>("stalledScreenPart");
        QTest::addColumn<bool>("finish");
        QTest::addColumn<bool>("leftTemporaryFile");
        QTest::addColumn<bool>("reachable");
        // Before the first part goes out: the uploads are open, nothing is
        // in the cloud; the copy on disk is all there is.
        QTest::newRow("before any part") << QStringLiteral("part:1") << 0 << false << false << true;
        // The backend opened the audio upload; its id never reached the journal.
        QTest::newRow("between a begin and its row")
            << QStringLiteral("begin:2") << 0 << false << false << true;
        // Half of the third screen part is on the wire; the server stores nothing of it.
        QTest::newRow("in the middle of a part") << QStringLiteral("none") << 3 << false << true << true;
        QTest::newRow("between two part completions")
            << QStringLiteral("part:5") << 0 << false << false << true;
        // The stop is sending a last part, or completing an upload.
        QTest::newRow("during the stop") << QStringLiteral("stop") << 0 << true << false << true;
        // Both uploads are complete; their manifest is not written yet.
        QTest::newRow("during the manifest") << QStringLiteral("manifest") << 0 << true << true << true;
        // No cloud from the start to the stop: the call was kept on disk whole.
        QTest::newRow("without any cloud") << QStringLiteral("none") << 0 << true << false << false;
    }

    // Whatever moment a recording is killed at, the next launch keeps all
    // that was on disk: the acknowledged parts and the copy after them, up
    // to the last whole segment written, as an object that ends with that
    // segment and plays without a complaint; it says how long the kept media
    // last, and leaves nothing open behind.
    void killedAtAnyPoint() {
        QFETCH(QString, pauseAt);
        QFETCH(int, stalledScreenPart);
        QFETCH(bool, finish);
        QFETCH(bool, leftTemporaryFile);
        QFETCH(bool, reachable);
        const QUuid meetingID = QUuid::createUuid();
        const qint64 partSize = 262144;
        if (stalledScreenPart > 0)
            m_s3.stallPart(objectKey(meetingID, MeetingMediaKind::screen), stalledScreenPart);

        Child recorder(arguments(QStringLiteral("stream"), meetingID,
                                 {m_segments.path(), QString::number(partSize), pauseAt,
                                  finish ? QStringLiteral("finish") : QStringLiteral("keep")},
                                 reachable ? 0 : closedLoopbackPort()));
        if (stalledScreenPart > 0) {
            QVERIFY2(waitForStalledPart(), qPrintable(recorder.lines().join(QLatin1Char('\n'))));
            QVERIFY(waitForReceipts(recorder));
        } else if (!reachable) {
            QVERIFY2(!recorder.waitFor(QStringLiteral("FINISH FAILED")).isEmpty(),
                     qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        } else {
            QVERIFY2(!recorder.waitFor(QStringLiteral("PAUSED")).isEmpty(),
                     qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        }
        recorder.killHard();
        QVERIFY(!m_s3.openUploads().isEmpty() || finish);
        if (leftTemporaryFile) {
            // A write of the journal that the kill cut short.
            QFile stale(journalPath() + QStringLiteral(".q7Zk2P"));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("{\"uploads\": [");
        }

        // The bytes each stream had acknowledged when it died.
        std::map<MeetingMediaKind, qint64> acknowledged = acknowledgedBytes(recorder);
        if (pauseAt == QLatin1String("part:5"))
            QCOMPARE(acknowledged[MeetingMediaKind::screen] + acknowledged[MeetingMediaKind::audio],
                     4 * partSize);
        if (stalledScreenPart > 0)
            QCOMPARE(acknowledged[MeetingMediaKind::screen], (stalledScreenPart - 1) * partSize);
        // Killed before any part was acknowledged: the cloud holds nothing of it.
        if (pauseAt == QLatin1String("part:1") || !reachable)
            QCOMPARE(acknowledged[MeetingMediaKind::screen] + acknowledged[MeetingMediaKind::audio], 0);
        // What the disk held at the kill: each copy goes on where its
        // acknowledged parts end, up to a whole segment.
        std::map<MeetingMediaKind, std::optional<MediaStreamingTailReader::Stored>> copies;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            copies[kind] = copyOf(meetingID, kind);
            if (!copies[kind] || !copies[kind]->holdsMedia())
                continue;
            QVERIFY2(copies[kind]->end >= acknowledged[kind],
                     qPrintable(QStringLiteral("%1: copy to %2, acknowledged %3")
                                    .arg(rawValue(kind))
                                    .arg(copies[kind]->end)
                                    .arg(acknowledged[kind])));
            QVERIFY(m_segmentEnds[kind].contains(qsizetype(copies[kind]->end)));
        }
        if (pauseAt == QLatin1String("part:1") || !reachable)
            QVERIFY(copies[MeetingMediaKind::screen] && copies[MeetingMediaKind::screen]->holdsMedia());
        if (!reachable) {
            for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio})
                QCOMPARE(copies[kind]->end, m_recorded[kind].size());
        }

        QStringList recovery;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &recovery);

        std::map<MeetingMediaKind, qint64> kept;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio})
            kept[kind] = copies[kind] && copies[kind]->holdsMedia()
                             ? copies[kind]->end
                             : wholeSegmentsIn(kind, acknowledged[kind]);
        verifySalvage(meetingID, kept, recovery);
    }

    void killedWithoutRoomForTheCopy_data() {
        QTest::addColumn<int>("acknowledgedParts");
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<bool>("fullAtRelaunch");
        QTest::addColumn<QString>("folder");
        for (const int parts : {3, 10, 30}) {
            QTest::addRow("disk full, %d parts, still full at relaunch", parts)
                << parts << true << true << QStringLiteral("own");
            QTest::addRow("disk full, %d parts, space back at relaunch", parts)
                << parts << true << false << QStringLiteral("own");
        }
        QTest::newRow("copy folder replaced by a link") << 10 << false << false << QStringLiteral("link");
        QTest::newRow("copy folder of mode 0755") << 10 << false << false << QStringLiteral("0755");
    }

    // A disk that fills up while the cloud takes the parts, or a copy folder
    // that is a link, costs no acknowledged part: every receipt reaches the
    // journal, a relaunch takes its lock and salvages even on a disk that is
    // still full, and the objects end with the last whole fragment the
    // acknowledged parts hold (or the copy, where it goes further).
    void killedWithoutRoomForTheCopy() {
        QFETCH(int, acknowledgedParts);
        QFETCH(bool, diskFull);
        QFETCH(bool, fullAtRelaunch);
        QFETCH(QString, folder);
        const QUuid meetingID = QUuid::createUuid();
        const qint64 partSize = 131072;
        // The space set aside for the journal, then room for hardly more
        // than the streams' first segments: the copy stops at once.
        const QString disk = QStringLiteral("disk:%1").arg(1024 * 1024 + 3 * partSize + 65536);
        const QString tails = m_support->filePath(QStringLiteral("active-media-tails"));
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        if (folder == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere.path(), tails));
        } else if (folder == QLatin1String("0755")) {
            QVERIFY(QDir().mkpath(tails));
            QVERIFY(QFile::setPermissions(tails, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                     QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                     QFileDevice::ExeOther));
        }
        QStringList options{m_segments.path(), QString::number(partSize),
                            QStringLiteral("part:%1").arg(acknowledgedParts + 1), QStringLiteral("keep")};
        if (diskFull)
            options.append(disk);
        Child recorder(arguments(QStringLiteral("stream"), meetingID, options));
        QVERIFY2(!recorder.waitFor(QStringLiteral("PAUSED")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        recorder.killHard();

        // Every acknowledged part has its receipt in the journal.
        const std::map<MeetingMediaKind, qint64> acknowledged = acknowledgedBytes(recorder);
        qsizetype journalled = 0;
        for (const ActiveMediaUploadJournalEntry& row : rows())
            journalled += row.salvageableParts().size();
        QCOMPARE(journalled, qsizetype(acknowledgedParts));
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList());
        if (folder == QLatin1String("0755"))
            QCOMPARE(QFileInfo(tails).permissions() & 0x0077, QFileDevice::Permissions());

        std::map<MeetingMediaKind, qint64> kept;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            const std::optional<MediaStreamingTailReader::Stored> copy = copyOf(meetingID, kind);
            const qint64 copied = copy && copy->holdsMedia() ? copy->end : 0;
            kept[kind] = std::max(copied, wholeSegmentsIn(kind, acknowledged.at(kind)));
        }
        if (diskFull) {
            // The panel told of the full disk, and of what a crash would lose.
            const auto told =
                std::find_if(recorder.lines().crbegin(), recorder.lines().crend(), [](const QString& line) {
                    return line.startsWith(QStringLiteral("NOTICE Disk full"));
                });
            QVERIFY2(told != recorder.lines().crend(), qPrintable(recorder.lines().join(QLatin1Char('\n'))));
            qInfo().noquote() << *told;
            // The copy stopped long before the parts did.
            QVERIFY(
                copyOf(meetingID, MeetingMediaKind::screen).value_or(MediaStreamingTailReader::Stored{}).end <
                acknowledged.at(MeetingMediaKind::screen));
        }

        QStringList recovery;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &recovery,
                            fullAtRelaunch ? QStringList{disk} : QStringList{});
        if (folder == QLatin1String("link")) {
            // The salvage neither follows the link nor takes it away.
            QVERIFY(QFileInfo(tails).isSymLink());
            QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                     QStringList());
            QVERIFY(QFile::remove(tails));
        }
        std::map<MeetingMediaKind, double> seconds;
        verifySalvage(meetingID, kept, recovery, &seconds);
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            const double recorded = probedSeconds(m_recorded[kind]);
            qInfo().noquote()
                << QStringLiteral("%1: acknowledged %2 bytes, object %3 bytes; kept %4 s of %5 s "
                                  "recorded, %6 s lost past the last whole fragment acknowledged or on disk")
                       .arg(rawValue(kind))
                       .arg(acknowledged.at(kind))
                       .arg(kept.at(kind))
                       .arg(seconds[kind], 0, 'f', 2)
                       .arg(recorded, 0, 'f', 2)
                       .arg(recorded - seconds[kind], 0, 'f', 2);
        }
    }

    void aDamagedCopyCostsOnlyWhatFollowsTheDamage_data() {
        QTest::addColumn<QString>("damage");
        // A file of the copy after the first one still to send: cut in the
        // middle, gone, overwritten with zeros, or a link in its place.
        QTest::newRow("copy file truncated") << QStringLiteral("truncated");
        QTest::newRow("copy file deleted") << QStringLiteral("deleted");
        QTest::newRow("copy file zero-filled") << QStringLiteral("zeroed");
        QTest::newRow("copy file replaced by a link") << QStringLiteral("link");
        // The index lost: the copy's own fragments say where segments end.
        QTest::newRow("index zero-filled") << QStringLiteral("index zeroed");
        QTest::newRow("index deleted") << QStringLiteral("index deleted");
        // The receipts never reached the journal: the bucket lists the parts.
        QTest::newRow("journal without receipts") << QStringLiteral("no receipts");
    }

    // Whatever happened to the copy on disk after a crash, the next launch
    // completes both streams and publishes the meeting: every acknowledged
    // byte is kept, the copy is kept up to its last whole segment before the
    // damage and checks out, each object ends on a whole fragment, and the
    // meeting says what the damage cost.
    void aDamagedCopyCostsOnlyWhatFollowsTheDamage() {
        QFETCH(QString, damage);
        const QUuid meetingID = QUuid::createUuid();
        const qint64 partSize = 262144;
        Child recorder(arguments(QStringLiteral("stream"), meetingID,
                                 {m_segments.path(), QString::number(partSize), QStringLiteral("part:7"),
                                  QStringLiteral("keep")}));
        QVERIFY2(!recorder.waitFor(QStringLiteral("PAUSED")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        // The whole call is on disk: the copy holds all that the cloud does not.
        QVERIFY2(!recorder.waitFor(QStringLiteral("APPENDED")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        recorder.killHard();
        std::map<MeetingMediaKind, qint64> acknowledged = acknowledgedBytes(recorder);
        const MeetingMediaKind damaged = MeetingMediaKind::screen;
        QVERIFY(acknowledged[damaged] >= 2 * partSize);
        std::map<MeetingMediaKind, qint64> onDisk;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            const auto copy = copyOf(meetingID, kind);
            QVERIFY(copy && copy->holdsMedia());
            onDisk[kind] = copy->end;
        }
        const QDir tails(m_support->filePath(QStringLiteral("active-media-tails")));
        const QString prefix = lowerID(meetingID) + QStringLiteral("-screen");
        // The second part file after the acknowledged parts: the first one
        // checks out and is sent, this one is damaged.
        const int target = int(acknowledged[damaged] / partSize) + 2;
        const QString targetPath = tails.filePath(prefix + QStringLiteral("-%1.part").arg(target));
        const QString indexPath = tails.filePath(prefix + QStringLiteral(".ends"));
        QVERIFY2(QFile::exists(targetPath), qPrintable(tails.entryList().join(QLatin1Char(' '))));
        QVERIFY(onDisk[damaged] > qint64(target) * partSize);
        // Where the bytes of the stream stop being what was recorded.
        qint64 damagedFrom = onDisk[damaged];
        auto overwrite = [](const QString& path, const QByteArray& bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
        };
        const qint64 targetSize = QFileInfo(targetPath).size();
        if (damage == QLatin1String("truncated")) {
            QVERIFY(QFile::resize(targetPath, targetSize / 2));
            damagedFrom = qint64(target - 1) * partSize + targetSize / 2;
        } else if (damage == QLatin1String("deleted")) {
            QVERIFY(QFile::remove(targetPath));
            damagedFrom = qint64(target - 1) * partSize;
        } else if (damage == QLatin1String("zeroed")) {
            QVERIFY(overwrite(targetPath, QByteArray(qsizetype(targetSize), '\0')));
            damagedFrom = qint64(target - 1) * partSize;
        } else if (damage == QLatin1String("link")) {
            // The link leads to the very bytes it replaced: a link is refused all the same.
            const QString elsewhere = m_support->filePath(QStringLiteral("elsewhere.part"));
            QVERIFY(QFile::rename(targetPath, elsewhere));
            QVERIFY(QFile::link(elsewhere, targetPath));
            damagedFrom = qint64(target - 1) * partSize;
        } else if (damage == QLatin1String("index zeroed")) {
            QVERIFY(overwrite(indexPath, QByteArray(qsizetype(QFileInfo(indexPath).size()), '\0')));
        } else if (damage == QLatin1String("index deleted")) {
            QVERIFY(QFile::remove(indexPath));
        } else if (damage == QLatin1String("no receipts")) {
            MediaStreamingUploadJournal journal(journalPath(), QUuid::createUuid());
            QList<ActiveMediaUploadJournalEntry> entries = journal.load();
            for (ActiveMediaUploadJournalEntry& row : entries)
                row.uploadedParts.clear();
            journal.persist(entries);
        }

        QStringList recovery;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &recovery);
        std::map<MeetingMediaKind, qint64> kept{{damaged, wholeSegmentsIn(damaged, damagedFrom)},
                                                {MeetingMediaKind::audio, onDisk[MeetingMediaKind::audio]}};
        // Every acknowledged byte is in the objects.
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio})
            QVERIFY2(kept[kind] >= acknowledged[kind],
                     qPrintable(QStringLiteral("%1 of %2").arg(kept[kind]).arg(acknowledged[kind])));
        std::map<MeetingMediaKind, double> seconds;
        verifySalvage(meetingID, kept, recovery, &seconds);
        if (QTest::currentTestFailed())
            return;
        const auto salvaged = std::find_if(recovery.cbegin(), recovery.cend(), [](const QString& line) {
            return line.startsWith(QStringLiteral("SALVAGED "));
        });
        // It says what the damage cost, and only when it cost something.
        QVERIFY2(salvaged != recovery.cend(), qPrintable(recovery.join(QLatin1Char('\n'))));
        const QString dropped = salvaged->section(QLatin1Char(' '), 4);
        const double droppedSeconds =
            (probedSeconds(m_recorded[damaged].left(onDisk[damaged])) - seconds[damaged]);
        if (kept[damaged] < onDisk[damaged]) {
            QVERIFY2(dropped.contains(QStringLiteral("of the screen recording could not be kept")),
                     qPrintable(*salvaged));
            const double named =
                dropped.section(QStringLiteral("the last "), 1).section(QLatin1Char(' '), 0, 0).toDouble();
            QVERIFY2(qAbs(named - droppedSeconds) < 0.1,
                     qPrintable(*salvaged + QStringLiteral(" vs %1").arg(droppedSeconds)));
        } else {
            QVERIFY2(dropped.isEmpty(), qPrintable(*salvaged));
        }
        // What each stream kept and lost, printed for the record.
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            qInfo().noquote() << QStringLiteral("FIGURES %1 %2: kept %3 s, lost %4 s; object %5 bytes, "
                                                "acknowledged %6, on disk to %7")
                                     .arg(damage, rawValue(kind))
                                     .arg(seconds[kind], 0, 'f', 2)
                                     .arg(probedSeconds(m_recorded[kind].left(onDisk[kind])) - seconds[kind],
                                          0, 'f', 2)
                                     .arg(kept[kind])
                                     .arg(acknowledged[kind])
                                     .arg(onDisk[kind]);
        }
    }

    // The row is written before the backend is asked to begin: an upload that
    // is open is always named by the journal, if only by its meeting and kind.
    void anUploadIsNeverOpenWithoutARow() {
        const QUuid meetingID = QUuid::createUuid();
        Child recorder(arguments(QStringLiteral("stream"), meetingID,
                                 {m_segments.path(), QStringLiteral("262144"), QStringLiteral("begin:1")}));
        QVERIFY(!recorder.waitFor(QStringLiteral("PAUSED")).isEmpty());
        // The backend holds the upload; the journal names its meeting and kind.
        QCOMPARE(m_s3.openUploads().size(), 1);
        const QList<ActiveMediaUploadJournalEntry> intent = rows();
        QCOMPARE(intent.size(), 1);
        QVERIFY(intent.first().isIntent());
        QCOMPARE(intent.first().objectKey, objectKey(meetingID, MeetingMediaKind::screen));
        recorder.killHard();
    }

    void killedBetweenCompletionAndManifest() {
        const QUuid meetingID = QUuid::createUuid();
        const qint64 segments = 12;
        const qint64 size = 300000;
        // The manifest cannot be read: the recording is stored, its manifest is not.
        m_s3.addFault(QStringLiteral("get"),
                      QJsonObject{{QStringLiteral("status"), 403},
                                  {QStringLiteral("code"), QStringLiteral("AccessDenied")}},
                      OwnR2MeetingManifest::objectKey(meetingID));
        Child recorder(
            arguments(QStringLiteral("stream"), meetingID,
                      {QStringLiteral("synthetic:%1:%2").arg(segments).arg(size), QStringLiteral("1048576"),
                       QStringLiteral("none"), QStringLiteral("finish")}));
        QVERIFY2(!recorder.waitFor(QStringLiteral("FINISH")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        QVERIFY2(recorder.lines().last().startsWith(QStringLiteral("FINISH FAILED")),
                 qPrintable(recorder.lines().last()));

        const QList<ActiveMediaUploadJournalEntry> completed = rows();
        QCOMPARE(completed.size(), 2);
        for (const auto& row : completed) {
            QVERIFY(row.isCompleted());
            QCOMPARE(*row.completedByteCount, segments * size);
        }
        const QByteArray journalBefore = [&] {
            QFile file(journalPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        // A second copy started while the recorder still runs settles nothing.
        recoverInNewProcess(meetingID, QStringLiteral("LOCKED OUT"));
        QFile file(journalPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), journalBefore);
        file.close();

        recorder.killHard();
        recoverInNewProcess(meetingID);

        QVERIFY(!QFile::exists(journalPath()));
        const QString manifestKey = OwnR2MeetingManifest::objectKey(meetingID);
        bool ok = false;
        const OwnR2MeetingManifest manifest =
            OwnR2MeetingManifest::fromDocument(m_s3.readWithRclone(manifestKey, &ok));
        QVERIFY(ok);
        QCOMPARE(manifest.media.size(), 2);
        QCOMPARE(manifest.media.at(0).kind, QStringLiteral("audio"));
        QCOMPARE(manifest.media.at(1).kind, QStringLiteral("screen"));
        QCOMPARE(manifest.media.at(0).byteCount, std::optional<qint64>(segments * size));
        QCOMPARE(manifest.payload.callTitle, std::optional<QString>(QStringLiteral("Killed on purpose")));
        // Every byte the journal counted is in the stored objects, in order.
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            QByteArray expected;
            for (qint64 sequence = 0; sequence < segments; ++sequence)
                expected += segment(kind, sequence, size);
            const QString key = QStringLiteral("meetings/%1/%2")
                                    .arg(lowerID(meetingID), kind == MeetingMediaKind::screen
                                                                 ? QStringLiteral("recording.mp4")
                                                                 : QStringLiteral("audio.m4a"));
            QCOMPARE(m_s3.readWithRclone(key, &ok), expected);
            QVERIFY(ok);
        }
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_UploadCrashRecovery)
#include "tst_UploadCrashRecovery.moc"
