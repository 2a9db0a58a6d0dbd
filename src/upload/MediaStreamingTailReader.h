#pragma once

#include "model/MeetingMediaKind.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// Reads the copy on disk of a stream that MediaStreamingTail wrote (see
// there, and MediaStreamingTailFiles for its files), for the salvage after a
// crash and for the sending of a call kept on disk. Nothing in the copy is
// taken on trust: its folder and files are never reached through a link, an
// index whose part size no upload takes is refused before anything is set
// aside for it, bytes are read in bounded pieces, and a lost, zeroed or
// first-version index is made up for by walking the fragments themselves,
// each checked before it counts. Every function reads the disk: call them
// off the GUI thread.
class MediaStreamingTailReader {
public:
    // What the index of one stream's copy says it holds.
    struct Stored {
        qint64 partSize = 0;
        // Where the last whole segment on disk ends, from the stream's start,
        // and the media time there (-1 when not known).
        qint64 end = 0;
        double endSeconds = -1;
        // Whole segments on disk, the initialization segment counted.
        qint64 segments = 0;
        // More than a stream's initialization segment: something to play.
        bool holdsMedia() const { return segments >= 2; }
    };

    // Where a whole segment ends, from the stream's start, and the media
    // time there (-1 when not known).
    struct SegmentEnd {
        qint64 offset = 0;
        double seconds = -1;
    };

    // What a salvage may send of a stored copy, read and checked on disk.
    struct Checked {
        qint64 partSize = 0;
        // Where the bytes the copy still holds begin: the start of its first part file.
        qint64 firstByte = 0;
        // The bytes held from firstByte are whole and as written up to here.
        qint64 verifiedEnd = 0;
        // Where the bytes the part files hold end, one file after the other
        // from firstByte without a gap (a missing, refused or short file ends
        // them), whether they check out or not: what lies between the last
        // of `ends` and here was on disk but is not kept (damaged, or the
        // segment a crash cut short), and what the copy says lies beyond
        // here (`recorded`) is not on disk at all.
        qint64 heldEnd = 0;
        // The whole segment ends known up to verifiedEnd, ascending; those
        // before firstByte are of bytes the cloud acknowledged.
        QList<SegmentEnd> ends;
        // The end of the stream's initialization segment, when known (-1 otherwise).
        qint64 initEnd = -1;
        // Where the copy says the stream ends, whether its bytes are there or
        // not: the index's last whole segment, or the last whole fragment a
        // walk found, past damage too (a fragment that reads on its own).
        // Its seconds against those of the last of `ends` are the media time lost.
        SegmentEnd recorded;
        // The index was lost, unreadable, zeroed or broken off: the segment
        // ends after its last good record are the walk's.
        bool rebuilt = false;
        // What was found wrong, for the log; empty when nothing.
        QString damage;
    };

    // What the index of one stream's copy says; nothing when there is no
    // index that can be read, or when it names nothing a record could (a
    // zeroed one). A copy without a readable index may still hold media:
    // see mayHoldMedia().
    static std::optional<Stored> stored(const QString& folder, const QUuid& meetingID, MeetingMediaKind kind);
    // Whether the copy may hold something to play, and so is worth a check():
    // its index names two whole segments or more, or part files are there
    // and the index is missing, unreadable, zeroed or broken off.
    static bool mayHoldMedia(const QString& folder, const QUuid& meetingID, MeetingMediaKind kind);
    // Reads a stream's copy and checks it: each run of bytes against its
    // checksum (in an index of the first version, which has none, the
    // fragments are walked and checked). Where the index is lost, unreadable,
    // zeroed or broken off, the fragments are walked from its last good
    // segment end, else from the stream's start when part file 1 is there,
    // else from `boundary`, where a fragment is known to begin; timed by the
    // stream's initialization segment (its own, or its copy in the .init
    // file). The part size is the index's, else `partSize`, else what the
    // part files tell. Nothing when the folder holds nothing of the stream,
    // or nothing that can be placed in it.
    static std::optional<Checked> check(const QString& folder, const QUuid& meetingID, MeetingMediaKind kind,
                                        qint64 boundary, qint64 partSize);
    // The bytes of part `number` of a stored copy, cut at `end`; nothing when
    // its file is missing, shorter, or reached through a link.
    static std::optional<QByteArray> readPart(const QString& folder, const QUuid& meetingID,
                                              MeetingMediaKind kind, qint64 partSize, int number, qint64 end);
    // The streams the folder holds a copy of: an index or part files (an
    // initialization segment alone is no copy).
    static QList<QPair<QUuid, MeetingMediaKind>> listed(const QString& folder);
};

} // namespace murlane
