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
    // A library that cannot be opened is named, with the loader's reason, and
    // nothing is loaded: the caller refuses its work and the process goes on.
    // The call that then opens them comes in the case after.
    void aLibraryThatCannotBeOpenedIsNamed() {
        std::vector<std::string> libraries = FFmpegLibraries::names();
        QVERIFY(!libraries.empty());
        libraries.insert(libraries.begin() + 1, "libavformat.so.0-missing");
        const std::optional<FFmpegLoadFailure> failure = FFmpegLibraries::open(libraries);
        QVERIFY(failure);
        QCOMPARE(failure->library, std::string("libavformat.so.0-missing"));
        QVERIFY2(failure->reason.find("libavformat.so.0-missing") != std::string::npos,
                 failure->reason.c_str());
        QVERIFY(!FFmpegLibraries::loaded());
        // The build's own names open; only a check, the first call still loads them.
        QCOMPARE(FFmpegLibraries::open(FFmpegLibraries::names()).has_value(), false);
        QVERIFY(!FFmpegLibraries::loaded());
    }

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
