#pragma once

#include "cloud/streaming/MediaMultipartUpload.h"
#include "cloud/streaming/MediaStreamingMeetingDescriptor.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "cloud/streaming/MediaUploadedPart.h"
#include "upload/MediaStreamingTailReader.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QCoroTask>
#include <QList>

#include <functional>

namespace murlane {

// Sends a stream's copy on disk to the cloud: what a recording kept on this
// computer because the cloud could not be reached, or what a crash left
// beside the parts the cloud had acknowledged. The copy's parts go one at a
// time, in order, each read from disk off the GUI thread, and each receipt
// is journalled as it comes, so a send cut short goes on from there next
// time. Failures are the backend's or the journal's, passed on unchanged.
class StoredStreamUpload {
public:
    StoredStreamUpload(MediaStreamingTransport& transport, MediaStreamingUploadJournal& journal);

    // Whether the copy goes on where the acknowledged parts end: each of them
    // as long as the copy's parts, and the copy longer than all of them.
    static bool continues(const QList<MediaUploadedPart>& acknowledged,
                          const MediaStreamingTailReader::Stored& stored);

    // Begins the upload of a stream that has none yet and journals it (its
    // intent row, when there is one, becomes its row). With `announce`, the
    // meeting is registered with the backend first.
    QCoro::Task<MediaMultipartUpload> open(MediaStreamingMeetingDescriptor descriptor, MeetingMediaKind kind,
                                           bool announce);
    // Sends every part of the copy beyond the acknowledged ones and returns
    // all the upload's parts, in order; `sent`, when given, hears of each
    // part once its receipt is journalled.
    QCoro::Task<QList<MediaUploadedPart>> sendRest(MediaMultipartUpload upload,
                                                   QList<MediaUploadedPart> acknowledged,
                                                   MediaStreamingTailReader::Stored stored,
                                                   std::function<void(const MediaUploadedPart&)> sent = {});

private:
    MediaStreamingTransport& m_transport;
    MediaStreamingUploadJournal& m_journal;
};

} // namespace murlane
