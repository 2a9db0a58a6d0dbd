/*
 * Runs InstanceHandover against a real local socket in a temporary folder that the whole class
 * shares. A listener lives in the test's own thread, clients connect to it by its server name, and
 * signal spies count what the listener makes of their messages. Successful handovers go through a
 * worker thread while the test thread pumps events, because both ends have to make progress at
 * once. The remaining tests cover socket permissions, a path that is already occupied, bad input,
 * and picking the URL out of a command line.
 */
#include "SuiteMain.h"
#include "core/InstanceHandover.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

using namespace murlane;

class TestInstanceHandover : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

    QString socketPath() const { return m_folder.filePath("instance.socket"); }

    // The listener needs the calling thread's event loop to accept and read, so the client side
    // runs on a pool thread. Calling handOver directly here would leave nobody to serve it while
    // it waits.
    static bool handOverFromWorker(const QString& name, std::optional<QUrl> url) {
        QFuture<bool> future =
            QtConcurrent::run([name, url] { return InstanceHandover::handOver(name, url); });
        while (!future.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return future.result();
    }

private Q_SLOTS:
    void handsOverAUrlOrAReopen() {
        InstanceHandover handover(socketPath());
        QVERIFY2(handover.listen(), qPrintable(handover.errorString()));
        QSignalSpy urls(&handover, &InstanceHandover::urlReceived);
        QSignalSpy reopens(&handover, &InstanceHandover::reopenRequested);

        const QUrl callback("murlane://auth?code=a%20b&state=x");
        QVERIFY(handOverFromWorker(handover.serverName(), callback));
        // No extra wait precedes this count, so the signal has to be out by the time the helper
        // returns true.
        QCOMPARE(urls.size(), 1);
        QCOMPARE(urls.first().first().toUrl(), callback);
        // No URL means a plain reopen: the other signal fires and the URL count stays at 1.
        QVERIFY(handOverFromWorker(handover.serverName(), std::nullopt));
        QCOMPARE(reopens.size(), 1);
        QCOMPARE(urls.size(), 1);
    }

    void onlyTheOwnerMayConnect() {
        InstanceHandover handover(socketPath());
        QVERIFY(handover.listen());
        const QFileInfo socket(handover.serverName());
        QVERIFY(socket.exists());
        // The mask keeps the group and other read and write bits only. Mode 0600 gives 0 and
        // passes, while 0644 would leave both read bits and fail.
        QCOMPARE(socket.permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    void takesOverASocketLeftBehind() {
        {
            InstanceHandover crashed(socketPath());
            QVERIFY(crashed.listen());
        }
        // A file of that name, as a killed copy would leave it.
        QFile stale(socketPath());
        // Depending on whether the first listener removed its socket, the path may be free by now.
        // A plain file then takes its place, so the second listen() meets an occupied path either
        // way.
        if (!stale.exists()) {
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.close();
        }
        InstanceHandover handover(socketPath());
        QVERIFY2(handover.listen(), qPrintable(handover.errorString()));
        QVERIFY(handOverFromWorker(handover.serverName(), std::nullopt));
    }

    void urlArgument_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("url"); // empty: none
        QTest::newRow("plain start") << QStringList{"murlane"} << "";
        QTest::newRow("callback") << QStringList{"murlane", "murlane://auth?code=1"}
                                  << "murlane://auth?code=1";
        QTest::newRow("after an option")
            << QStringList{"murlane", "--verbose", "murlane://calendar?status=connected"}
            << "murlane://calendar?status=connected";
        QTest::newRow("another scheme") << QStringList{"murlane", "https://example.com/"} << "";
        // This scheme begins with the wanted one, so matching on the bare prefix "murlane" would
        // wrongly accept it.
        QTest::newRow("development scheme") << QStringList{"murlane", "murlane-dev://auth?code=1"} << "";
        QTest::newRow("program name is not an argument") << QStringList{"murlane://auth?code=1"} << "";
    }
    void urlArgument() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, url);
        const std::optional<QUrl> found = InstanceHandover::urlArgument(arguments, "murlane");
        QCOMPARE(found.has_value(), !url.isEmpty());
        if (found)
            QCOMPARE(*found, QUrl(url));
    }

    void nothingListening() {
        QVERIFY(
            !InstanceHandover::handOver(m_folder.filePath("nobody.socket"), QUrl("murlane://auth"), 1000));
    }

    void malformedMessagesAreDropped_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("unknown command") << QByteArray("launch rockets\n");
        QTest::newRow("no scheme") << QByteArray("open just-text\n");
        // The text before the padding is 25 bytes long, so the message exceeds the limit whatever
        // value maxMessageBytes has.
        QTest::newRow("too long") << QByteArray(
            "open murlane://auth?code=" + QByteArray(InstanceHandover::maxMessageBytes, 'a') + "\n");
        QTest::newRow("no line end, then silence") << QByteArray("open murlane://auth?code=1");
    }
    void malformedMessagesAreDropped() {
        QFETCH(QByteArray, bytes);
        InstanceHandover handover(socketPath());
        QVERIFY(handover.listen());
        QSignalSpy urls(&handover, &InstanceHandover::urlReceived);
        QLocalSocket client;
        client.connectToServer(handover.serverName());
        QVERIFY(client.waitForConnected(5000));
        client.write(bytes);
        client.flush();
        // A complete line can be judged as soon as it arrives. Without a line end the listener can
        // only give up after waiting, hence the longer limit of 15 seconds. Both macros keep
        // events running, which the listener in this same thread depends on.
        if (bytes.endsWith('\n'))
            QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        else
            QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 15000);
        // A refused client is disconnected without a single byte of reply.
        QCOMPARE(client.readAll(), QByteArray());
        QCOMPARE(urls.size(), 0);
        // The server still serves the next one.
        QVERIFY(handOverFromWorker(handover.serverName(), QUrl("murlane://auth?code=ok")));
        QCOMPARE(urls.size(), 1);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestInstanceHandover)
#include "tst_InstanceHandover.moc"
