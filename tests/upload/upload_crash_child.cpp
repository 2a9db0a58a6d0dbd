// A second program for the crash-recovery suite: it streams a recording to the
// S3 test server exactly as the recorder does, so the suite can kill it with
// SIGKILL at chosen moments, or it runs the recovery of interrupted uploads as
// the next launch would. It reports what it does on standard output, one line
// per event, for the suite to wait on.
#include "cloud/OwnR2MediaStreamingTransport.h"
#include "core/HttpClient.h"
#include "core/SingleInstanceLock.h"
#include "upload/InterruptedUploadRecovery.h"
#include "upload/MediaStreamingSession.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QTimer>

#include <cstdio>

using namespace murlane;
using namespace std::chrono_literals;

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// The bytes of one segment: every byte depends on the kind, the sequence and
// its offset, so the suite can rebuild them and compare what was stored.
QByteArray segment(MeetingMediaKind kind, qint64 sequence, qint64 size) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    const int salt = kind == MeetingMediaKind::screen ? 7 : 13;
    for (qint64 i = 0; i < size; ++i)
        bytes[qsizetype(i)] = char((sequence * 31 + i * salt) & 0xff);
    return bytes;
}

QCoro::Task<int> stream(std::shared_ptr<MediaStreamingTransport> transport,
                        MediaStreamingUploadJournal* journal, QUuid meetingID, qint64 segments,
                        qint64 segmentSize, bool finish) {
    const MediaStreamingMeetingDescriptor descriptor{meetingID, QDateTime::currentDateTimeUtc(),
                                                     QStringLiteral("Crash test"),
                                                     QStringLiteral("Killed on purpose")};
    const QList<MeetingMediaKind> kinds{MeetingMediaKind::screen, MeetingMediaKind::audio};
    const MediaStreamingSession::ProgressHandler report = [](const MediaStreamingProgress& progress) {
        say(QStringLiteral("PROGRESS %1 %2").arg(progress.uploadedParts).arg(progress.uploadedBytes));
    };
    std::shared_ptr<MediaStreamingSession> session;
    try {
        auto starting = MediaStreamingSession::start(descriptor, kinds, transport, 96 * 1048576, 32, 1048576,
                                                     report, journal);
        session = co_await starting;
    } catch (const std::exception& error) {
        say(QStringLiteral("START FAILED ") + QString::fromUtf8(error.what()));
        co_return 2;
    }
    say(QStringLiteral("STARTED"));
    for (qint64 sequence = 0; sequence < segments; ++sequence) {
        for (MeetingMediaKind kind : kinds)
            session->append(segment(kind, sequence, segmentSize), kind, sequence);
        co_await QCoro::sleepFor(10ms);
    }
    say(QStringLiteral("APPENDED"));
    if (finish) {
        try {
            co_await session->finish();
            say(QStringLiteral("FINISHED"));
        } catch (const std::exception& error) {
            say(QStringLiteral("FINISH FAILED ") + QString::fromUtf8(error.what()));
        }
    }
    // Wait to be killed, as a program that hangs or crashes would.
    while (true)
        co_await QCoro::sleepFor(1s);
}

QCoro::Task<> recover(MediaStreamingUploadJournal* journal, TransportEnvironment environment,
                      SingleInstanceLock* lock, R2RequestSigner signer) {
    InterruptedUploadRecovery recovery(*journal, environment, lock);
    co_await recovery.run({std::nullopt, QString(), signer});
    say(lock->isLocked() ? QStringLiteral("RECOVERED") : QStringLiteral("LOCKED OUT"));
    QCoreApplication::quit();
}

QCoro::Task<> streamAndQuit(std::shared_ptr<MediaStreamingTransport> transport,
                            MediaStreamingUploadJournal* journal, QUuid meetingID, qint64 segments,
                            qint64 segmentSize, bool finish, int* exitCode) {
    *exitCode = co_await stream(std::move(transport), journal, meetingID, segments, segmentSize, finish);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        say(QStringLiteral(
            "usage: stream|recover <s3 port> <support folder> <meeting id> [segments size finish]"));
        return 64;
    }
    const QString mode = args.at(1);
    const int port = args.at(2).toInt();
    const QDir support(args.at(3));
    const QUuid meetingID(args.at(4));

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
        streamAndQuit(std::make_shared<OwnR2MediaStreamingTransport>(signer, environment), &journal,
                      meetingID, args.value(5).toLongLong(), args.value(6).toLongLong(),
                      args.value(7) == QLatin1String("finish"), &exitCode);
    });
    const int loopCode = app.exec();
    return exitCode ? exitCode : loopCode;
}
