#include "SuiteMain.h"
#include "core/CoreLogging.h"
#include "core/LibraryMessages.h"
#include "core/RedactedAddresses.h"

#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace murlane;

namespace {
Q_LOGGING_CATEGORY(lcOwn, "murlane.setup")
Q_LOGGING_CATEGORY(lcTrace, "murlane.app.detection")
Q_LOGGING_CATEGORY(lcForeign, "somelibrary.part")
} // namespace

class TestLogging : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A program at rest writes no traces: its own debug lines are off,
    // everything it reports at a higher level stays, and categories of
    // others are left as they were.
    void tracesAreOffByDefault() {
        QVERIFY(qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"));
        QVERIFY(lcTrace().isDebugEnabled());
        quietTracesByDefault();
        QVERIFY(!lcTrace().isDebugEnabled());
        QVERIFY(!lcCore().isDebugEnabled());
        QVERIFY(lcTrace().isInfoEnabled());
        QVERIFY(lcTrace().isWarningEnabled());
        QVERIFY(lcTrace().isCriticalEnabled());
        QVERIFY(lcForeign().isDebugEnabled());
    }

    // What the libraries under the program write: their traces join ours,
    // off by default; what they report otherwise stays as it is, but no web
    // address keeps its query, where a sign-in's state rides.
    void libraryMessages_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("trace");
        QTest::addColumn<QString>("logged");

        const QString probe = QStringLiteral("    Checking HW context: vdpau");
        QTest::newRow("media backend probe")
            << int(QtDebugMsg) << QByteArray("default") << probe << true << probe;
        const QString noContext =
            QStringLiteral("    Could not create hw context: -1 Operation not permitted");
        QTest::newRow("media backend probe failed")
            << int(QtDebugMsg) << QByteArray("default") << noContext << true << noContext;
        QTest::newRow("no browser for a sign-in")
            << int(QtWarningMsg) << QByteArray("default")
            << QStringLiteral(
                   "Unable to detect a web browser to launch "
                   "'https://api.example.com/v1/auth/google/start?redirect_uri=murlane://auth&state=s3cr3t'")
            << true
            << QStringLiteral("Unable to detect a web browser to launch "
                              "'https://api.example.com/v1/auth/google/start?\u2026'");
        const QString note = QStringLiteral("Demuxer: seeking to 2500 ms");
        QTest::newRow("media backend note")
            << int(QtInfoMsg) << QByteArray("qt.multimedia.ffmpeg.demuxer") << note << true << note;
        const QString failed = QStringLiteral("Failed to open FFmpeg codec context");
        QTest::newRow("media backend warning")
            << int(QtWarningMsg) << QByteArray("qt.multimedia.ffmpeg.decoder") << failed << false << failed;
        QTest::newRow("another library's warning, address without its query")
            << int(QtWarningMsg) << QByteArray("qt.network.ssl")
            << QStringLiteral("Request to https://example.com/a#token=t and http://h/x?k=v failed") << false
            << QStringLiteral("Request to https://example.com/a?\u2026 and http://h/x?\u2026 failed");
        const QString plain = QStringLiteral("QQuickItem: a plain warning");
        QTest::newRow("a warning without an address")
            << int(QtWarningMsg) << QByteArray("default") << plain << false << plain;
    }
    void libraryMessages() {
        QFETCH(int, type);
        QFETCH(QByteArray, category);
        QFETCH(QString, text);
        QFETCH(bool, trace);
        QFETCH(QString, logged);
        const LibraryMessage routed = libraryMessage(QtMsgType(type), category.constData(), text);
        QCOMPARE(routed.trace, trace);
        QCOMPARE(routed.text, logged);
    }

    // No address in a logged message keeps its query, fragment, user name or
    // password, however it is written: QUrl::toString() decodes "%20" into a
    // space, which must not end the query early.
    void addressesAreRedacted_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        const QString launch = QStringLiteral("Unable to launch 'https://accounts.example.com/start?%1'");
        const QString launched = launch.arg(QStringLiteral("\u2026"));
        QTest::newRow("encoded space") << launch.arg("q=a%20b&state=SECRET3") << launched;
        QTest::newRow("decoded space") << launch.arg("q=a b&state=SECRET3") << launched;
        QTest::newRow("plus") << launch.arg("q=a+b&state=SECRET3") << launched;
        QTest::newRow("encoded ampersand") << launch.arg("q=a%26b&state=SECRET3") << launched;
        QTest::newRow("decoded space, unquoted")
            << QStringLiteral("Request to https://h.example/x?q=a b c&state=SECRET3 failed")
            << QStringLiteral("Request to https://h.example/x?\u2026 failed");
        QTest::newRow("as Qt prints an address")
            << QStringLiteral("QUrl(\"https://h.example/x?a=b c&t=SECRET3\") ignored")
            << QStringLiteral("QUrl(\"https://h.example/x?\u2026\") ignored");
        QTest::newRow("user name and password")
            << QStringLiteral("Could not connect to https://ana:SECRET3@host.example/x")
            << QStringLiteral("Could not connect to https://\u2026@host.example/x");
        QTest::newRow("a password with a decoded space")
            << QStringLiteral("Could not connect to https://ana:SE CRET%40x@host.example/x?a=b")
            << QStringLiteral("Could not connect to https://\u2026@host.example/x?\u2026");
        QTest::newRow("callback") << QStringLiteral("Opened murlane://auth?token=SECRET3&state=s")
                                  << QStringLiteral("Opened murlane://auth?\u2026");
        QTest::newRow("callback of the development variant, decoded")
            << QStringLiteral("Not handled: murlane-dev:auth?state=a b&token=SECRET3")
            << QStringLiteral("Not handled: murlane-dev:auth?\u2026");
        QTest::newRow("several addresses")
            << QStringLiteral("Request to https://example.com/a#token=t and http://h/x?k=v failed")
            << QStringLiteral("Request to https://example.com/a?\u2026 and http://h/x?\u2026 failed");
        QTest::newRow("quoted addresses side by side")
            << QStringLiteral("'https://a.example/x?n=SECRET3' or 'https://b.example/y?m=2' both failed")
            << QStringLiteral("'https://a.example/x?\u2026' or 'https://b.example/y?\u2026' both failed");
        QTest::newRow("an address inside another's path")
            << QStringLiteral("https://h.example/go/https://u:SECRET3@evil.example/x")
            << QStringLiteral("https://h.example/go/https://\u2026@evil.example/x");
        QTest::newRow("an address at the end of a sentence")
            << QStringLiteral("Could not open https://h.example/x?token=SECRET3.")
            << QStringLiteral("Could not open https://h.example/x?\u2026.");
        QTest::newRow("a decoded space in the path")
            << QStringLiteral("https://bucket.example/Team call.mp4?X-Amz-Signature=SECRET3 failed")
            << QStringLiteral("https://bucket.example/Team call.mp4?\u2026 failed");
        const QString question = QStringLiteral("Is https://h.example/x reachable? It answered 503.");
        QTest::newRow("a question is no query") << question << question;
        const QString colon = QStringLiteral("Murlane: started at 10:30");
        QTest::newRow("no address") << colon << colon;
    }
    void addressesAreRedacted() {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(redactedAddresses(text), logged);
        QCOMPARE(libraryMessage(QtWarningMsg, "qt.network.ssl", text).text, logged);
    }

    // The program's own lines go through the same redaction: an error's
    // text may carry an address.
    void ownLinesAreRedacted() {
        routeLibraryMessages();
        QTest::ignoreMessage(QtWarningMsg, "The webhook test failed: https://hooks.example/x?\u2026");
        qCWarning(lcOwn).noquote() << "The webhook test failed:"
                                   << QStringLiteral("https://hooks.example/x?token=a b&key=SECRET3");
    }

    // What a library writes to standard error while it is captured goes on
    // with its addresses redacted.
    void libraryOutputIsRedacted() {
        QTemporaryFile file;
        QVERIFY(file.open());
        std::fflush(stderr);
        const int savedError = dup(STDERR_FILENO);
        QVERIFY(savedError >= 0);
        QVERIFY(dup2(file.handle(), STDERR_FILENO) >= 0);
        {
            const LibraryOutputCapture capture;
            std::fprintf(stderr, "gio: Failed to open https://ana:SECRET3@h.example/x?state=a b&t=SECRET3\n");
        }
        std::fflush(stderr);
        dup2(savedError, STDERR_FILENO);
        close(savedError);
        file.seek(0);
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QStringLiteral("gio: Failed to open https://\u2026@h.example/x?\u2026\n"));
    }

    // libvdpau's own line on standard error is chatter; anything else is not.
    void libraryOutput_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("chatter");
        QTest::newRow("vdpau") << QByteArray("Failed to open VDPAU backend libvdpau_nvidia.so: cannot open "
                                             "shared object file: No such file")
                               << true;
        QTest::newRow("sanitizer") << QByteArray("==1==ERROR: AddressSanitizer: heap-use-after-free")
                                   << false;
    }
    void libraryOutput() {
        QFETCH(QByteArray, line);
        QFETCH(bool, chatter);
        QCOMPARE(LibraryOutputCapture::isChatter(line), chatter);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestLogging)
#include "tst_Logging.moc"
