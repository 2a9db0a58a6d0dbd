#include "upload/FragmentedMp4Timeline.h"

#include "upload/Mp4Fragment.h"

#include <algorithm>

namespace murlane {

namespace {

// The media end of the fragments that follow one another from `from` to the
// end of `data`, each a moof with its mdat right after it that it fills, in
// rising order; nothing unless they reach the end exactly (or a fragment
// index that ends there).
std::optional<double> fragmentsToEnd(const QByteArray& data, qint64 from, const Mp4Movie& movie) {
    std::optional<double> end;
    std::optional<quint32> sequence;
    for (qint64 at = from; at < data.size();) {
        const auto header = [&](qint64 start) {
            return QByteArrayView(data).sliced(start, std::min(Mp4Box::largestHeader, data.size() - start));
        };
        const std::optional<Mp4Box> moof = Mp4Box::read(header(at), at, data.size());
        // A finished stream's fragment index may follow its last fragment.
        if (moof && moof->type == "mfra" && moof->end() == data.size() && end)
            return end;
        if (!moof || moof->type != "moof")
            return std::nullopt;
        const std::optional<Mp4Box> mdat = Mp4Box::read(header(moof->end()), moof->end(), data.size());
        const std::optional<Mp4Fragment> fragment =
            mdat ? Mp4Fragment::read(data, *moof, 0, &movie) : std::nullopt;
        const std::optional<double> fragmentEnd = fragment ? fragment->endSeconds(movie) : std::nullopt;
        if (!fragment || !fragment->fills(*mdat) || !fragmentEnd ||
            (sequence && fragment->sequence <= *sequence))
            return std::nullopt;
        sequence = fragment->sequence;
        end = std::max(end.value_or(0.0), *fragmentEnd);
        at = mdat->end();
    }
    return end;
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
    // The tail may begin anywhere, even inside a box: each place that could
    // be the start of a moof is tried, the earliest from which whole
    // fragments lead to the end wins.
    for (qint64 type = tail.indexOf("moof", 4); type >= 4; type = tail.indexOf("moof", type + 1)) {
        if (const std::optional<double> end = fragmentsToEnd(tail, type - 4, *movie))
            return end;
    }
    return std::nullopt;
}

} // namespace murlane
