#pragma once

// Finds the sync marks (SyncMarks.h) in a recording of the screen stream: when
// each flash begins to show and which mark it is, and when each beep begins,
// in seconds of presentation time.

#include "DecodedFrames.h"
#include "SyncMarks.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace murlane::testing {

struct RecordedMarks {
    struct Flash {
        double time = 0;
        int kind = -1; // SyncMarks::kindOfGrey() of its counter
    };
    std::vector<Flash> flashes;
    std::vector<double> beeps;
    // Every picture: when it plays and the luma around the centre that tells
    // a flash (flashLuma), to show how a failing mark came about.
    struct Picture {
        double time = 0;
        double luma = 0;
    };
    std::vector<Picture> pictures;

    // The beep that belongs to a flash: the nearest within half a second.
    std::optional<double> beepNear(double flash) const {
        std::optional<double> best;
        for (double beep : beeps) {
            if (std::abs(beep - flash) < 0.5 && (!best || std::abs(beep - flash) < std::abs(*best - flash)))
                best = beep;
        }
        return best;
    }
};

// A picture counts as a flash when the luma around its centre (rows below
// the top fifth, where a desktop shows its banners, and outside the middle
// third, where the counter is) averages above this: white is 235, the
// brightest colour the scenes show (yellow) 210.
constexpr double flashLuma = 225;
// A beep begins at the first millisecond this loud after this much quiet.
constexpr double beepLevel = 0.2;
constexpr double beepQuiet = 0.3;

inline RecordedMarks readMarks(const QString& file) {
    RecordedMarks marks;
    bool lastWhite = true; // a recording that starts in a flash has missed its start
    double lastLoud = -1e9;
    decodeFrames(file, [&](const AVStream* stream, const AVFrame* frame, double time) {
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            const int w = frame->width;
            const int h = frame->height;
            const auto luma = [&](int x, int y) {
                return double(frame->data[0][y * frame->linesize[0] + x]);
            };
            double sum = 0;
            int count = 0;
            for (int y = h / 5; y < h; y += 8) {
                for (int x = 0; x < w; x += 8) {
                    if (x > w / 3 && x < 2 * w / 3 && y > h / 3 && y < 2 * h / 3)
                        continue;
                    sum += luma(x, y);
                    ++count;
                }
            }
            const double average = count > 0 ? sum / count : 0;
            marks.pictures.push_back({time, average});
            const bool white = average > flashLuma;
            if (white && !lastWhite) {
                const int side = std::min(w, h) / 10;
                double counter = 0;
                int samples = 0;
                for (int y = (h - side) / 2; y < (h + side) / 2; y += 2) {
                    for (int x = (w - side) / 2; x < (w + side) / 2; x += 2, ++samples)
                        counter += luma(x, y);
                }
                // Limited-range luma back to the grey that was drawn.
                const double grey = (counter / std::max(samples, 1) - 16) * 255.0 / 219.0;
                marks.flashes.push_back({time, SyncMarks::kindOfGrey(grey)});
            }
            lastWhite = white;
        } else if (frame->format == AV_SAMPLE_FMT_FLTP) {
            const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
            const int rate = frame->sample_rate > 0 ? frame->sample_rate : 48000;
            const int block = rate / 1000;
            for (int i = 0; i + block <= frame->nb_samples; i += block) {
                double sum = 0;
                for (int k = 0; k < block; ++k)
                    sum += double(samples[i + k]) * samples[i + k];
                if (std::sqrt(sum / block) < beepLevel)
                    continue;
                const double at = time + double(i) / rate;
                if (at - lastLoud > beepQuiet)
                    marks.beeps.push_back(at);
                lastLoud = at;
            }
        }
    });
    return marks;
}

} // namespace murlane::testing
