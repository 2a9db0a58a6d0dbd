#include "SuiteMain.h"
#include "core/CoreLogging.h"
#include "core/LibraryMessages.h"

#include <QTest>

using namespace murlane;

namespace {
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
