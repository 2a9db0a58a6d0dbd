#include "SuiteMain.h"
#include "capture/VideoFrameConverter.h"

#include <QRect>
#include <QTest>

#include <algorithm>
#include <future>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

using namespace murlane;

namespace {

// A picture of one colour, with rows padded as a capture buffer's may be.
struct Solid {
    std::vector<std::uint8_t> pixels;
    BgraFrame frame;

    Solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        const int stride = width * 4 + 16;
        pixels.assign(size_t(stride * height), 0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &pixels[size_t(y * stride + x * 4)];
                p[0] = b;
                p[1] = g;
                p[2] = r;
                p[3] = 255;
            }
        }
        frame = BgraFrame{pixels.data(), stride, width, height};
    }
};

int planeValue(const AVFrame* picture, int plane, int x, int y) {
    return picture->data[plane][y * picture->linesize[plane] + x];
}

// A picture with a pattern in it, rows padded as a capture buffer's may be:
//   colours:  patches of black, white, greys and the primaries and
//             secondaries at full strength, 7 by 5 pixels each;
//   gradient: red along the rows, green down the columns, blue across;
//   noise:    every byte at random.
struct Pattern {
    std::vector<std::uint8_t> pixels;
    BgraFrame frame;

    Pattern(const QString& kind, int width, int height, unsigned seed = 1) {
        const int stride = width * 4 + 12;
        pixels.assign(size_t(stride * height), 0);
        static constexpr std::uint8_t patches[][3] = {
            {0, 0, 0},   {255, 255, 255}, {128, 128, 128}, {1, 2, 3},     {254, 253, 252}, {255, 0, 0},
            {0, 255, 0}, {0, 0, 255},     {255, 255, 0},   {0, 255, 255}, {255, 0, 255},   {16, 235, 128},
        };
        std::uint32_t state = seed;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &pixels[size_t(y * stride + x * 4)];
                if (kind == QLatin1String("colours")) {
                    const auto& colour = patches[size_t((x / 7 + y / 5 * 3) % std::size(patches))];
                    p[0] = colour[2], p[1] = colour[1], p[2] = colour[0];
                } else if (kind == QLatin1String("gradient")) {
                    p[0] = std::uint8_t((x + y) * 255 / std::max(1, width + height - 2));
                    p[1] = std::uint8_t(y * 255 / std::max(1, height - 1));
                    p[2] = std::uint8_t(x * 255 / std::max(1, width - 1));
                } else {
                    for (int c = 0; c < 3; ++c) {
                        state = state * 1664525u + 1013904223u;
                        p[c] = std::uint8_t(state >> 24);
                    }
                }
                p[3] = 255;
            }
        }
        frame = BgraFrame{pixels.data(), stride, width, height};
    }
};

// The frame converted by libswscale as the converter once did it at the
// same size: point sampling, chroma read from every pixel, full-range RGB to
// limited-range BT.709.
std::vector<std::vector<std::uint8_t>> scalerPlanes(const BgraFrame& frame) {
    const int width = frame.width;
    const int height = frame.height;
    std::vector<std::vector<std::uint8_t>> planes = {std::vector<std::uint8_t>(size_t(width * height)),
                                                     std::vector<std::uint8_t>(size_t(width * height / 4)),
                                                     std::vector<std::uint8_t>(size_t(width * height / 4))};
    SwsContext* context = sws_alloc_context();
    if (!context)
        return {};
    av_opt_set_int(context, "srcw", width, 0);
    av_opt_set_int(context, "srch", height, 0);
    av_opt_set_int(context, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(context, "dstw", width, 0);
    av_opt_set_int(context, "dsth", height, 0);
    av_opt_set_int(context, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(context, "sws_flags", SWS_POINT | SWS_FULL_CHR_H_INP, 0);
    av_opt_set_int(context, "threads", 1, 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        return {};
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* source[] = {frame.pixels};
    const int sourceStrides[] = {frame.bytesPerLine};
    std::uint8_t* target[] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const int targetStrides[] = {width, width / 2, width / 2};
    sws_scale(context, source, sourceStrides, 0, height, target, targetStrides);
    sws_freeContext(context);
    return planes;
}

} // namespace

class TestVideoFrameConverter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void coloursAtTheEncodedSize_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("u");
        QTest::addColumn<int>("v");
        // Limited-range BT.709, as the stream is tagged.
        QTest::newRow("white") << 64 << 48 << 255 << 255 << 255 << 235 << 128 << 128;
        QTest::newRow("black") << 64 << 48 << 0 << 0 << 0 << 16 << 128 << 128;
        QTest::newRow("red") << 64 << 48 << 255 << 0 << 0 << 63 << 102 << 240;
        QTest::newRow("blue") << 64 << 48 << 0 << 0 << 255 << 32 << 240 << 118;
        // Another size (the display changed mode) is scaled to the encoded one.
        QTest::newRow("larger, scaled") << 160 << 90 << 255 << 0 << 0 << 63 << 102 << 240;
        QTest::newRow("odd size, scaled") << 33 << 17 << 0 << 0 << 255 << 32 << 240 << 118;
    }
    void coloursAtTheEncodedSize() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        QFETCH(int, y);
        QFETCH(int, u);
        QFETCH(int, v);
        VideoFrameConverter converter(64, 48);
        const Solid source(width, height, std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
        const VideoFrameConverter::Picture picture = converter.convert(source.frame);
        QVERIFY(picture);
        QCOMPARE(picture->format, int(AV_PIX_FMT_YUV420P));
        QCOMPARE(picture->width, 64);
        QCOMPARE(picture->height, 48);
        for (const auto& [px, py] : {std::pair{0, 0}, std::pair{63, 47}, std::pair{31, 20}}) {
            QVERIFY(std::abs(planeValue(picture.get(), 0, px, py) - y) <= 1);
            QVERIFY(std::abs(planeValue(picture.get(), 1, px / 2, py / 2) - u) <= 1);
            QVERIFY(std::abs(planeValue(picture.get(), 2, px / 2, py / 2) - v) <= 1);
        }
    }

    // At the encoded size (the display's own, nearly always) every sample is
    // within one step of what libswscale gives, over whole pictures and over
    // bands converted into the picture before, wherever their edges fall.
    void samplesMatchTheScaler_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QRect>("band"); // empty: a whole picture
        QTest::newRow("colours, full HD") << "colours" << 1920 << 1080 << QRect();
        QTest::newRow("gradient, full HD") << "gradient" << 1920 << 1080 << QRect();
        QTest::newRow("noise, full HD") << "noise" << 1920 << 1080 << QRect();
        // Rows that end off the widest vector step, and the narrowest.
        QTest::newRow("colours, 66 x 50") << "colours" << 66 << 50 << QRect();
        QTest::newRow("noise, 1366 x 768") << "noise" << 1366 << 768 << QRect();
        QTest::newRow("gradient, 2 x 2") << "gradient" << 2 << 2 << QRect();
        QTest::newRow("band off the vector steps") << "noise" << 1280 << 64 << QRect(37, 16, 14, 16);
        QTest::newRow("band at the right edge") << "gradient" << 1366 << 64 << QRect(1300, 32, 66, 32);
        QTest::newRow("band at the bottom edge") << "colours" << 640 << 50 << QRect(100, 48, 30, 2);
    }
    void samplesMatchTheScaler() {
        QFETCH(QString, pattern);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QRect, band);
        VideoFrameConverter converter(width, height, 2);
        const Pattern screen(pattern, width, height);
        VideoFrameConverter::Picture picture;
        if (band.isEmpty()) {
            picture = converter.convert(screen.frame);
        } else {
            // The picture before is another pattern; the frame holds the
            // screen in the band's rows only.
            const Pattern before(QStringLiteral("noise"), width, height, 7);
            QVERIFY(converter.convert(before.frame));
            Pattern handedOver(QStringLiteral("noise"), width, height, 9);
            for (int y = band.top(); y <= band.bottom(); ++y)
                std::copy_n(&screen.pixels[size_t(y * screen.frame.bytesPerLine)], width * 4,
                            &handedOver.pixels[size_t(y * handedOver.frame.bytesPerLine)]);
            const std::vector<QRect> areas{band};
            picture = converter.convertChanges(handedOver.frame, {{band.top(), band.bottom() + 1}}, &areas);
        }
        QVERIFY(picture);
        const std::vector<std::vector<std::uint8_t>> expected = scalerPlanes(screen.frame);
        QCOMPARE(expected.size(), size_t(3));
        const QRect compared = band.isEmpty() ? QRect(0, 0, width, height) : band;
        for (int plane = 0; plane < 3; ++plane) {
            const int shift = plane == 0 ? 0 : 1;
            const int columns = width >> shift;
            for (int y = compared.top() >> shift; y <= compared.bottom() >> shift; ++y) {
                for (int x = compared.left() >> shift; x <= compared.right() >> shift; ++x) {
                    const int ours = planeValue(picture.get(), plane, x, y);
                    const int theirs = expected[size_t(plane)][size_t(y * columns + x)];
                    if (std::abs(ours - theirs) > 1)
                        QFAIL(qPrintable(QStringLiteral("plane %1 at %2, %3: %4, the scaler gives %5")
                                             .arg(plane)
                                             .arg(x)
                                             .arg(y)
                                             .arg(ours)
                                             .arg(theirs)));
                }
            }
        }
    }

    // A picture of an odd size (never the display's, but nothing forbids
    // it) ends in a column and a row whose chroma comes from their own
    // pixels, whole or in bands.
    void oddSizesConvertToTheEdge() {
        VideoFrameConverter converter(63, 47, 2);
        const Solid red(63, 47, 255, 0, 0);
        QVERIFY(converter.convert(red.frame));
        const Solid blue(63, 47, 0, 0, 255);
        const VideoFrameConverter::Picture picture = converter.convertChanges(blue.frame, {{32, 47}});
        QVERIFY(picture);
        for (const auto& [px, py] : {std::pair{62, 46}, std::pair{0, 32}, std::pair{61, 45}})
            QCOMPARE((QList<int>{planeValue(picture.get(), 0, px, py),
                                 planeValue(picture.get(), 1, px / 2, py / 2),
                                 planeValue(picture.get(), 2, px / 2, py / 2)}),
                     (QList<int>{32, 240, 118}));
        QCOMPARE(planeValue(picture.get(), 0, 62, 31), 63);
        QCOMPARE(planeValue(picture.get(), 2, 31, 15), 240);
    }

    // A converter that runs ahead of its encoder waits for a picture to come
    // back instead of making more, and takes the one that came back.
    void picturesComeFromABoundedPool() {
        VideoFrameConverter converter(64, 48, 2);
        const Solid source(64, 48, 10, 20, 30);
        VideoFrameConverter::Picture first = converter.convert(source.frame);
        VideoFrameConverter::Picture second = converter.convert(source.frame);
        QVERIFY(first && second && first != second);
        AVFrame* const returned = first.get();

        std::future<VideoFrameConverter::Picture> third =
            std::async(std::launch::async, [&] { return converter.convert(source.frame); });
        first.reset();
        const VideoFrameConverter::Picture reused = third.get();
        QVERIFY(reused);
        QCOMPARE(reused.get(), returned);

        // Closing ends a wait with nothing.
        std::future<VideoFrameConverter::Picture> waiting =
            std::async(std::launch::async, [&] { return converter.convert(source.frame); });
        converter.close();
        QVERIFY(!waiting.get());
        QVERIFY(converter.isClosed());
        second.reset();
        QVERIFY(!converter.convert(source.frame));
    }

    void unusableFramesGiveNothingAndKeepThePool_data() {
        QTest::addColumn<bool>("noPixels");
        QTest::addColumn<int>("stride");
        QTest::addColumn<int>("width");
        QTest::newRow("no pixels") << true << 256 << 64;
        QTest::newRow("rows shorter than the width") << false << 200 << 64;
        QTest::newRow("no width") << false << 256 << 0;
    }
    void unusableFramesGiveNothingAndKeepThePool() {
        QFETCH(bool, noPixels);
        QFETCH(int, stride);
        QFETCH(int, width);
        VideoFrameConverter converter(64, 48, 1);
        const Solid source(64, 48, 0, 0, 0);
        BgraFrame frame = source.frame;
        frame.pixels = noPixels ? nullptr : frame.pixels;
        frame.bytesPerLine = stride;
        frame.width = width;
        QVERIFY(!converter.convert(frame));
        QVERIFY(!converter.isClosed());
        // The one picture of the pool is free again.
        QVERIFY(converter.convert(source.frame));
    }

    // Changed rows converted into the picture before give the picture a whole
    // conversion of the new screen gives; rows outside them are not read, and
    // a picture handed out before keeps what it showed.
    void changedRowsConvertLikeTheWholePicture() {
        VideoFrameConverter converter(64, 48, 4);
        QVERIFY(!converter.hasPicture());
        const Solid before(64, 48, 0, 0, 255);
        QVERIFY(!converter.convertChanges(before.frame, {}));
        const VideoFrameConverter::Picture first = converter.convert(before.frame);
        QVERIFY(first && converter.hasPicture());

        // The new screen: red from row 16 to 31. What the capture hands over
        // is valid there only; the rest is stale (green here).
        Solid now(64, 48, 0, 0, 255);
        Solid handedOver(64, 48, 0, 255, 0);
        const Solid red(64, 48, 255, 0, 0);
        for (int y = 16; y < 32; ++y) {
            std::copy_n(&red.pixels[size_t(y * red.frame.bytesPerLine)], 64 * 4,
                        &now.pixels[size_t(y * now.frame.bytesPerLine)]);
            std::copy_n(&red.pixels[size_t(y * red.frame.bytesPerLine)], 64 * 4,
                        &handedOver.pixels[size_t(y * handedOver.frame.bytesPerLine)]);
        }
        const VideoFrameConverter::Picture changed = converter.convertChanges(handedOver.frame, {{16, 32}});
        QVERIFY(changed);
        VideoFrameConverter whole(64, 48, 1);
        const VideoFrameConverter::Picture expected = whole.convert(now.frame);
        QVERIFY(expected);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? 48 : 24;
            const int columns = plane == 0 ? 64 : 32;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    QCOMPARE(planeValue(changed.get(), plane, x, y), planeValue(expected.get(), plane, x, y));
        }
        QCOMPARE(planeValue(first.get(), 0, 10, 20), 32);

        // Nothing changed: the same pixels again, whatever the frame holds.
        const VideoFrameConverter::Picture same = converter.convertChanges(handedOver.frame, {});
        QVERIFY(same);
        QCOMPARE(same->data[0], changed->data[0]);
        QCOMPARE(planeValue(same.get(), 0, 10, 20), planeValue(expected.get(), 0, 10, 20));
        QCOMPARE(planeValue(same.get(), 0, 10, 40), 32);

        // Changes for another size cannot apply to the picture before.
        const Solid larger(80, 48, 255, 0, 0);
        QVERIFY(!converter.convertChanges(larger.frame, {{0, 16}}));
    }

    // Within changed rows, the areas that changed are converted as a whole
    // conversion of the new screen would give them. A narrow area is all
    // that is converted (with the columns around it): what its rows hold
    // further off is taken to be as before, even where the frame says
    // otherwise. Without areas, or with an area over half the row, the
    // whole rows are.
    void changedAreasConvertAroundThem_data() {
        QTest::addColumn<bool>("noted"); // false: no areas given
        QTest::addColumn<QRect>("area"); // what changed: red on blue
        QTest::addColumn<bool>("restConverted");
        QTest::newRow("a narrow area") << true << QRect(1100, 16, 40, 16) << false;
        QTest::newRow("at the left edge") << true << QRect(0, 20, 10, 4) << false;
        QTest::newRow("no areas") << false << QRect(1100, 16, 40, 16) << true;
        QTest::newRow("over half the row") << true << QRect(300, 16, 700, 16) << true;
    }
    void changedAreasConvertAroundThem() {
        QFETCH(bool, noted);
        QFETCH(QRect, area);
        QFETCH(bool, restConverted);
        constexpr int width = 1280;
        constexpr int height = 48;
        VideoFrameConverter converter(width, height, 4);
        const Solid before(width, height, 0, 0, 255);
        QVERIFY(converter.convert(before.frame));

        // The new screen: red in the area. The capture hands over rows 16 to
        // 31 as they are on screen, but for the last 256 columns, which say
        // yellow (where the screen did not change); the other rows are stale
        // (green).
        Solid now(width, height, 0, 0, 255);
        Solid handedOver(width, height, 0, 255, 0);
        const Solid blue(width, height, 0, 0, 255);
        const Solid yellow(width, height, 255, 255, 0);
        const int farLeft = area.left() < width / 2 ? width - 256 : 0;
        for (int y = 16; y < 32; ++y) {
            const std::size_t row = std::size_t(y * now.frame.bytesPerLine);
            std::copy_n(&blue.pixels[row], width * 4, &handedOver.pixels[row]);
            for (int x = area.left(); x <= area.right(); ++x) {
                if (!area.contains(x, y))
                    continue;
                for (Solid* picture : {&now, &handedOver}) {
                    std::uint8_t* p = &picture->pixels[row + std::size_t(x) * 4];
                    p[0] = 0, p[1] = 0, p[2] = 255;
                }
            }
            std::copy_n(&yellow.pixels[row + std::size_t(farLeft) * 4], 256 * 4,
                        &handedOver.pixels[row + std::size_t(farLeft) * 4]);
        }
        const std::vector<QRect> areas{area};
        const VideoFrameConverter::Picture changed =
            converter.convertChanges(handedOver.frame, {{16, 32}}, noted ? &areas : nullptr);
        QVERIFY(changed);
        VideoFrameConverter whole(width, height, 2);
        const VideoFrameConverter::Picture expected = whole.convert(now.frame);
        QVERIFY(expected);
        // The area (rounded out to whole chroma samples) is the new screen.
        for (int plane = 0; plane < 3; ++plane) {
            const int shift = plane == 0 ? 0 : 1;
            for (int y = area.top() >> shift; y <= area.bottom() >> shift; ++y)
                for (int x = area.left() >> shift; x <= area.right() >> shift; ++x)
                    QCOMPARE(planeValue(changed.get(), plane, x, y), planeValue(expected.get(), plane, x, y));
        }
        // The far columns show the picture before, or what the frame says.
        const int yellowLuma = planeValue(whole.convert(yellow.frame).get(), 0, 0, 0);
        const int blueLuma = planeValue(expected.get(), 0, farLeft + 10, 20);
        QCOMPARE(planeValue(changed.get(), 0, farLeft + 10, 20), restConverted ? yellowLuma : blueLuma);
        // Rows outside the changes are never read.
        QCOMPARE(planeValue(changed.get(), 0, farLeft + 10, 40), blueLuma);
    }

    // The writer may still hold pictures when the recorder lets its
    // converter go.
    void picturesOutliveTheConverter() {
        auto converter = std::make_unique<VideoFrameConverter>(64, 48, 2);
        const Solid source(64, 48, 255, 255, 255);
        VideoFrameConverter::Picture picture = converter->convert(source.frame);
        QVERIFY(picture);
        converter.reset();
        QCOMPARE(planeValue(picture.get(), 0, 10, 10), 235);
        picture.reset();
    }
};

MURLANE_TEST_GUILESS_MAIN(TestVideoFrameConverter)
#include "tst_VideoFrameConverter.moc"
