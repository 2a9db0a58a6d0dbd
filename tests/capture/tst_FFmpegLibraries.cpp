#include "SuiteMain.h"
#include "capture/FFmpegLibraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <QTest>

using namespace murlane;

// FFmpeg comes with the first call the engine makes into it, not with the
// program: a program that never records never loads it.
class tst_FFmpegLibraries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadedByTheFirstCall() {
        QVERIFY(!FFmpegLibraries::loaded());
        const int level = av_log_get_level();
        QVERIFY(FFmpegLibraries::loaded());
        // The calls after go to the same functions, of every library.
        av_log_set_level(AV_LOG_ERROR);
        QCOMPARE(av_log_get_level(), AV_LOG_ERROR);
        av_log_set_level(level);
        const AVCodec* aac = avcodec_find_encoder_by_name("aac");
        QVERIFY(aac);
        AVCodecContext* context = avcodec_alloc_context3(aac);
        QVERIFY(context);
        QCOMPARE(context->codec_id, AV_CODEC_ID_AAC);
        avcodec_free_context(&context);
        QCOMPARE(context, nullptr);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_FFmpegLibraries)
#include "tst_FFmpegLibraries.moc"
