#pragma once

#include "model/MeetingPayload.h"
#include "model/MeetingRecord.h"

#include <QList>
#include <QUuid>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace murlane {

class MediaStreamingTransport;
struct TransportEnvironment;

// The meeting records one storage keeps beside the recordings: the managed
// cloud's meeting records, or the manifests in the user's own bucket. The
// manager speaks to both through this, as the uploads speak to both through
// MediaStreamingTransport. An implementation holds only its configuration;
// an incomplete one fails on the first operation with that operation's own
// text, so the user reads what was being tried. Failures are thrown.
class MeetingCloud {
public:
    virtual ~MeetingCloud() = default;

    // Writes the cloud copy of a meeting's record.
    virtual QCoro::Task<> persist(MeetingPayload payload, bool storesTranscript, bool hasScreenRecording,
                                  bool hasAudioRecording, bool isComplete) = 0;
    // Every meeting the storage holds, in library order.
    virtual QCoro::Task<QList<MeetingRecord>> list() = 0;
    // The storage's own copy of one meeting; none where it keeps no copy to
    // read, or the copy is gone.
    virtual QCoro::Task<std::optional<MeetingRecord>> detail(QUuid id) = 0;
    // Deletes a meeting from the library's storage: its record and recordings.
    virtual QCoro::Task<> remove(MeetingRecord record) = 0;
    // Removes what the storage holds of a recording that never became a meeting.
    virtual QCoro::Task<> discard(QUuid id) = 0;

    // The transport that uploads and serves this storage's recordings.
    // Throws (MurlaneError invalidConfiguration) when the storage lacks what
    // it signs requests with.
    virtual std::shared_ptr<MediaStreamingTransport>
    streamingTransport(const TransportEnvironment& environment) const = 0;
};

} // namespace murlane
