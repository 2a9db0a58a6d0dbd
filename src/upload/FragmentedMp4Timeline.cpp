#include "upload/FragmentedMp4Timeline.h"

#include "upload/Mp4Fragment.h"

#include <algorithm>

namespace murlane {

namespace {

// The box of data that begins at `at`, whole within it.
std::optional<Mp4Box> boxIn(const QByteArray& data, qint64 at) {
    if (at < 0 || at > data.size())
        return std::nullopt;
    return Mp4Box::read(QByteArrayView(data).sliced(at, std::min(Mp4Box::largestHeader, data.size() - at)),
                        at, data.size());
}

// The media end of the fragment whose moof begins at `from` in `data`, when
// its mdat follows it, ends where data ends and is filled by its samples.
std::optional<double> fragmentEndingAt(const QByteArray& data, qint64 from, const Mp4Movie& movie) {
    const std::optional<Mp4Box> moof = boxIn(data, from);
    const std::optional<Mp4Box> mdat = moof ? boxIn(data, moof->end()) : std::nullopt;
    if (!moof || moof->type != "moof" || !mdat || mdat->end() != data.size())
        return std::nullopt;
    const std::optional<Mp4Fragment> fragment = Mp4Fragment::read(data, *moof, 0, &movie);
    if (!fragment || !fragment->fills(*mdat))
        return std::nullopt;
    return fragment->endSeconds(movie);
}

} // namespace

std::optional<double> FragmentedMp4Timeline::read(const QByteArray& segment) {
    const std::optional<QList<Mp4Box>> boxes = Mp4Box::children(segment, 0, segment.size());
    if (!boxes)
        return std::nullopt;
    std::optional<double> end;
    bool initialization = false;
    for (const Mp4Box& box : *boxes) {
        if (box.type == "moov") {
            if (std::optional<Mp4Movie> movie = Mp4Movie::read(segment, box)) {
                m_movie = std::move(movie);
                initialization = true;
            }
        } else if (box.type == "moof" && m_movie) {
            const std::optional<Mp4Fragment> fragment = Mp4Fragment::read(segment, box, 0, &*m_movie);
            if (const std::optional<double> fragmentEnd =
                    fragment ? fragment->endSeconds(*m_movie) : std::nullopt)
                end = std::max(end.value_or(0.0), *fragmentEnd);
        }
    }
    if (!end && initialization)
        return 0.0;
    return end;
}

std::optional<double> FragmentedMp4Timeline::lastFragmentEnd(const QByteArray& initialization,
                                                             const QByteArray& tail) {
    const std::optional<Mp4Movie> movie = Mp4Movie::ofInitialization(initialization);
    if (!movie)
        return std::nullopt;
    // A finished file of FFmpeg's own ends with its fragment index: its
    // fragments end before it.
    const std::optional<Mp4Box> index = boxIn(tail, tail.lastIndexOf("mfra") - 4);
    const bool indexed = index && index->type == "mfra" && index->end() == tail.size();
    const QByteArray fragments = indexed ? tail.left(index->start) : tail;
    // The tail may begin anywhere, even inside a box, and an mdat may hold
    // anything: each place that could begin the last moof is tried, from the
    // end back, and only a whole fragment that checks out and ends the tail counts.
    for (qsizetype type = fragments.lastIndexOf("moof"); type >= 4;
         type = fragments.lastIndexOf("moof", type - 1)) {
        if (const std::optional<double> end = fragmentEndingAt(fragments, type - 4, *movie))
            return end;
    }
    return std::nullopt;
}

} // namespace murlane
