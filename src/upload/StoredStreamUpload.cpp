/*
 * Sends what remains of an on-disk stream copy as numbered multipart parts. An upload comes from
 * open or from an earlier run; continues tests whether its receipts line up with the copy, and
 * sendRest relies on that match because it works out where to resume from the number of receipts
 * alone. Journal writes and disk reads run on pool threads and are awaited one by one, so part
 * order and journal order agree.
 */
#include "upload/StoredStreamUpload.h"

#include "cloud/r2/MultipartLimits.h"
#include "upload/MediaStreamingError.h"
#include "upload/MediaStreamingTail.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>

namespace murlane {

// Only references are kept: the transport, the journal and this object must outlive any task still
// running.
StoredStreamUpload::StoredStreamUpload(MediaStreamingTransport& transport,
                                       MediaStreamingUploadJournal& journal)
    : m_transport(transport)
    , m_journal(journal) {}

// With 8 MiB parts and two receipts (16 MiB), a copy ending at 20 MiB continues; one ending at 16
// MiB has nothing left to send, and a shorter receipt fails at once. With no receipts, any
// non-empty copy continues.
bool StoredStreamUpload::continues(const QList<MediaUploadedPart>& acknowledged,
                                   const MediaStreamingTailReader::Stored& stored) {
    qint64 sent = 0;
    for (const MediaUploadedPart& part : acknowledged) {
        if (part.size != stored.partSize)
            return false;
        sent += part.size;
    }
    return stored.end > sent;
}

QCoro::Task<MediaMultipartUpload> StoredStreamUpload::open(MediaStreamingMeetingDescriptor descriptor,
                                                           MeetingMediaKind kind, bool announce) {
    if (announce)
        co_await m_transport.registerMeeting(descriptor);
    const QString contentType = MediaStreamingError::contentType(kind);
    const MediaMultipartUpload upload =
        co_await m_transport.beginUpload(descriptor.meetingID, kind, contentType);
    MediaStreamingUploadJournal* journal = &m_journal;
    QFuture<void> recording = QtConcurrent::run([journal, upload, descriptor] {
        journal->record(upload, descriptor, QDateTime::currentDateTimeUtc());
    });
    // Waiting here puts the upload's row in the journal before a caller can send parts to it.
    co_await recording;
    co_return upload;
}

// Arguments are taken by value because the coroutine suspends, and references to a caller's
// temporaries could dangle by then.
QCoro::Task<QList<MediaUploadedPart>>
StoredStreamUpload::sendRest(MediaMultipartUpload upload, QList<MediaUploadedPart> acknowledged,
                             MediaStreamingTailReader::Stored stored,
                             std::function<void(const MediaUploadedPart&)> sent) {
    if (stored.partSize > MultipartLimits::largestPartSize)
        throw MediaStreamingError::invalidState(
            QStringLiteral("The copy of this recording on this computer is damaged: its index names parts of "
                           "%1 MiB, more than an upload part can hold.")
                .arg(stored.partSize / (1024 * 1024)));
    const QString folder = m_journal.tailFolder();
    QList<MediaUploadedPart> parts = std::move(acknowledged);
    // Rounds up so a short tail gets its own part: 20 MiB in 8 MiB parts gives 3, and 16 MiB gives
    // 2.
    const int last = int((stored.end + stored.partSize - 1) / stored.partSize);
    // Receipts must be parts 1 to n without gaps, since two of them make this start at 3. If they
    // already reach the last part, they are returned as they came.
    for (int number = int(parts.size()) + 1; number <= last; ++number) {
        QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([folder, upload, stored, number] {
            return MediaStreamingTailReader::readPart(folder, upload.meetingID, upload.kind, stored.partSize,
                                                      number, stored.end);
        });
        const std::optional<QByteArray> bytes = co_await reading;
        if (!bytes)
            throw MediaStreamingError::invalidState(
                QStringLiteral("The copy of this recording on this computer is incomplete."));
        MediaUploadedPart part = co_await m_transport.uploadPart(*bytes, number, upload);
        // Checked before journalling, so a mismatched receipt is neither recorded nor returned.
        if (part.partNumber != number)
            throw MediaStreamingError::transport(
                QStringLiteral("Cloud storage acknowledged the wrong multipart part number."));
        // The size is what was read, as the last part may be shorter than the rest.
        part.size = bytes->size();
        if (number == last) {
            // The copy ends with a whole segment, and so does the stored recording.
            part.fragmentEnd = stored.end;
            part.fragmentEndSeconds = stored.endSeconds;
        }
        // A send cut short goes on after the last part the journal heard of.
        MediaStreamingUploadJournal* journal = &m_journal;
        QFuture<bool> noting =
            QtConcurrent::run([journal, upload, part] { return journal->recordPart(upload, part); });
        co_await noting;
        parts.append(part);
        // Calling an empty std::function would throw, and the callback is optional.
        if (sent)
            sent(part);
    }
    co_return parts;
}

} // namespace murlane
