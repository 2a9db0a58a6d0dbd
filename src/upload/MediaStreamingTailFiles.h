#pragma once

#include "model/MeetingMediaKind.h"

#include <QString>
#include <QUuid>

namespace murlane {

// The files of one stream's copy on disk and the layout of its index, which
// the copy's writer (MediaStreamingTail) and its reader
// (MediaStreamingTailReader) must agree on to the byte.
namespace MediaStreamingTailFiles {

// The index: a mark and the part size, then its records. An index of the
// first version holds one record per whole segment: where it ends and its
// media time. This version's records each name a run of bytes within one
// part file (from the end of the record before) with their checksum, and
// whether a whole segment ends there; a segment that crosses into another
// part file has a record at each crossing, so every part file can be
// checked on its own, whichever were let go of before it.
inline constexpr char firstIndexMark[8] = {'M', 'L', 'T', 'A', 'I', 'L', '0', '1'};
inline constexpr char indexMark[8] = {'M', 'L', 'T', 'A', 'I', 'L', '0', '2'};
inline constexpr qint64 headerSize = 16;
inline constexpr qint64 firstRecordSize = 16;
inline constexpr qint64 recordSize = 24;
inline constexpr quint32 wholeSegment = 1;

// What the names of all files of one stream's copy begin with: "<meeting>-<kind>".
QString prefixOf(const QUuid& meetingID, MeetingMediaKind kind);
// "<prefix>.ends": the index.
QString indexPath(const QString& folder, const QString& prefix);
// "<prefix>-<n>.part": the bytes of upload part n.
QString partPath(const QString& folder, const QString& prefix, int number);
// "<prefix>.init": the stream's initialization segment once more, so that
// fragments can be timed after the part file that began the stream was let go of.
QString initPath(const QString& folder, const QString& prefix);

} // namespace MediaStreamingTailFiles

} // namespace murlane
