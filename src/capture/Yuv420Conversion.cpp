#include "capture/Yuv420Conversion.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#define MURLANE_YUV_X86 1
#endif

namespace murlane {

namespace {

// BT.709 in fixed point, 15 bits after the point: luma spans 16 to 235 and
// chroma 16 to 240 around 128 (limited range) for RGB of 0 to 255. Each
// product of a coefficient and a colour fits in 16-bit by 16-bit multiply-adds
// with 32-bit sums. A chroma plane's coefficients sum to zero, so a grey
// gives exactly 128.
constexpr double yuvRed = 0.2126;
constexpr double yuvBlue = 0.0722;
constexpr double yuvGreen = 1 - yuvRed - yuvBlue;
constexpr int yuvShift = 15;
constexpr double yuvLumaScale = 219.0 / 255.0 * (1 << yuvShift);
constexpr double yuvChromaScale = 224.0 / 255.0 * (1 << yuvShift);

constexpr int yuvFixed(double value) {
    return value < 0 ? -int(-value + 0.5) : int(value + 0.5);
}

constexpr int yuvLumaR = yuvFixed(yuvRed * yuvLumaScale);
constexpr int yuvLumaG = yuvFixed(yuvGreen * yuvLumaScale);
constexpr int yuvLumaB = yuvFixed(yuvBlue * yuvLumaScale);
// Blue difference: B - Y scaled to +-0.5, red difference: R - Y likewise.
constexpr int yuvBlueR = yuvFixed(-yuvRed / (2 * (1 - yuvBlue)) * yuvChromaScale);
constexpr int yuvBlueB = yuvFixed(0.5 * yuvChromaScale);
constexpr int yuvBlueG = -yuvBlueR - yuvBlueB;
constexpr int yuvRedR = yuvFixed(0.5 * yuvChromaScale);
constexpr int yuvRedB = yuvFixed(-yuvBlue / (2 * (1 - yuvRed)) * yuvChromaScale);
constexpr int yuvRedG = -yuvRedR - yuvRedB;
// The offsets with half a step for rounding to the nearest.
constexpr int yuvLumaOffset = (16 << yuvShift) + (1 << (yuvShift - 1));
constexpr int yuvChromaOffset = (128 << yuvShift) + (1 << (yuvShift - 1));

static_assert(yuvLumaR + yuvLumaG + yuvLumaB <= 32767 && yuvBlueB <= 32767 && yuvRedR <= 32767,
              "coefficients fit in 16 bits");

// `count` pixels of BGRA from `bgra` to luma.
void yuvLumaScalar(const std::uint8_t* bgra, std::uint8_t* luma, int count) {
    for (int x = 0; x < count; ++x, bgra += 4)
        luma[x] = std::uint8_t(
            (yuvLumaB * bgra[0] + yuvLumaG * bgra[1] + yuvLumaR * bgra[2] + yuvLumaOffset) >> yuvShift);
}

// One chroma sample from the BGRA pixel at `pixel`.
void yuvChromaPixel(const std::uint8_t* pixel, std::uint8_t* blue, std::uint8_t* red) {
    const int b = pixel[0];
    const int g = pixel[1];
    const int r = pixel[2];
    *blue = std::uint8_t((yuvBlueB * b + yuvBlueG * g + yuvBlueR * r + yuvChromaOffset) >> yuvShift);
    *red = std::uint8_t((yuvRedB * b + yuvRedG * g + yuvRedR * r + yuvChromaOffset) >> yuvShift);
}

// `count` chroma samples, each from the second of two BGRA pixels from `bgra`.
void yuvChromaScalar(const std::uint8_t* bgra, std::uint8_t* blue, std::uint8_t* red, int count) {
    for (int i = 0; i < count; ++i, bgra += 8)
        yuvChromaPixel(bgra + 4, blue + i, red + i);
}

#if MURLANE_YUV_X86

// SSE2, which every x86-64 CPU has: four pixels at a time. A pixel's
// bytes widened to 16 bits (B, G, R, A) against (cb, cg, cr, 0) give two
// 32-bit sums per pixel in one multiply-add; the pairs are then added.
__m128i yuvSumPairsSse2(__m128i low, __m128i high) {
    const __m128 a = _mm_castsi128_ps(low);
    const __m128 b = _mm_castsi128_ps(high);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Four pixels to four 32-bit results.
__m128i yuvFourSse2(__m128i pixels, __m128i coefficients, __m128i offset) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), coefficients);
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), coefficients);
    return _mm_srai_epi32(_mm_add_epi32(yuvSumPairsSse2(low, high), offset), yuvShift);
}

void yuvLumaSse2(const std::uint8_t* bgra, std::uint8_t* luma, int count) {
    const __m128i coefficients =
        _mm_setr_epi16(yuvLumaB, yuvLumaG, yuvLumaR, 0, yuvLumaB, yuvLumaG, yuvLumaR, 0);
    const __m128i offset = _mm_set1_epi32(yuvLumaOffset);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(bgra + std::ptrdiff_t(x) * 4);
        const __m128i a = yuvFourSse2(_mm_loadu_si128(in), coefficients, offset);
        const __m128i b = yuvFourSse2(_mm_loadu_si128(in + 1), coefficients, offset);
        const __m128i c = yuvFourSse2(_mm_loadu_si128(in + 2), coefficients, offset);
        const __m128i d = yuvFourSse2(_mm_loadu_si128(in + 3), coefficients, offset);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x),
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
    yuvLumaScalar(bgra + std::ptrdiff_t(x) * 4, luma + x, count - x);
}

// The second pixel of each pair among eight.
__m128i yuvOddPixelsSse2(const std::uint8_t* bgra) {
    const auto* in = reinterpret_cast<const __m128i*>(bgra);
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(_mm_loadu_si128(in), _MM_SHUFFLE(3, 1, 3, 1)),
                              _mm_shuffle_epi32(_mm_loadu_si128(in + 1), _MM_SHUFFLE(3, 1, 3, 1)));
}

void yuvChromaSse2(const std::uint8_t* bgra, std::uint8_t* blue, std::uint8_t* red, int count) {
    const __m128i blueCoefficients =
        _mm_setr_epi16(yuvBlueB, yuvBlueG, yuvBlueR, 0, yuvBlueB, yuvBlueG, yuvBlueR, 0);
    const __m128i redCoefficients =
        _mm_setr_epi16(yuvRedB, yuvRedG, yuvRedR, 0, yuvRedB, yuvRedG, yuvRedR, 0);
    const __m128i offset = _mm_set1_epi32(yuvChromaOffset);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i first = yuvOddPixelsSse2(bgra + std::ptrdiff_t(i) * 8);
        const __m128i second = yuvOddPixelsSse2(bgra + std::ptrdiff_t(i) * 8 + 32);
        const __m128i b = _mm_packs_epi32(yuvFourSse2(first, blueCoefficients, offset),
                                          yuvFourSse2(second, blueCoefficients, offset));
        const __m128i r = _mm_packs_epi32(yuvFourSse2(first, redCoefficients, offset),
                                          yuvFourSse2(second, redCoefficients, offset));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(blue + i), _mm_packus_epi16(b, b));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(red + i), _mm_packus_epi16(r, r));
    }
    yuvChromaScalar(bgra + std::ptrdiff_t(i) * 8, blue + i, red + i, count - i);
}

// AVX2, where the CPU has it: the same in two 128-bit lanes, eight pixels at
// a time; the packs work within lanes, so their results are put back in
// order (four pixels at a time) before they are stored.
#define MURLANE_AVX2 __attribute__((target("avx2")))

MURLANE_AVX2 __m256i yuvEightAvx2(__m256i pixels, __m256i coefficients, __m256i offset) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256 low =
        _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), coefficients));
    const __m256 high =
        _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), coefficients));
    const __m256i sums =
        _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))));
    return _mm256_srai_epi32(_mm256_add_epi32(sums, offset), yuvShift);
}

MURLANE_AVX2 void yuvLumaAvx2(const std::uint8_t* bgra, std::uint8_t* luma, int count) {
    const __m256i coefficients =
        _mm256_setr_epi16(yuvLumaB, yuvLumaG, yuvLumaR, 0, yuvLumaB, yuvLumaG, yuvLumaR, 0, yuvLumaB,
                          yuvLumaG, yuvLumaR, 0, yuvLumaB, yuvLumaG, yuvLumaR, 0);
    const __m256i offset = _mm256_set1_epi32(yuvLumaOffset);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        const auto* in = reinterpret_cast<const __m256i*>(bgra + std::ptrdiff_t(x) * 4);
        const __m256i a = yuvEightAvx2(_mm256_loadu_si256(in), coefficients, offset);
        const __m256i b = yuvEightAvx2(_mm256_loadu_si256(in + 1), coefficients, offset);
        const __m256i c = yuvEightAvx2(_mm256_loadu_si256(in + 2), coefficients, offset);
        const __m256i d = yuvEightAvx2(_mm256_loadu_si256(in + 3), coefficients, offset);
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma + x), _mm256_permutevar8x32_epi32(packed, order));
    }
    yuvLumaSse2(bgra + std::ptrdiff_t(x) * 4, luma + x, count - x);
}

// The second pixel of each pair among sixteen, in order.
MURLANE_AVX2 __m256i yuvOddPixelsAvx2(const std::uint8_t* bgra) {
    const auto* in = reinterpret_cast<const __m256i*>(bgra);
    const __m256i odd = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
    return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(in), odd),
                                     _mm256_permutevar8x32_epi32(_mm256_loadu_si256(in + 1), odd), 0x20);
}

MURLANE_AVX2 void yuvChromaAvx2(const std::uint8_t* bgra, std::uint8_t* blue, std::uint8_t* red, int count) {
    const __m256i blueCoefficients =
        _mm256_setr_epi16(yuvBlueB, yuvBlueG, yuvBlueR, 0, yuvBlueB, yuvBlueG, yuvBlueR, 0, yuvBlueB,
                          yuvBlueG, yuvBlueR, 0, yuvBlueB, yuvBlueG, yuvBlueR, 0);
    const __m256i redCoefficients =
        _mm256_setr_epi16(yuvRedB, yuvRedG, yuvRedR, 0, yuvRedB, yuvRedG, yuvRedR, 0, yuvRedB, yuvRedG,
                          yuvRedR, 0, yuvRedB, yuvRedG, yuvRedR, 0);
    const __m256i offset = _mm256_set1_epi32(yuvChromaOffset);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i first = yuvOddPixelsAvx2(bgra + std::ptrdiff_t(i) * 8);
        const __m256i second = yuvOddPixelsAvx2(bgra + std::ptrdiff_t(i) * 8 + 64);
        const __m256i b = _mm256_packs_epi32(yuvEightAvx2(first, blueCoefficients, offset),
                                             yuvEightAvx2(second, blueCoefficients, offset));
        const __m256i r = _mm256_packs_epi32(yuvEightAvx2(first, redCoefficients, offset),
                                             yuvEightAvx2(second, redCoefficients, offset));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(blue + i),
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_packus_epi16(b, b), order)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(red + i),
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_packus_epi16(r, r), order)));
    }
    yuvChromaSse2(bgra + std::ptrdiff_t(i) * 8, blue + i, red + i, count - i);
}

#undef MURLANE_AVX2

#endif

using YuvLumaRow = void (*)(const std::uint8_t*, std::uint8_t*, int);
using YuvChromaRow = void (*)(const std::uint8_t*, std::uint8_t*, std::uint8_t*, int);

struct YuvRowConverters {
    YuvLumaRow luma = yuvLumaScalar;
    YuvChromaRow chroma = yuvChromaScalar;
};

YuvRowConverters yuvRowConverters() {
    YuvRowConverters converters;
#if MURLANE_YUV_X86
    if (__builtin_cpu_supports("avx2")) {
        converters.luma = yuvLumaAvx2;
        converters.chroma = yuvChromaAvx2;
    } else {
        converters.luma = yuvLumaSse2;
        converters.chroma = yuvChromaSse2;
    }
#endif
    return converters;
}

} // namespace

void convertBgraToYuv420(const BgraFrame& frame, const Yuv420Planes& target, int top, int bottom, int left,
                         int right) {
    static const YuvRowConverters converters = yuvRowConverters();
    const int width = right - left;
    if (width <= 0)
        return;
    for (int y = top; y < bottom; y += 2) {
        const std::uint8_t* upper =
            frame.pixels + std::ptrdiff_t(y) * frame.bytesPerLine + std::ptrdiff_t(left) * 4;
        // A picture of an odd height ends in a row of its own, which gives
        // its chroma too; likewise an odd width's last column.
        const bool pair = y + 1 < bottom;
        const std::uint8_t* lower = pair ? upper + frame.bytesPerLine : upper;
        std::uint8_t* luma = target.planes[0] + std::ptrdiff_t(y) * target.strides[0] + left;
        std::uint8_t* blue = target.planes[1] + std::ptrdiff_t(y / 2) * target.strides[1] + left / 2;
        std::uint8_t* red = target.planes[2] + std::ptrdiff_t(y / 2) * target.strides[2] + left / 2;
        converters.luma(upper, luma, width);
        if (pair)
            converters.luma(lower, luma + target.strides[0], width);
        converters.chroma(lower, blue, red, width / 2);
        if (width % 2)
            yuvChromaPixel(lower + std::ptrdiff_t(width - 1) * 4, blue + width / 2, red + width / 2);
    }
}

} // namespace murlane
