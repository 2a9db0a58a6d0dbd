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
#include <QRegularExpression>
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

    // Waits for a line that starts with prefix and passes the check; returns
    // it, or empty once the child ended or said nothing for quietMs. Any line
    // shows it still at work (a loaded disk can take minutes over the
    // copy's flushes), so only silence counts.
    QString waitFor(const QString& prefix, const std::function<bool(const QString&)>& check = {},
                    int quietMs = 120000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < quietMs) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_lines.append(line);
                timer.restart();
                if (line.startsWith(prefix) && (!check || check(line)))
                    return line;
            }
            if (m_process.state() == QProcess::NotRunning && !m_process.canReadLine())
                return {};
            m_process.waitForReadyRead(200);
        }
        return {};
    }

    // Whether a line that starts with prefix came, now or before.
    bool saw(const QString& prefix) {
        const auto starts = [&](const QString& line) {
            return line.startsWith(prefix);
        };
        return std::any_of(m_lines.cbegin(), m_lines.cend(), starts) || !waitFor(prefix).isEmpty();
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
    // The receipts on disk that a salvage can complete from.
    qsizetype journalledReceipts() const {
        qsizetype receipts = 0;
        for (const ActiveMediaUploadJournalEntry& row : rows())
            receipts += row.salvageableParts().size();
        return receipts;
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

    // Waits until every part the streams filled is acknowledged with its
    // receipt journalled, and the panel's notice was told once more after
    // that: from then on nothing changes what a crash would cost.
    static bool waitForSettledNotice(Child& child, qsizetype parts) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 120000) {
            child.readAvailable();
            const QStringList& lines = child.lines();
            for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
                // The progress counts a part once its receipt is on disk.
                if (lines.at(i).startsWith(QStringLiteral("PROGRESS ")) &&
                    lines.at(i).section(QLatin1Char(' '), 1, 1).toLongLong() == parts &&
                    lines.at(i + 1).startsWith(QStringLiteral("NOTICE ")))
                    return true;
            }
            QTest::qWait(20);
        }
        return false;
    }

    // The seconds the notice says a crash would lose: its last N seconds,
    // its last second, or only what is on its way to the cloud.
    static std::optional<int> noticedLoss(const QString& notice) {
        static const QRegularExpression seconds(QStringLiteral("would lose its last (\\d+) seconds"));
        if (const QRegularExpressionMatch match = seconds.match(notice); match.hasMatch())
            return match.captured(1).toInt();
        if (notice.contains(QStringLiteral("would lose its last second")))
            return 1;
        if (notice.contains(QStringLiteral("would lose only what is still on its way")))
            return 0;
        return std::nullopt;
    }

    // The last full-disk notice before the kill against what the crash cost
    // each stream (`lost`: seconds recorded less seconds kept). The panel
    // rounds the stream that would lose most up to whole seconds, so no
    // stream lost more than the figure and the worst lost more than the
    // figure less one second, each give or take what the prober and the
    // program's own reading take as a stream's end.
    static void verifyNoticedLoss(const Child& recorder, const std::map<MeetingMediaKind, double>& lost) {
        constexpr double tolerance = 0.25;
        const auto told =
            std::find_if(recorder.lines().crbegin(), recorder.lines().crend(), [](const QString& line) {
                return line.startsWith(QStringLiteral("NOTICE Disk full"));
            });
        QVERIFY2(told != recorder.lines().crend(), qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        const std::optional<int> figure = noticedLoss(*told);
        QVERIFY2(figure, qPrintable(*told));
        double worst = 0;
        for (const auto& [kind, seconds] : lost) {
            qInfo().noquote() << QStringLiteral("NOTICE FIGURE %1 s; %2 lost %3 s")
                                     .arg(*figure)
                                     .arg(rawValue(kind))
                                     .arg(seconds, 0, 'f', 2);
            QVERIFY2(seconds <= *figure + tolerance,
                     qPrintable(QStringLiteral("%1 lost %2 s: ").arg(rawValue(kind)).arg(seconds) + *told));
            worst = std::max(worst, seconds);
        }
        QVERIFY2(worst > *figure - 1 - tolerance,
                 qPrintable(QStringLiteral("at most %1 s lost: ").arg(worst) + *told));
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

    // A disk without room for the copy from the start, or a copy folder that
    // is a link, costs no acknowledged part: every receipt reaches the
    // journal, a relaunch takes its lock and salvages even on a disk that is
    // still full, and the objects end with the last whole fragment the
    // acknowledged parts hold (or the copy, where it goes further). On the
    // full disk the panel said what a crash would then lose.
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
        if (diskFull) {
            // The whole call taken in, and the panel told after the last receipt.
            QVERIFY2(recorder.saw(QStringLiteral("TAKEN")),
                     qPrintable(recorder.lines().join(QLatin1Char('\n'))));
            QVERIFY2(waitForSettledNotice(recorder, acknowledgedParts),
                     qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        }
        recorder.killHard();

        // Every acknowledged part has its receipt in the journal.
        const std::map<MeetingMediaKind, qint64> acknowledged = acknowledgedBytes(recorder);
        QCOMPARE(journalledReceipts(), qsizetype(acknowledgedParts));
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
        // The copy stopped long before the parts did.
        if (diskFull)
            QVERIFY(
                copyOf(meetingID, MeetingMediaKind::screen).value_or(MediaStreamingTailReader::Stored{}).end <
                acknowledged.at(MeetingMediaKind::screen));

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
        std::map<MeetingMediaKind, double> lost;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            const double recorded = probedSeconds(m_recorded[kind]);
            lost[kind] = recorded - seconds[kind];
            qInfo().noquote()
                << QStringLiteral("%1: acknowledged %2 bytes, object %3 bytes; kept %4 s of %5 s "
                                  "recorded, %6 s lost past the last whole fragment acknowledged or on disk")
                       .arg(rawValue(kind))
                       .arg(acknowledged.at(kind))
                       .arg(kept.at(kind))
                       .arg(seconds[kind], 0, 'f', 2)
                       .arg(recorded, 0, 'f', 2)
                       .arg(lost[kind], 0, 'f', 2);
        }
        if (diskFull)
            verifyNoticedLoss(recorder, lost);
    }

    void aFullDiskCostsACrashWhatRoomWould_data() {
        QTest::addColumn<QString>("pauseAt");
        // The copies' first parts and spares take the room there was: the
        // disk is full from the first part's end on, and the cloud takes
        // every part as it comes.
        QTest::newRow("disk full early in the call") << QStringLiteral("none");
        // The screen's second part is held back before the cloud: its copy
        // uses up its spares and waits at a part's start with no room, until
        // that part's receipt lets go of a file.
        QTest::newRow("disk full at a part's start without a spare, room back through a receipt")
            << QStringLiteral("hold:screen:2");
    }

    // A disk that fills up early in the call costs a crash long after no
    // more than a disk with room would: each stream keeps all but at most
    // the segment being written, and the panel's notice says what was lost.
    void aFullDiskCostsACrashWhatRoomWould() {
        QFETCH(QString, pauseAt);
        const QUuid meetingID = QUuid::createUuid();
        // Parts of 1 MiB: the audio never fills one, the screen four.
        const qint64 partSize = 1048576;
        // The journal's reserve, then what each stream's copy holds (its
        // part, two spares and a step of its index), and less than a part besides.
        const qint64 copy = 3 * partSize + partSize / 16;
        const QString disk = QStringLiteral("disk:%1").arg(1024 * 1024 + 3 * partSize + 2 * copy + 262144);
        Child recorder(
            arguments(QStringLiteral("stream"), meetingID,
                      {m_segments.path(), QString::number(partSize), pauseAt, QStringLiteral("keep"), disk}));
        if (pauseAt.startsWith(QLatin1String("hold"))) {
            QVERIFY2(!recorder
                          .waitFor(QStringLiteral("NOTICE Disk full"),
                                   [](const QString& line) {
                                       return line.contains(QStringLiteral("waits for the cloud"));
                                   })
                          .isEmpty(),
                     qPrintable(recorder.lines().join(QLatin1Char('\n'))));
            QFile resume(m_support->filePath(QStringLiteral("resume")));
            QVERIFY(resume.open(QIODevice::WriteOnly));
        }
        QVERIFY2(recorder.saw(QStringLiteral("APPENDED")),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        // Every part the streams filled goes to the cloud; the rest of each stays in its copy.
        qsizetype parts = 0;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio})
            parts += qsizetype(m_recorded[kind].size() / partSize);
        QVERIFY2(waitForSettledNotice(recorder, parts), qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        recorder.killHard();

        const std::map<MeetingMediaKind, qint64> acknowledged = acknowledgedBytes(recorder);
        std::map<MeetingMediaKind, qint64> kept;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            const std::optional<MediaStreamingTailReader::Stored> stored = copyOf(meetingID, kind);
            const qint64 copied = stored && stored->holdsMedia() ? stored->end : 0;
            kept[kind] = std::max(copied, wholeSegmentsIn(kind, acknowledged.at(kind)));
        }
        QStringList recovery;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &recovery, {disk});
        std::map<MeetingMediaKind, double> seconds;
        verifySalvage(meetingID, kept, recovery, &seconds);
        std::map<MeetingMediaKind, double> lost;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            // At most the last segment is lost, never the rest of a part.
            const QList<qsizetype>& ends = m_segmentEnds[kind];
            QVERIFY2(kept[kind] >= ends.at(ends.size() - 2),
                     qPrintable(QStringLiteral("%1 kept %2 of %3 bytes")
                                    .arg(rawValue(kind))
                                    .arg(kept[kind])
                                    .arg(m_recorded[kind].size())));
            const double recorded = probedSeconds(m_recorded[kind]);
            lost[kind] = recorded - seconds[kind];
            qInfo().noquote() << QStringLiteral(
                                     "FIGURES %1 %2: kept %3 s of %4 s, lost %5 s; acknowledged %6 "
                                     "bytes, kept %7 of %8")
                                     .arg(QString::fromLatin1(QTest::currentDataTag()), rawValue(kind))
                                     .arg(seconds[kind], 0, 'f', 2)
                                     .arg(recorded, 0, 'f', 2)
                                     .arg(lost[kind], 0, 'f', 2)
                                     .arg(acknowledged.at(kind))
                                     .arg(kept[kind])
                                     .arg(m_recorded[kind].size());
        }
        verifyNoticedLoss(recorder, lost);
    }

    // A call that starts on a disk that is already full is recorded all the
    // same, with the rows of its uploads in memory; once the disk has room
    // again they reach it with every receipt, and a crash after that costs
    // nothing the cloud acknowledged: the next launch completes each stream
    // up to the last whole fragment of its acknowledged parts.
    void startedOnAFullDiskKilledAndRelaunchedWithRoom() {
        const QUuid meetingID = QUuid::createUuid();
        const qint64 partSize = 131072;
        const int acknowledgedParts = 3;
        // Other files fill the disk to the last byte; removing them gives room back.
        const QString filler = m_support->filePath(QStringLiteral("filler"));
        const qint64 fillerSize = 4 * 1024 * 1024;
        {
            QFile file(filler);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(fillerSize));
        }
        Child recorder(arguments(QStringLiteral("stream"), meetingID,
                                 {m_segments.path(), QString::number(partSize),
                                  QStringLiteral("part:%1").arg(acknowledgedParts + 1),
                                  QStringLiteral("keep"), QStringLiteral("disk:%1").arg(fillerSize)}));
        for (int part = 1; part <= acknowledgedParts; ++part)
            QVERIFY2(!recorder.waitFor(QStringLiteral("ACK ")).isEmpty(),
                     qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        // The panel told of it from the start.
        const auto told =
            std::find_if(recorder.lines().cbegin(), recorder.lines().cend(),
                         [](const QString& line) { return line.startsWith(QStringLiteral("NOTICE ")); });
        QVERIFY2(told != recorder.lines().cend() && told->startsWith(QStringLiteral("NOTICE Disk full")) &&
                     told->contains(QStringLiteral("would lose all of it")),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        // Each of their receipts found the disk full (a part counts once
        // its receipt's write has ended, written or not).
        QVERIFY2(!recorder.waitFor(QStringLiteral("PROGRESS %1 ").arg(acknowledgedParts)).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        // The cloud holds parts that nothing on disk names yet.
        QVERIFY(rows().isEmpty());
        QVERIFY(!m_s3.openUploads().isEmpty());

        QVERIFY(QFile::remove(filler));
        // The next part waits until every receipt is on disk.
        QVERIFY2(!recorder.waitFor(QStringLiteral("PAUSED")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        recorder.killHard();
        const std::map<MeetingMediaKind, qint64> acknowledged = acknowledgedBytes(recorder);
        QCOMPARE(journalledReceipts(), qsizetype(acknowledgedParts));

        QStringList recovery;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &recovery);
        std::map<MeetingMediaKind, qint64> kept;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio})
            kept[kind] = wholeSegmentsIn(kind, acknowledged.at(kind));
        QVERIFY(kept[MeetingMediaKind::screen] + kept[MeetingMediaKind::audio] > 0);
        verifySalvage(meetingID, kept, recovery);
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

    void aCopyWithoutItsIndexIsKeptWhole_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<qint64>("partSize");
        // Parts of 16 MiB: each stream's copy of the call is one part file,
        // as most of a call's audio is in parts of 5 MiB.
        for (const qint64 partSize : {qint64(262144), qint64(16) * 1024 * 1024}) {
            const char* files = partSize > 1048576 ? "one part file" : "several part files";
            QTest::addRow("index zero-filled, %s", files) << QStringLiteral("zeroed") << partSize;
            QTest::addRow("index deleted, %s", files) << QStringLiteral("deleted") << partSize;
        }
    }

    // A call recorded without network is all on disk; its indexes zeroed or
    // lost, each stream is read from its own fragments and kept whole.
    void aCopyWithoutItsIndexIsKeptWhole() {
        QFETCH(QString, damage);
        QFETCH(qint64, partSize);
        const QUuid meetingID = QUuid::createUuid();
        Child recorder(arguments(
            QStringLiteral("stream"), meetingID,
            {m_segments.path(), QString::number(partSize), QStringLiteral("none"), QStringLiteral("finish")},
            closedLoopbackPort()));
        QVERIFY2(!recorder.waitFor(QStringLiteral("FINISH FAILED")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        recorder.killHard();
        const QDir tails(m_support->filePath(QStringLiteral("active-media-tails")));
        std::map<MeetingMediaKind, qint64> kept;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            const auto copy = copyOf(meetingID, kind);
            QVERIFY(copy);
            QCOMPARE(copy->end, m_recorded[kind].size());
            kept[kind] = copy->end;
            const QString index = tails.filePath(lowerID(meetingID) + QLatin1Char('-') + rawValue(kind) +
                                                 QStringLiteral(".ends"));
            if (damage == QLatin1String("deleted")) {
                QVERIFY(QFile::remove(index));
            } else {
                QFile file(index);
                const qint64 size = file.size();
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                QCOMPARE(file.write(QByteArray(qsizetype(size), '\0')), size);
            }
        }
        if (partSize > 1048576)
            QCOMPARE(tails.entryList({QStringLiteral("*.part")}, QDir::Files).size(), 2);

        QStringList recovery;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &recovery);
        verifySalvage(meetingID, kept, recovery);
        // Nothing was lost, so nothing is named.
        const auto salvaged = std::find_if(recovery.cbegin(), recovery.cend(), [](const QString& line) {
            return line.startsWith(QStringLiteral("SALVAGED "));
        });
        QVERIFY(salvaged != recovery.cend());
        QCOMPARE(salvaged->section(QLatin1Char(' '), 4), QString());
    }

    void aListingThatCannotBeTrustedTouchesNothing_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("an <Error> document in a 200 reply")
            << QJsonObject{{"status", 200},
                           {"always", true},
                           {"body", "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code>"
                                    "<Message>Access Denied</Message></Error>"}};
        QTest::newRow("a proxy's HTML page in a 200 reply")
            << QJsonObject{{"status", 200},
                           {"always", true},
                           {"body", "<html><head><title>Blocked</title></head><body>Access denied by "
                                    "policy.</body></html>"}};
        QTest::newRow("a listing that never ends") << QJsonObject{{"endlessListing", true}, {"always", true}};
        QTest::newRow("a part listed twice") << QJsonObject{{"relistPart", 1}, {"always", true}};
    }

    // A parts listing that is no sound listing is never read as "the bucket
    // holds nothing": the launch touches neither the uploads nor the journal
    // nor the copy, and the next launch, with the bucket answering soundly,
    // keeps all of it.
    void aListingThatCannotBeTrustedTouchesNothing() {
        QFETCH(QJsonObject, fault);
        const QUuid meetingID = QUuid::createUuid();
        const qint64 partSize = 262144;
        Child recorder(arguments(QStringLiteral("stream"), meetingID,
                                 {m_segments.path(), QString::number(partSize), QStringLiteral("part:5"),
                                  QStringLiteral("keep")}));
        QVERIFY2(!recorder.waitFor(QStringLiteral("PAUSED")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        recorder.killHard();
        const std::map<MeetingMediaKind, qint64> acknowledged = acknowledgedBytes(recorder);
        std::map<MeetingMediaKind, qint64> kept;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            const auto copy = copyOf(meetingID, kind);
            kept[kind] =
                copy && copy->holdsMedia() ? copy->end : wholeSegmentsIn(kind, acknowledged.at(kind));
        }
        // The screen's listing is the one that cannot be trusted; the audio,
        // sound, may be settled meanwhile, but its meeting is not published.
        const QString screenKey = objectKey(meetingID, MeetingMediaKind::screen);
        const auto screenRow = [this] {
            for (const ActiveMediaUploadJournalEntry& row : rows()) {
                if (row.kind == rawValue(MeetingMediaKind::screen))
                    return std::optional<ActiveMediaUploadJournalEntry>(row);
            }
            return std::optional<ActiveMediaUploadJournalEntry>();
        };
        const auto screenCopy = [this, meetingID] {
            return QDir(m_support->filePath(QStringLiteral("active-media-tails")))
                .entryList({lowerID(meetingID) + QStringLiteral("-screen*")}, QDir::Files, QDir::Name);
        };
        const std::optional<ActiveMediaUploadJournalEntry> journalled = screenRow();
        QVERIFY(journalled && !journalled->isIntent());
        const QJsonValue upload = m_s3.openUploads().value(journalled->uploadID);
        QVERIFY(upload.isObject());
        const QStringList copied = screenCopy();
        QVERIFY(!copied.isEmpty());

        m_s3.addFault(QStringLiteral("listparts"), fault, screenKey);
        QStringList waiting;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &waiting);
        const auto touched = [&](const QString& op) {
            const QJsonArray requests = m_s3.requests(op);
            return std::count_if(requests.begin(), requests.end(), [&](const QJsonValue& request) {
                return request.toObject().value(QStringLiteral("key")).toString() == screenKey;
            });
        };
        QCOMPARE(touched(QStringLiteral("abort")), 0);
        QCOMPARE(touched(QStringLiteral("complete")), 0);
        QCOMPARE(m_s3.openUploads().value(journalled->uploadID), upload);
        QCOMPARE(screenRow(), journalled);
        QCOMPARE(screenCopy(), copied);
        QVERIFY(!m_s3.objects().contains(OwnR2MeetingManifest::objectKey(meetingID)));
        // A listing that never ends is given up on after a bounded number of pages.
        QVERIFY2(touched(QStringLiteral("listparts")) <= 40,
                 qPrintable(QString::number(touched(QStringLiteral("listparts")))));

        m_s3.clearFaults();
        QStringList recovery;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &recovery);
        verifySalvage(meetingID, kept, recovery);
    }

    // The bucket lost a part in the middle of a stream: the object is
    // completed up to the last whole fragment before the gap (R2 cuts it in
    // place), nothing after it is aborted before then, and the loss is named
    // as the bucket's, in seconds.
    void aPartTheBucketLostEndsTheObjectBeforeIt() {
        const QUuid meetingID = QUuid::createUuid();
        const qint64 partSize = 262144;
        Child recorder(arguments(QStringLiteral("stream"), meetingID,
                                 {m_segments.path(), QString::number(partSize), QStringLiteral("part:7"),
                                  QStringLiteral("keep")}));
        QVERIFY2(!recorder.waitFor(QStringLiteral("PAUSED")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        QVERIFY2(!recorder.waitFor(QStringLiteral("APPENDED")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        recorder.killHard();
        const std::map<MeetingMediaKind, qint64> acknowledged = acknowledgedBytes(recorder);
        QVERIFY(acknowledged.at(MeetingMediaKind::screen) >= 4 * partSize);
        QString screenUpload;
        for (const ActiveMediaUploadJournalEntry& row : rows()) {
            if (row.kind == rawValue(MeetingMediaKind::screen))
                screenUpload = row.uploadID;
        }
        QVERIFY(m_s3.removePart(screenUpload, 2));
        const auto screenCopy = copyOf(meetingID, MeetingMediaKind::screen);
        const auto audioCopy = copyOf(meetingID, MeetingMediaKind::audio);
        QVERIFY(screenCopy && audioCopy);
        // The copy holds nothing of part 2 any more: only the bucket had it.
        QVERIFY(!QFile::exists(m_support->filePath(
            QStringLiteral("active-media-tails/%1-screen-2.part").arg(lowerID(meetingID)))));

        QStringList recovery;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &recovery);
        const std::map<MeetingMediaKind, qint64> kept{
            {MeetingMediaKind::screen, wholeSegmentsIn(MeetingMediaKind::screen, partSize)},
            {MeetingMediaKind::audio, audioCopy->end}};
        QVERIFY(kept.at(MeetingMediaKind::screen) > 0);
        std::map<MeetingMediaKind, double> seconds;
        verifySalvage(meetingID, kept, recovery, &seconds);
        if (QTest::currentTestFailed())
            return;
        const auto salvaged = std::find_if(recovery.cbegin(), recovery.cend(), [](const QString& line) {
            return line.startsWith(QStringLiteral("SALVAGED "));
        });
        const QString dropped = salvaged->section(QLatin1Char(' '), 4);
        QVERIFY2(
            dropped.startsWith(QStringLiteral("Cloud storage lost a part of this recording, so the last ")) &&
                dropped.endsWith(QStringLiteral("of the screen recording could not be kept.")),
            qPrintable(dropped));
        const double named =
            dropped.section(QStringLiteral("the last "), 1).section(QLatin1Char(' '), 0, 0).toDouble();
        const double lost = probedSeconds(m_recorded[MeetingMediaKind::screen].left(screenCopy->end)) -
                            seconds[MeetingMediaKind::screen];
        QVERIFY2(qAbs(named - lost) < 0.1, qPrintable(dropped + QStringLiteral(" vs %1 s").arg(lost)));
        // Cut in place: the bucket copied the object's first bytes from itself.
        const QJsonArray copies = m_s3.requests(QStringLiteral("part"));
        QVERIFY(std::any_of(copies.begin(), copies.end(), [&](const QJsonValue& request) {
            return request.toObject().value(QStringLiteral("copySource")).toString() ==
                   objectKey(meetingID, MeetingMediaKind::screen);
        }));
        qInfo().noquote() << QStringLiteral(
                                 "FIGURES gap: screen kept %1 bytes (%2 s), lost %3 s; acknowledged %4")
                                 .arg(kept.at(MeetingMediaKind::screen))
                                 .arg(seconds[MeetingMediaKind::screen], 0, 'f', 2)
                                 .arg(lost, 0, 'f', 2)
                                 .arg(acknowledged.at(MeetingMediaKind::screen));
    }

    // Segments that end exactly where parts end, on a disk that stopped the
    // copy at once: every acknowledged part ends with a whole segment, so all
    // of them are kept, and nothing is said to be lost.
    void aSegmentEndOnAPartBoundaryKeepsEveryAcknowledgedPart() {
        const QUuid meetingID = QUuid::createUuid();
        const qint64 partSize = 131072;
        const qint64 segmentSize = partSize / 2;
        const QString disk = QStringLiteral("disk:%1").arg(1024 * 1024 + 3 * partSize + 65536);
        Child recorder(
            arguments(QStringLiteral("stream"), meetingID,
                      {QStringLiteral("synthetic:60:%1").arg(segmentSize), QString::number(partSize),
                       QStringLiteral("part:25"), QStringLiteral("keep"), disk}));
        QVERIFY2(!recorder.waitFor(QStringLiteral("PAUSED")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        recorder.killHard();
        const std::map<MeetingMediaKind, qint64> acknowledged = acknowledgedBytes(recorder);
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            QVERIFY(acknowledged.at(kind) % partSize == 0);
            // The copy stopped long before the parts did.
            QVERIFY(copyOf(meetingID, kind).value_or(MediaStreamingTailReader::Stored{}).end <
                    acknowledged.at(kind));
        }

        QStringList recovery;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &recovery, {disk});
        QCOMPARE(m_s3.openUploads(), QJsonObject());
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            QByteArray expected;
            for (qint64 sequence = 0; expected.size() < acknowledged.at(kind); ++sequence)
                expected += segment(kind, sequence, segmentSize);
            bool ok = false;
            QCOMPARE(m_s3.readWithRclone(objectKey(meetingID, kind), &ok), expected);
            QVERIFY(ok);
        }
        const auto salvaged = std::find_if(recovery.cbegin(), recovery.cend(), [](const QString& line) {
            return line.startsWith(QStringLiteral("SALVAGED "));
        });
        QVERIFY2(salvaged != recovery.cend(), qPrintable(recovery.join(QLatin1Char('\n'))));
        QCOMPARE(salvaged->section(QLatin1Char(' '), 4), QString());
        qInfo().noquote() << QStringLiteral(
                                 "FIGURES boundary: screen %1 bytes, audio %2 bytes kept of as many "
                                 "acknowledged")
                                 .arg(acknowledged.at(MeetingMediaKind::screen))
                                 .arg(acknowledged.at(MeetingMediaKind::audio));
    }

    // A full disk at the relaunch, with not even the journal's reserve left:
    // the salvage completes the uploads but the journal cannot say so. The
    // launch after, with room, takes the sizes and lengths from the objects
    // themselves, never from receipts that were never written.
    void aSalvageOnAFullDiskIsFinishedFromTheBucket() {
        const QUuid meetingID = QUuid::createUuid();
        const qint64 partSize = 131072;
        const QString disk = QStringLiteral("disk:%1").arg(1024 * 1024 + 3 * partSize + 65536);
        Child recorder(arguments(QStringLiteral("stream"), meetingID,
                                 {m_segments.path(), QString::number(partSize), QStringLiteral("part:11"),
                                  QStringLiteral("keep"), disk}));
        QVERIFY2(!recorder.waitFor(QStringLiteral("PAUSED")).isEmpty(),
                 qPrintable(recorder.lines().join(QLatin1Char('\n'))));
        recorder.killHard();
        const std::map<MeetingMediaKind, qint64> acknowledged = acknowledgedBytes(recorder);
        std::map<MeetingMediaKind, qint64> kept;
        for (MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            const auto copy = copyOf(meetingID, kind);
            const qint64 copied = copy && copy->holdsMedia() ? copy->end : 0;
            kept[kind] = std::max(copied, wholeSegmentsIn(kind, acknowledged.at(kind)));
        }
        const QByteArray journalBefore = [&] {
            QFile file(journalPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // No room at all: what the disk holds now is all it will hold.
        QFile::remove(m_support->filePath(QStringLiteral("active-media-uploads.reserve")));
        const QString full = QStringLiteral("disk:%1").arg(SmallDisk::used(m_support->path()));
        QStringList first;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &first, {full});
        // The journal could not be written: it still says what it said.
        QFile file(journalPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), journalBefore);
        file.close();

        QStringList recovery;
        recoverInNewProcess(meetingID, QStringLiteral("RECOVERED"), &recovery);
        verifySalvage(meetingID, kept, recovery);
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
