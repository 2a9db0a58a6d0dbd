#pragma once

#include "cloud/streaming/MediaUploadedPart.h"
#include "model/MeetingMediaKind.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace murlane {

// What the salvage of one stream does after a crash, decided in one place
// from everything that was read about it: the journal's row and receipts,
// what the storage says the upload holds, whether its object exists, and
// what the copy on disk holds, checked. None of it is taken on trust: the
// storage's listing may be unsound, a receipt may never have been written,
// the copy may be cut short, damaged or without its index. The decision is
// a pure function of those facts, so every case is a row of a table; the
// salvage only carries it out.
//
// The recording is a stream of bytes. Every part of a multipart upload but
// the last holds `partSize` of them, part n from (n - 1) * partSize on, and
// the stored object must end on a whole fragment: where one ends is known
// from the receipts (each names the last whole fragment the stream held by
// the end of its part), from the copy's index or its walk, and from a part
// shorter than the others, which only ever ends a stream or a salvage cut.
// The plan keeps the longest whole-fragment prefix of the recording that
// every byte before it reaches: parts the storage holds, kept as they are,
// and the rest sent from the copy or from the journal's kept bytes of the
// last acknowledged part. Whatever whole fragments it knew of past that end
// are named as lost.
struct SalvageFacts {
    // Where a whole fragment (or segment) of the stream ends, from its
    // start, and the media time there (-1 when not known).
    struct FragmentEnd {
        qint64 offset = 0;
        double seconds = -1;
    };

    // What the copy on disk holds of the stream, read and checked.
    struct Copy {
        // The part size the copy's files are cut in.
        qint64 partSize = 0;
        // The bytes it holds begin here (the start of its first part file)...
        qint64 firstByte = 0;
        // ... and are whole and as written up to here.
        qint64 verifiedEnd = 0;
        // Whole fragment ends it knows, those before firstByte included
        // (their bytes were acknowledged and let go of).
        QList<FragmentEnd> ends;
        // Where the stream's initialization segment ends (-1 when not known).
        qint64 initEnd = -1;
        // Whole segments it knew of lie past verifiedEnd: something was
        // found wrong before them (not just the unfinished fragment a crash
        // leaves).
        bool damaged = false;
    };

    // What the storage says the upload holds.
    enum class Listing {
        // The row names no upload: its begin was never answered.
        none,
        // The storage listed the parts it holds (`listed`).
        listed,
        // The storage no longer knows the upload: it holds nothing of it.
        gone,
        // The storage cannot list parts (Murlane Cloud): the receipts are all
        // that is known of what it holds.
        unlisted,
        // The storage's answer could not be read or trusted.
        unreadable,
    };

    // What the storage says of the object the upload completes into.
    enum class Object {
        absent,
        // Completed before the crash, `objectSize` bytes.
        present,
        // The storage cannot say (Murlane Cloud).
        unknown,
    };

    MeetingMediaKind kind = MeetingMediaKind::screen;
    // The journal marked the upload completed.
    bool completedRow = false;
    Listing listing = Listing::none;
    QList<MediaUploadedPart> listed;
    Object object = Object::unknown;
    qint64 objectSize = -1;
    // The journal's receipts, as read.
    QList<MediaUploadedPart> receipts;
    // The parts whose bytes the journal kept beside it, and how many bytes
    // each file holds.
    QHash<int, qint64> keptParts;
    std::optional<Copy> copy;
    // The storage can cut a stored object to its first bytes in place (R2):
    // a whole fragment that ends inside a part it holds can end the object
    // even where no copy of that part's bytes is left on this computer.
    bool canCut = false;
};

struct SalvagePlan {
    enum class Action {
        // Nothing is touched now: the row, its upload and its copy wait for a
        // later run (or the user's discard).
        wait,
        // Nothing anywhere is worth keeping: the upload is aborted and the
        // row forgotten.
        forget,
        // The object was completed before the crash: it is kept as it is.
        keepObject,
        // The upload is completed with `parts`, those not from the storage
        // sent first.
        complete,
    };

    // Where the bytes of one part of the completed object come from.
    enum class Source {
        // The part the storage holds, as it is.
        storage,
        // Read from the copy on disk.
        copy,
        // Read from the journal's kept bytes of that part.
        keptBytes,
    };

    struct Part {
        int number = 0;
        // The part's bytes, from the stream's start.
        qint64 from = 0;
        qint64 size = 0;
        Source source = Source::storage;
        // The storage's receipt, for a part it holds.
        MediaUploadedPart receipt{};
    };

    // Why whole fragments were lost.
    enum class Cause {
        // The copy on this computer was cut short or damaged.
        damagedCopy,
        // The storage holds the upload with a part missing.
        missingPart,
    };

    struct Loss {
        qint64 bytes = 0;
        // -1 when not known at all.
        double seconds = -1;
        // The seconds were reckoned from the bytes at the stream's rate.
        bool estimated = false;
        Cause cause = Cause::damagedCopy;

        QJsonObject toJson() const;
        // Nothing for anything but a loss this program wrote.
        static std::optional<Loss> fromJson(const QJsonValue& value);
        bool operator==(const Loss&) const = default;
    };

    Action action = Action::wait;
    // complete: the parts go into a new upload of the stream, the old one
    // holding nothing (or never having been begun).
    bool newUpload = false;
    QList<Part> parts;
    qint64 partSize = 0;
    // Where the stored object ends, a whole fragment, and the media time
    // there (-1: read it from the object).
    qint64 end = 0;
    double endSeconds = -1;
    // complete: the last part is the storage's whole, and the completed
    // object (`completedEnd` bytes) is then cut to `end` in place.
    bool cut = false;
    qint64 completedEnd = 0;
    std::optional<Loss> loss;
    // The object ends where no whole fragment is known to end: no receipt,
    // index or walk names one (receipts of an older version).
    bool uncut = false;
    // The copy may go once the object is confirmed: everything it holds
    // that can ever be kept is in it.
    bool copyDone = false;
    // Why, in a line for the log.
    QString reason;

    static SalvagePlan decide(const SalvageFacts& facts);

    // What the loss cost, in the user's words, for the meeting's record:
    // "the last 9.5 s of the screen recording".
    static QString lossText(MeetingMediaKind kind, const Loss& loss);
};

} // namespace murlane
