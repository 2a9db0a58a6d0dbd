#pragma once

#include <QByteArray>
#include <QHash>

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

    // The media end, in seconds, of a stored stream: its initialization
    // segment read from `start` (its first bytes), its last fragment found
    // whole at the very end of `tail` (its last bytes). Nothing when either
    // cannot be read.
    static std::optional<double> lastFragmentEnd(const QByteArray& start, const QByteArray& tail);

private:
    struct Track {
        quint32 timescale = 0;
        quint32 defaultSampleDuration = 0;
    };

    void readMovie(const char* data, qsizetype size);
    void readTrack(const char* data, qsizetype size);
    std::optional<double> readFragment(const char* data, qsizetype size) const;

    QHash<quint32, Track> m_tracks;
};

} // namespace murlane
