// The playback cache's downloads: one per recording at a time, shared by
// every fetch that asks for it meanwhile, and a cancelled fetch that cleans
// up only after itself. A raw server holds each reply until the test lets it
// go, so the fetches overlap exactly as a user's clicks make them.
#include "RawHttpServer.h"
#include "SuiteMain.h"
#include "WaitForTask.h"

#include "core/HttpClient.h"
#include "ui/library/PlaybackCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace murlane;

namespace {

const QByteArray recording = "0123456789";

QByteArray replyHead(qint64 length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + QByteArray::number(length) +
           "\r\n\r\n";
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a fetch ended with: the copy's path, or the text of its failure.
struct Fetched {
    QString path;
    QString failure;
};

Fetched finish(QCoro::Task<QString> task) {
    Fetched fetched;
    try {
        fetched.path = waitForTask(std::move(task));
    } catch (...) {
        fetched.failure = userReadableText(std::current_exception());
    }
    return fetched;
}

} // namespace

// A fetch of a recording whose download has written its first four bytes:
// the server holds the rest of that first download until the test lets it
// go, and answers any later download at once.
struct HalfFetched {
    RawHttpServer server{[](const RawExchange& exchange) {
        return exchange.connection == 1 ? RawAnswer()
                                        : RawAnswer::reply(replyHead(recording.size()) + recording);
    }};
    HttpClient http;
    PlaybackCache cache;
    QUrl url;
    CancellationToken click;
    QString part;
    qint64 received = 0;
    std::optional<QCoro::Task<QString>> fetch;

    explicit HalfFetched(const QString& folder)
        : cache(http, folder) {}

    bool start() {
        if (!server.listen())
            return false;
        url = server.url(QStringLiteral("/recording.mp4"));
        fetch.emplace(cache.localFile(url, QStringLiteral("m-screen.mp4"), click, 30000,
                                      [this](const QString& partial, qint64 bytes, qint64) {
                                          part = partial;
                                          received = bytes;
                                      }));
        if (!QTest::qWaitFor([this] { return server.exchanges().size() == 1; }, 30000))
            return false;
        server.sendUnasked(1, replyHead(recording.size()) + recording.left(4));
        return QTest::qWaitFor([this] { return received == 4; }, 30000);
    }
};

class tst_PlaybackCache : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

    QString copies() const { return m_folder.filePath(QStringLiteral("Playback")); }
    QStringList filesInCopies() const {
        return QDir(copies()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void init() { QDir(copies()).removeRecursively(); }

    // A second fetch of a recording that is being downloaded waits for that
    // download: one request, one copy, the same path for both, and both hear
    // of its progress.
    void secondFetchJoinsTheFirst() {
        RawHttpServer server([](const RawExchange&) { return RawAnswer(); }); // held until let go
        QVERIFY(server.listen());
        HttpClient http;
        PlaybackCache cache(http, copies());
        const QUrl url = server.url(QStringLiteral("/recording.mp4"));
        qint64 firstHeard = 0;
        qint64 secondHeard = 0;
        auto first = cache.localFile(url, QStringLiteral("m-screen.mp4"), {}, 30000,
                                     [&](const QString&, qint64 received, qint64) { firstHeard = received; });
        auto second =
            cache.localFile(url, QStringLiteral("m-screen.mp4"), {}, 30000,
                            [&](const QString&, qint64 received, qint64) { secondHeard = received; });
        QTRY_COMPARE_WITH_TIMEOUT(server.exchanges().size(), 1, 30000);
        server.sendUnasked(1, replyHead(recording.size()) + recording);
        const Fetched one = finish(std::move(first));
        const Fetched other = finish(std::move(second));
        QVERIFY2(one.failure.isEmpty(), qPrintable(one.failure));
        QVERIFY2(other.failure.isEmpty(), qPrintable(other.failure));
        QCOMPARE(one.path, other.path);
        QCOMPARE(contents(one.path), recording);
        QCOMPARE(firstHeard, recording.size());
        QCOMPARE(secondHeard, recording.size());
        QCOMPARE(server.exchanges().size(), 1);
        QCOMPARE(filesInCopies(), QStringList{QStringLiteral("m-screen.mp4")});
    }

    // A fetch the user starts right after cancelling one of the same
    // recording, before the cancelled one has cleaned up, waits for the
    // download still under way, and the cancelled one takes nothing with it.
    void fetchRightAfterACancelTakesOverTheDownload() {
        HalfFetched half(copies());
        QVERIFY(half.start());
        half.click.cancel();
        auto second = half.cache.localFile(half.url, QStringLiteral("m-screen.mp4"));
        const Fetched cancelled = finish(std::move(*half.fetch));
        QVERIFY(!cancelled.failure.isEmpty());
        half.server.sendUnasked(1, recording.mid(4));
        const Fetched played = finish(std::move(second));
        QVERIFY2(played.failure.isEmpty(), qPrintable(played.failure));
        QCOMPARE(contents(played.path), recording);
        QCOMPARE(half.server.exchanges().size(), 1);
        QCOMPARE(filesInCopies(), QStringList{QStringLiteral("m-screen.mp4")});
    }

    // A download whose every fetch was cancelled stops and removes its own
    // part file, and only that: the next fetch of the recording, started
    // before the stopped download has cleaned up, downloads into a file of
    // its own and gets the copy.
    void cancelledDownloadRemovesOnlyItsOwnFile() {
        HalfFetched half(copies());
        QVERIFY(half.start());
        QVERIFY(QFile::exists(half.part));
        half.click.cancel();
        const Fetched cancelled = finish(std::move(*half.fetch));
        QVERIFY(!cancelled.failure.isEmpty());
        const Fetched played = finish(half.cache.localFile(half.url, QStringLiteral("m-screen.mp4")));
        QVERIFY2(played.failure.isEmpty(), qPrintable(played.failure));
        QCOMPARE(contents(played.path), recording);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(half.part), 30000);
        QCOMPARE(half.server.exchanges().size(), 2);
        QCOMPARE(filesInCopies(), QStringList{QStringLiteral("m-screen.mp4")});
    }

    // Of two fetches waiting for one download, the one cancelled leaves; the
    // download goes on for the other.
    void downloadOutlivesOneOfItsFetches() {
        RawHttpServer server([](const RawExchange&) { return RawAnswer(); });
        QVERIFY(server.listen());
        HttpClient http;
        PlaybackCache cache(http, copies());
        const QUrl url = server.url(QStringLiteral("/recording.mp4"));
        CancellationToken leaving;
        auto first = cache.localFile(url, QStringLiteral("m-audio.m4a"), leaving);
        auto second = cache.localFile(url, QStringLiteral("m-audio.m4a"));
        QTRY_COMPARE_WITH_TIMEOUT(server.exchanges().size(), 1, 30000);
        leaving.cancel();
        const Fetched left = finish(std::move(first));
        QVERIFY(!left.failure.isEmpty());
        server.sendUnasked(1, replyHead(recording.size()) + recording);
        const Fetched stayed = finish(std::move(second));
        QVERIFY2(stayed.failure.isEmpty(), qPrintable(stayed.failure));
        QCOMPARE(contents(stayed.path), recording);
        QCOMPARE(server.exchanges().size(), 1);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_PlaybackCache)
#include "tst_PlaybackCache.moc"
