#pragma once

#include "cloud/streaming/MediaStreamingMediaResult.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "upload/ActiveMediaUploadJournalEntry.h"
#include "upload/MediaStreamingTailReader.h"
#include "upload/MediaStreamingUploadJournal.h"
#include "upload/SalvagePlan.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace murlane {

class OwnR2MediaStreamingTransport;

// Salvages one stream of a recording that a crash cut short: reads what its
// journal row, the storage and the copy on disk hold (SalvageFacts), asks
// SalvagePlan what to do, and carries that out. Its failures (the network,
// the storage, the journal) are passed on; the row then stays as the steps
// before left it, for a later run.
class StreamSalvage {
public:
    // What the stream kept: the row of the upload that holds it now (a new
    // one when the copy went into an upload of its own), the stored object
    // and its media time, when known.
    struct Kept {
        ActiveMediaUploadJournalEntry row;
        MediaStreamingMediaResult result;
        std::optional<double> seconds;
    };

    struct Outcome {
        enum class State {
            // The object holds the stream (completed now or before).
            kept,
            // Nothing of it was left to keep; its row is gone.
            forgotten,
            // Nothing was touched: the row, its upload and its copy wait.
            waiting,
        };
        State state = State::waiting;
        std::optional<Kept> kept;
        // The whole fragments it could not keep.
        std::optional<SalvagePlan::Loss> loss;
    };

    // `r2` is the user's R2 transport when the row's upload is there (it can
    // list parts and look objects up), nothing for Murlane Cloud. `cancelled`
    // is asked after every step that waited.
    StreamSalvage(MediaStreamingUploadJournal& journal, MediaStreamingTransport& transport,
                  OwnR2MediaStreamingTransport* r2, std::function<void()> throwIfCancelled);

    // `copied`: the folder holds a copy of the stream.
    QCoro::Task<Outcome> settle(ActiveMediaUploadJournalEntry row, bool copied);

    // The descriptor of the meeting a row belongs to.
    static MediaStreamingMeetingDescriptor descriptorOf(const ActiveMediaUploadJournalEntry& row);

private:
    QCoro::Task<SalvageFacts> factsOf(const ActiveMediaUploadJournalEntry& row, bool copied);
    QCoro::Task<std::optional<SalvageFacts::Copy>> readCopy(const ActiveMediaUploadJournalEntry& row,
                                                            const SalvageFacts& facts);
    QCoro::Task<Outcome> complete(ActiveMediaUploadJournalEntry row, const SalvagePlan& plan);
    QCoro::Task<Outcome> keepObject(ActiveMediaUploadJournalEntry row, const SalvagePlan& plan);
    QCoro::Task<Outcome> forget(const ActiveMediaUploadJournalEntry& row, const SalvagePlan& plan);
    // The bytes of one planned part, from the copy or the journal's kept bytes.
    QCoro::Task<QByteArray> readPart(const ActiveMediaUploadJournalEntry& row, const SalvagePlan& plan,
                                     const SalvagePlan::Part& part);
    // Throws unless the storage holds `size` bytes at `key`.
    QCoro::Task<> confirmSize(const QString& key, qint64 size);
    // The media time at the end of a stored object, read from its first and
    // last bytes; nothing when the storage cannot be read from or the
    // object's fragments cannot be told apart.
    QCoro::Task<std::optional<double>> timeObject(const QString& key, qint64 size);

    MediaStreamingUploadJournal& m_journal;
    MediaStreamingTransport& m_transport;
    OwnR2MediaStreamingTransport* m_r2;
    std::function<void()> m_throwIfCancelled;
};

} // namespace murlane
