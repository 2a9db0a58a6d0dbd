// A second program for the crash-recovery suite: it streams a recording to the
// S3 test server exactly as the recorder does, so the suite can kill it with
// SIGKILL at chosen moments, or it runs the recovery of interrupted uploads as
// the next launch would. It reports what it does on standard output, one line
// per event, for the suite to wait on. The moments to be killed at are reached
// by pausing in front of the real storage backend, never by timing.
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "core/HttpClient.h"
#include "core/SingleInstanceLock.h"
#include "upload/InterruptedUploadRecovery.h"
#include "upload/MediaStreamingSession.h"

#include "SmallDisk.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace murlane;
using namespace std::chrono_literals;

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Never returns: the program waits here to be killed, as one that hangs would.
QCoro::Task<> hang() {
    while (true)
        co_await QCoro::sleepFor(1s);
}

// The real R2 backend with a place to stop in front of it: after the nth
// begun upload, before the nth part is sent, at the first part or
// completion once the stop began ("stop"), or when the manifest is
// published. "hold:<kind>:<n>" holds part n of that stream until a file
// "resume" appears in the support folder. Every acknowledged part is
// reported with its size.
class PausingTransport : public MediaStreamingTransport {
public:
    PausingTransport(std::shared_ptr<MediaStreamingTransport> inner, QString pauseAt,
                     MediaStreamingUploadJournal* journal, QString resumeFile)
        : m_inner(std::move(inner))
        , m_journal(journal)
        , m_resumeFile(std::move(resumeFile)) {
        const QStringList pieces = pauseAt.split(QLatin1Char(':'));
        m_pauseStep = pieces.value(0);
        m_pauseCount = pieces.value(1).toInt();
        m_holdKind = pieces.value(1);
        m_holdPart = pieces.value(2).toInt();
    }

    MediaMultipartUpload plannedUpload(QUuid meetingID, MeetingMediaKind kind,
                                       QString contentType) const override {
        return m_inner->plannedUpload(meetingID, kind, contentType);
    }
    QCoro::Task<void> registerMeeting(MediaStreamingMeetingDescriptor descriptor) override {
        co_await m_inner->registerMeeting(descriptor);
    }
    QCoro::Task<MediaMultipartUpload> beginUpload(QUuid meetingID, MeetingMediaKind kind,
                                                  QString contentType) override {
        MediaMultipartUpload upload = co_await m_inner->beginUpload(meetingID, kind, contentType);
        if (m_pauseStep == QLatin1String("begin") && ++m_begun == m_pauseCount) {
            say(QStringLiteral("PAUSED begin %1").arg(m_begun));
            co_await hang();
        }
        co_return upload;
    }
    // The session's finish has begun.
    void stopping() { m_stopping = true; }

    QCoro::Task<MediaUploadedPart> uploadPart(QByteArray data, int partNumber,
                                              MediaMultipartUpload upload) override {
        co_await pauseIfStopping(
            QStringLiteral("PAUSED stop part %1 %2").arg(rawValue(upload.kind)).arg(partNumber));
        if (m_pauseStep == QLatin1String("part") && ++m_parts == m_pauseCount) {
            // The session writes a part's receipt while the next part goes out:
            // the pause is reported once every acknowledged part is journalled.
            while (journalledParts() < m_acknowledged)
                co_await QCoro::sleepFor(10ms);
            say(QStringLiteral("PAUSED part %1").arg(m_parts));
            co_await hang();
        }
        if (m_pauseStep == QLatin1String("hold") && m_holdKind == rawValue(upload.kind) &&
            m_holdPart == partNumber) {
            say(QStringLiteral("HOLDING %1 %2").arg(m_holdKind).arg(partNumber));
            while (!QFile::exists(m_resumeFile))
                co_await QCoro::sleepFor(10ms);
        }
        const qint64 size = data.size();
        const MediaUploadedPart part = co_await m_inner->uploadPart(std::move(data), partNumber, upload);
        ++m_acknowledged;
        say(QStringLiteral("ACK %1 %2 %3").arg(rawValue(upload.kind)).arg(partNumber).arg(size));
        co_return part;
    }
    void preparePart(const QByteArray& data) override { m_inner->preparePart(data); }
    QCoro::Task<QString> completeUpload(MediaMultipartUpload upload,
                                        QList<MediaUploadedPart> parts) override {
        co_await pauseIfStopping(QStringLiteral("PAUSED stop complete %1").arg(rawValue(upload.kind)));
        co_return co_await m_inner->completeUpload(upload, parts);
    }
    QCoro::Task<void> abortUpload(MediaMultipartUpload upload) override {
        co_await m_inner->abortUpload(upload);
    }
    QCoro::Task<void> discardMeeting(QUuid meetingID) override {
        co_await m_inner->discardMeeting(meetingID);
    }
    QCoro::Task<void> deleteMedia(QUuid meetingID, MeetingMediaKind kind) override {
        co_await m_inner->deleteMedia(meetingID, kind);
    }
    QCoro::Task<RemoteMediaAccess> mediaAccess(QUuid meetingID, MeetingMediaKind kind, double ttl) override {
        co_return co_await m_inner->mediaAccess(meetingID, kind, ttl);
    }
    QCoro::Task<void> publishManifest(MediaStreamingMeetingDescriptor descriptor,
                                      QList<MediaStreamingMediaResult> results) override {
        if (m_pauseStep == QLatin1String("manifest")) {
            say(QStringLiteral("PAUSED manifest"));
            co_await hang();
        }
        co_await m_inner->publishManifest(descriptor, results);
    }

private:
    QCoro::Task<> pauseIfStopping(QString line) {
        if (m_pauseStep != QLatin1String("stop") || !m_stopping)
            co_return;
        while (journalledParts() < m_acknowledged)
            co_await QCoro::sleepFor(10ms);
        say(line);
        co_await hang();
    }

    // Receipts on disk, not those that wait in the journal's memory.
    qsizetype journalledParts() const {
        qsizetype count = 0;
        MediaStreamingUploadJournal onDisk(m_journal->filePath(), QUuid::createUuid());
        for (const ActiveMediaUploadJournalEntry& row : onDisk.load())
            count += row.uploadedParts.size();
        return count;
    }

    std::shared_ptr<MediaStreamingTransport> m_inner;
    MediaStreamingUploadJournal* m_journal;
    QString m_resumeFile;
    qsizetype m_acknowledged = 0;
    QString m_pauseStep;
    int m_pauseCount = 0;
    QString m_holdKind;
    int m_holdPart = 0;
    int m_begun = 0;
    int m_parts = 0;
    bool m_stopping = false;
};

// The bytes of one synthetic segment: every byte depends on the kind, the
// sequence and its offset, so the suite can rebuild them and compare.
QByteArray syntheticSegment(MeetingMediaKind kind, qint64 sequence, qint64 size) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    const int salt = kind == MeetingMediaKind::screen ? 7 : 13;
    for (qint64 i = 0; i < size; ++i)
        bytes[qsizetype(i)] = char((sequence * 31 + i * salt) & 0xff);
    return bytes;
}

// The segments of one kind, in order: "synthetic:<count>:<size>", or a folder
// holding "screen-0000.m4s", "audio-0000.m4s" and so on.
QList<QByteArray> loadSegments(const QString& source, MeetingMediaKind kind) {
    QList<QByteArray> segments;
    if (source.startsWith(QLatin1String("synthetic:"))) {
        const QStringList pieces = source.split(QLatin1Char(':'));
        for (qint64 sequence = 0; sequence < pieces.value(1).toLongLong(); ++sequence)
            segments.append(syntheticSegment(kind, sequence, pieces.value(2).toLongLong()));
        return segments;
    }
    const QDir folder(source);
    for (int sequence = 0;; ++sequence) {
        QFile file(folder.filePath(
            QStringLiteral("%1-%2.m4s").arg(rawValue(kind)).arg(sequence, 4, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::ReadOnly))
            return segments;
        segments.append(file.readAll());
    }
}

struct StreamOptions {
    QUuid meetingID;
    QString source;
    qint64 partSize = 1048576;
    QString pauseAt;
    bool finish = false;
};

QCoro::Task<int> stream(std::shared_ptr<PausingTransport> transport, MediaStreamingUploadJournal* journal,
                        StreamOptions options) {
    const MediaStreamingMeetingDescriptor descriptor{options.meetingID, QDateTime::currentDateTimeUtc(),
                                                     QStringLiteral("Crash test"),
                                                     QStringLiteral("Killed on purpose")};
    const QList<MeetingMediaKind> kinds{MeetingMediaKind::screen, MeetingMediaKind::audio};
    const MediaStreamingSession::ProgressHandler report = [](const MediaStreamingProgress& progress) {
        say(QStringLiteral("PROGRESS %1 %2").arg(progress.uploadedParts).arg(progress.uploadedBytes));
        if (progress.notice)
            say(QStringLiteral("NOTICE %1: %2")
                    .arg(progress.noticeHeadline.value_or(QString()), *progress.notice));
    };
    std::map<MeetingMediaKind, QList<QByteArray>> segments;
    for (MeetingMediaKind kind : kinds)
        segments[kind] = loadSegments(options.source, kind);

    std::shared_ptr<MediaStreamingSession> session;
    try {
        // As the recorder starts it: a cloud that does not answer keeps the call on disk.
        auto starting =
            MediaStreamingSession::start(descriptor, kinds, transport, 96 * 1048576, 32, options.partSize,
                                         report, journal, MediaStreamingSession::Unreachable::keepLocally);
        session = co_await starting;
    } catch (const std::exception& error) {
        say(QStringLiteral("START FAILED ") + QString::fromUtf8(error.what()));
        co_return 2;
    }
    say(QStringLiteral("STARTED"));
    const qsizetype count =
        std::max(segments[MeetingMediaKind::screen].size(), segments[MeetingMediaKind::audio].size());
    for (qsizetype sequence = 0; sequence < count; ++sequence) {
        for (MeetingMediaKind kind : kinds) {
            if (sequence < segments[kind].size())
                session->append(segments[kind].at(sequence), kind, sequence);
        }
        co_await QCoro::sleepFor(10ms);
    }
    // Every segment taken in: each copy has it on disk, or stopped, or waits
    // for the cloud to free room (which a paused upload never does).
    const auto settled = [](const MediaStreamingTail& tail) {
        return tail.savedBytes() >= tail.queuedBytes() || !tail.isWritable() || tail.isWaitingForRoom();
    };
    for (MeetingMediaKind kind : kinds) {
        while (!settled(*session->tracks().at(kind).tail))
            co_await QCoro::sleepFor(10ms);
    }
    say(QStringLiteral("TAKEN"));
    // Every segment is on disk before the stop goes on, as at the recorder's stop.
    for (MeetingMediaKind kind : kinds)
        co_await session->tracks().at(kind).tail->flushed();
    say(QStringLiteral("APPENDED"));
    if (options.finish) {
        transport->stopping();
        try {
            co_await session->finish();
            say(QStringLiteral("FINISHED"));
        } catch (const std::exception& error) {
            say(QStringLiteral("FINISH FAILED ") + QString::fromUtf8(error.what()));
        }
    }
    co_await hang();
    co_return 0;
}

QCoro::Task<> recover(MediaStreamingUploadJournal* journal, TransportEnvironment environment,
                      SingleInstanceLock* lock, R2RequestSigner signer) {
    InterruptedUploadRecovery recovery(*journal, environment, lock);
    recovery.setSalvageHandler([](const QUuid& meetingID, const QList<MediaStreamingMediaResult>& media,
                                  std::optional<double> keptSeconds, const QString& dropped) {
        QStringList kinds;
        for (const MediaStreamingMediaResult& result : media)
            kinds.append(QStringLiteral("%1=%2").arg(rawValue(result.kind)).arg(result.byteCount));
        say(QStringLiteral("SALVAGED %1 %2 %3 %4")
                .arg(meetingID.toString(QUuid::WithoutBraces), kinds.join(QLatin1Char(',')))
                .arg(keptSeconds.value_or(-1))
                .arg(dropped));
    });
    co_await recovery.run({std::nullopt, QString(), signer});
    say(lock->isLocked() ? QStringLiteral("RECOVERED") : QStringLiteral("LOCKED OUT"));
    QCoreApplication::quit();
}

QCoro::Task<> streamAndQuit(std::shared_ptr<PausingTransport> transport, MediaStreamingUploadJournal* journal,
                            StreamOptions options, int* exitCode) {
    *exitCode = co_await stream(std::move(transport), journal, std::move(options));
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        say(QStringLiteral("usage: stream|recover <s3 port> <support folder> <meeting id> "
                           "[<segments folder>|synthetic:<count>:<size> <part size> <pause> [finish]] "
                           "[disk:<bytes>]"));
        return 64;
    }
    const QString mode = args.at(1);
    const int port = args.at(2).toInt();
    const QDir support(args.at(3));
    StreamOptions options;
    options.meetingID = QUuid(args.at(4));
    options.source = args.value(5);
    options.partSize = args.value(6, QStringLiteral("1048576")).toLongLong();
    options.pauseAt = args.value(7, QStringLiteral("none"));
    options.finish = args.value(8) == QLatin1String("finish");
    // "disk:<bytes>": the support folder is on a disk of that size.
    std::optional<SmallDisk> disk;
    const QString diskArgument = args.last();
    if (diskArgument.startsWith(QLatin1String("disk:")))
        disk.emplace(support.path(), diskArgument.mid(5).toLongLong());

    SingleInstanceLock lock(support.filePath(QStringLiteral("instance.lock")));
    HttpClient http;
    const R2RequestSigner signer(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("media"),
                                 QStringLiteral("AKIDMURLANETEST"),
                                 QStringLiteral("murlane-test-secret/with+symbols"),
                                 R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), port});
    MediaStreamingUploadJournal journal(support.filePath(QStringLiteral("active-media-uploads.json")),
                                        QUuid::createUuid());
    TransportEnvironment environment{&http};

    int exitCode = 0;
    QTimer::singleShot(0, [&] {
        if (mode == QLatin1String("recover")) {
            recover(&journal, environment, &lock, signer);
            return;
        }
        if (!lock.tryLock()) {
            say(QStringLiteral("LOCKED OUT"));
            exitCode = 3;
            app.quit();
            return;
        }
        auto transport = std::make_shared<PausingTransport>(
            std::make_shared<OwnR2MediaStreamingTransport>(signer, environment), options.pauseAt, &journal,
            support.filePath(QStringLiteral("resume")));
        streamAndQuit(transport, &journal, options, &exitCode);
    });
    const int loopCode = app.exec();
    return exitCode ? exitCode : loopCode;
}
