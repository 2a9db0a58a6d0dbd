#pragma once

#include "upload/Mp4Box.h"
#include "upload/Mp4Movie.h"

#include <QByteArrayView>
#include <QList>

#include <optional>

namespace murlane {

// What the moof of one movie fragment says: its sequence number, how long
// its samples last in each track, and where their bytes lie. Read with the
// rules a stream of ours keeps, so that a fragment a disk or a hand changed
// is told from one as written: every box inside whole, an mfhd, and in each
// traf a tfhd, a tfdt and runs (trun) whose fields fill them exactly.
struct Mp4Fragment {
    struct Track {
        quint32 id = 0;
        // In the track's clock; the duration is not known when no sample
        // duration is given and no default either.
        quint64 start = 0;
        std::optional<quint64> duration;
    };
    // The bytes of one run of samples, in the positions of what the moof was read from.
    struct Run {
        qint64 start = 0;
        qint64 size = 0;
    };

    quint32 sequence = 0;
    QList<Track> tracks;
    QList<Run> runs;

    // The moof box `moof` of data, where data[0] lies at `origin` of the
    // stream (data offsets from a tfhd are the stream's own). `movie` gives
    // the defaults a run may leave out, and when given, the fragment's
    // tracks must be its. Nothing when the fragment cannot be read.
    static std::optional<Mp4Fragment> read(QByteArrayView data, const Mp4Box& moof, qint64 origin,
                                           const Mp4Movie* movie);
    // Whether the samples' bytes fill the payload of `mdat` exactly, each run
    // inside it (`mdat` in the stream's positions, as the runs).
    bool fills(const Mp4Box& mdat) const;
    // The media end of the fragment, in seconds: the latest end of its
    // tracks whose clock the movie knows; nothing when it knows none.
    std::optional<double> endSeconds(const Mp4Movie& movie) const;
};

} // namespace murlane
