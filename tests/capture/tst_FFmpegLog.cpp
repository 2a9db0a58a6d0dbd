#include "SuiteMain.h"
#include "capture/FFmpegLog.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include <QMutex>
#include <QTest>

using namespace murlane;

namespace {

struct Logged {
    QtMsgType type;
    QString text;
};

QMutex loggedLock;
QList<Logged> logged;
QtMessageHandler previousHandler = nullptr;

void keep(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && qstrcmp(context.category, "murlane.ffmpeg") == 0) {
        const QMutexLocker lock(&loggedLock);
        logged.append({type, text});
    }
    previousHandler(type, context, text);
}

QList<Logged> takeLogged() {
    const QMutexLocker lock(&loggedLock);
    return std::exchange(logged, {});
}

} // namespace

// FFmpeg's messages reach the program's log, at a level that says what they
// mean to the user: a probe for a hardware decoder that is not there is a
// trace, an error is a warning.
class tst_FFmpegLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        previousHandler = qInstallMessageHandler(&keep);
        routeFFmpegLog();
    }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
    void init() {
        av_log_set_level(AV_LOG_INFO);
        takeLogged();
    }

    // What the media backend does at each open: asks for each kind of
    // hardware device. Where one is missing (a machine without the GPU's
    // libraries), FFmpeg's complaint is a trace, not a line on the terminal.
    void missingHardwareDecoderIsATrace_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("cuda") << int(AV_HWDEVICE_TYPE_CUDA);
        QTest::newRow("vdpau") << int(AV_HWDEVICE_TYPE_VDPAU);
    }
    void missingHardwareDecoderIsATrace() {
        QFETCH(int, kind);
        AVBufferRef* device = nullptr;
        const int created = av_hwdevice_ctx_create(&device, AVHWDeviceType(kind), nullptr, nullptr, 0);
        av_buffer_unref(&device);
        const QList<Logged> lines = takeLogged();
        for (const Logged& line : lines)
            QVERIFY2(line.type == QtDebugMsg, qPrintable(line.text));
        if (created == 0)
            QSKIP("this machine has the device; the probe had nothing to say");
        QVERIFY2(!lines.isEmpty(), "the probe's failure did not reach the program's log");
    }

    void levels_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("type");
        QTest::newRow("error") << AV_LOG_ERROR << int(QtWarningMsg);
        QTest::newRow("fatal") << AV_LOG_FATAL << int(QtWarningMsg);
        QTest::newRow("warning") << AV_LOG_WARNING << int(QtInfoMsg);
        QTest::newRow("info") << AV_LOG_INFO << int(QtDebugMsg);
    }
    void levels() {
        QFETCH(int, level);
        QFETCH(int, type);
        av_log(nullptr, level, "the muxer says %d\n", 42);
        const QList<Logged> lines = takeLogged();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(int(lines.first().type), type);
        QCOMPARE(lines.first().text, QStringLiteral("the muxer says 42"));
    }

    // FFmpeg's own level still filters: what it would not print is not logged.
    void belowFFmpegsLevelIsDropped() {
        av_log_set_level(AV_LOG_WARNING);
        av_log(nullptr, AV_LOG_INFO, "statistics\n");
        QVERIFY(takeLogged().isEmpty());
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_FFmpegLog)
#include "tst_FFmpegLog.moc"
