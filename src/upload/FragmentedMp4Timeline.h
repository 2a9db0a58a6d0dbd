#pragma once

#include "upload/Mp4Movie.h"

#include <QByteArray>

#include <optional>

namespace murlane {

// The media time that a stream of fragmented MP4 has reached, read from its
// segments as they go by: the initialization segment names each track's
// clock, and each movie fragment says where it starts and how long its
// samples last. The salvage of a recording cut short by a crash needs to know
// how much of the call its whole fragments hold, and by then the bytes are
// only in the cloud. Anything it cannot read (a segment that is not MP4,
// a fragment of a track without a clock) tells nothing and changes nothing.
class FragmentedMp4Timeline {
public:
    // Reads one segment and gives the media end, in seconds, of the last
    // fragment it holds: 0 for an initialization segment, nothing when it
    // holds no readable fragment.
    std::optional<double> read(const QByteArray& segment);

    // The media end, in seconds, of an object of a stream whose
    // initialization segment is `initialization`, from its last bytes
    // (`tail`, which ends where the object ends and holds its last fragment
    // whole): the end of that fragment, a moof and its mdat that check out.
    // Nothing when no such fragment ends the tail, or the initialization
    // segment cannot be read.
    static std::optional<double> lastFragmentEnd(const QByteArray& initialization, const QByteArray& tail);

private:
    std::optional<Mp4Movie> m_movie;
};

} // namespace murlane
