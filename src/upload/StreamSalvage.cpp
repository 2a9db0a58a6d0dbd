#include "upload/StreamSalvage.h"

#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/r2/MultipartLimits.h"
#include "core/UserReadableError.h"
#include "model/MurlaneError.h"
#include "upload/FragmentedMp4Timeline.h"
#include "upload/MediaStreamingError.h"
#include "upload/Mp4Box.h"
#include "upload/StoredStreamUpload.h"
#include "upload/UploadLogging.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>

namespace murlane {

namespace {

// How much of an object is read to time it: its initialization segment
// lies at its start, its last fragment at its end.
constexpr qint64 initializationBytes = 1024 * 1024;
constexpr qint64 lastFragmentBytes = 4 * 1024 * 1024 - 4096;

// Where the receipts say a whole fragment is known to begin, should the
// copy's index have to be rebuilt, and the part size they were cut in.
std::pair<qint64, qint64> boundaryOf(const SalvageFacts& facts) {
    qint64 boundary = 0;
    qint64 partSize = 0;
    for (const MediaUploadedPart& part : facts.receipts) {
        boundary = std::max(boundary, part.fragmentEnd);
        partSize = std::max(partSize, part.size);
    }
    for (const MediaUploadedPart& part : facts.listed)
        partSize = std::max(partSize, part.size);
    return {boundary, partSize};
}

// A stored stream's initialization segment, from its first bytes: the
// boxes before its first fragment.
QByteArray initializationOf(const QByteArray& start) {
    qint64 at = 0;
    while (const std::optional<Mp4Box> box = Mp4Box::read(QByteArrayView(start).sliced(at), at, start.size())) {
        if (box->type == "moof")
            break;
        at = box->end();
    }
    return start.left(at);
}

SalvageFacts::Copy copyFacts(const MediaStreamingTailReader::Checked& checked) {
    SalvageFacts::Copy copy;
    copy.partSize = checked.partSize;
    copy.firstByte = checked.firstByte;
    copy.verifiedEnd = checked.verifiedEnd;
    copy.initEnd = checked.initEnd;
    for (const MediaStreamingTailReader::SegmentEnd& end : checked.ends)
        copy.ends.append({end.offset, end.seconds});
    // Whole segments the index (or the walk, past a damaged fragment) knew
    // of beyond what checks out: lost, and named. Bytes past the last of
    // them are the segment a crash cut short, lost to any crash.
    copy.damaged = checked.recorded.offset > checked.verifiedEnd;
    if (copy.damaged)
        copy.ends.append({checked.recorded.offset, checked.recorded.seconds});
    return copy;
}

} // namespace

StreamSalvage::StreamSalvage(MediaStreamingUploadJournal& journal, MediaStreamingTransport& transport,
                             OwnR2MediaStreamingTransport* r2, std::function<void()> throwIfCancelled)
    : m_journal(journal)
    , m_transport(transport)
    , m_r2(r2)
    , m_throwIfCancelled(std::move(throwIfCancelled)) {}

MediaStreamingMeetingDescriptor StreamSalvage::descriptorOf(const ActiveMediaUploadJournalEntry& row) {
    return {row.meetingID, row.meetingStartedAt.value_or(row.createdAt), row.callApp, row.callTitle};
}

QCoro::Task<StreamSalvage::Outcome> StreamSalvage::settle(ActiveMediaUploadJournalEntry row, bool copied) {
    const SalvageFacts facts = co_await factsOf(row, copied);
    const SalvagePlan plan = SalvagePlan::decide(facts);
    qCInfo(lcUpload).noquote()
        << QStringLiteral("Salvage of a recording's %1 stream: %2").arg(row.kind, plan.reason);
    switch (plan.action) {
    case SalvagePlan::Action::wait:
        co_return Outcome{};
    case SalvagePlan::Action::forget:
        co_return co_await forget(row, plan);
    case SalvagePlan::Action::keepObject:
        co_return co_await keepObject(row, plan);
    case SalvagePlan::Action::complete:
        co_return co_await complete(row, plan);
    }
    co_return Outcome{};
}

QCoro::Task<SalvageFacts> StreamSalvage::factsOf(const ActiveMediaUploadJournalEntry& row, bool copied) {
    const MediaMultipartUpload upload = *row.upload();
    SalvageFacts facts;
    facts.kind = upload.kind;
    facts.receipts = row.uploadedParts;
    facts.completedRow = row.isCompleted();
    facts.canCut = m_r2 != nullptr;
    if (!m_r2) {
        // Murlane Cloud can neither list parts nor say whether an object exists.
        facts.listing = row.isIntent() ? SalvageFacts::Listing::none : SalvageFacts::Listing::unlisted;
        facts.object = SalvageFacts::Object::unknown;
    } else if (row.isIntent()) {
        // No upload was begun, so nothing can have been completed either.
        facts.listing = SalvageFacts::Listing::none;
        facts.object = SalvageFacts::Object::absent;
    } else {
        const QString key = facts.completedRow ? *row.completedObjectKey : row.objectKey;
        const std::optional<qint64> size = co_await m_r2->objectSize(key);
        m_throwIfCancelled();
        facts.object = size ? SalvageFacts::Object::present : SalvageFacts::Object::absent;
        facts.objectSize = size.value_or(-1);
        if (!size && !facts.completedRow) {
            try {
                const std::optional<QList<MediaUploadedPart>> listed = co_await m_r2->listParts(upload);
                facts.listing = listed ? SalvageFacts::Listing::listed : SalvageFacts::Listing::gone;
                facts.listed = listed.value_or(QList<MediaUploadedPart>());
            } catch (const MurlaneError& error) {
                if (error.kind() != MurlaneError::Kind::invalidResponse)
                    throw;
                qCWarning(lcUpload).noquote()
                    << "R2's list of an interrupted upload's parts was not read:" << error.message();
                facts.listing = SalvageFacts::Listing::unreadable;
            }
            m_throwIfCancelled();
        }
    }
    if (!row.isIntent())
        facts.keptParts = m_journal.keptPartSizes(upload);
    // A completed object is final: its copy has nothing left to give.
    if (copied && !facts.completedRow && facts.object != SalvageFacts::Object::present)
        facts.copy = co_await readCopy(row, facts);
    co_return facts;
}

QCoro::Task<std::optional<SalvageFacts::Copy>>
StreamSalvage::readCopy(const ActiveMediaUploadJournalEntry& row, const SalvageFacts& facts) {
    const MediaMultipartUpload upload = *row.upload();
    const auto [boundary, partSize] = boundaryOf(facts);
    const QString folder = m_journal.tailFolder();
    QFuture<std::optional<MediaStreamingTailReader::Checked>> checking =
        QtConcurrent::run([folder, upload, boundary, partSize] {
            return MediaStreamingTailReader::check(folder, upload.meetingID, upload.kind, boundary, partSize);
        });
    const std::optional<MediaStreamingTailReader::Checked> checked = co_await checking;
    m_throwIfCancelled();
    if (!checked)
        co_return std::nullopt;
    if (!checked->damage.isEmpty())
        qCWarning(lcUpload).noquote()
            << QStringLiteral("The copy on this computer of a recording's %1 stream: %2; it is kept up to "
                              "its last whole segment that checks out.")
                   .arg(rawValue(upload.kind), checked->damage);
    co_return copyFacts(*checked);
}

QCoro::Task<QByteArray> StreamSalvage::readPart(const ActiveMediaUploadJournalEntry& row,
                                                const SalvagePlan& plan, const SalvagePlan::Part& part) {
    const MediaMultipartUpload upload = *row.upload();
    const QString folder = m_journal.tailFolder();
    MediaStreamingUploadJournal* journal = &m_journal;
    const SalvagePlan::Source source = part.source;
    const qint64 partSize = plan.partSize;
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([=]() -> std::optional<QByteArray> {
        if (source == SalvagePlan::Source::copy)
            return MediaStreamingTailReader::readPart(folder, upload.meetingID, upload.kind, partSize,
                                                      part.number, part.from + part.size);
        std::optional<QByteArray> kept = journal->keptPartBytes(upload, part.number);
        if (kept)
            kept->truncate(part.size);
        return kept;
    });
    const std::optional<QByteArray> bytes = co_await reading;
    m_throwIfCancelled();
    if (!bytes || bytes->size() != part.size)
        throw MediaStreamingError::invalidState(
            QStringLiteral("The copy of this recording on this computer changed while it was being sent."));
    co_return *bytes;
}

QCoro::Task<StreamSalvage::Outcome> StreamSalvage::complete(ActiveMediaUploadJournalEntry row,
                                                            const SalvagePlan& plan) {
    const MediaMultipartUpload source = *row.upload();
    MediaMultipartUpload upload = source;
    if (plan.newUpload) {
        // The stream has no upload that holds anything: its copy goes into
        // one of its own, opened now (its row first, so the copy always has one).
        StoredStreamUpload opening(m_transport, m_journal);
        upload = co_await opening.open(descriptorOf(row), upload.kind, !m_r2);
        m_throwIfCancelled();
        if (!row.isIntent())
            m_journal.remove({source});
        row.uploadID = upload.uploadID;
        row.objectKey = upload.objectKey;
    }
    // Where the object is to be cut is on disk before it is completed.
    if (plan.cut)
        m_journal.markCut(upload, plan.end, plan.endSeconds);
    QList<MediaUploadedPart> parts;
    for (const SalvagePlan::Part& part : plan.parts) {
        if (part.source == SalvagePlan::Source::storage) {
            parts.append(part.receipt);
            continue;
        }
        const QByteArray bytes = co_await readPart(row, plan, part);
        MediaUploadedPart receipt = co_await m_transport.uploadPart(bytes, part.number, upload);
        m_throwIfCancelled();
        if (receipt.partNumber != part.number)
            throw MediaStreamingError::transport(
                QStringLiteral("Cloud storage acknowledged the wrong multipart part number."));
        receipt.size = part.size;
        if (&part == &plan.parts.last() && !plan.uncut) {
            receipt.fragmentEnd = plan.end;
            receipt.fragmentEndSeconds = plan.endSeconds;
        }
        // A salvage cut short goes on after the last part the journal heard of.
        MediaStreamingUploadJournal* journal = &m_journal;
        QFuture<bool> noting =
            QtConcurrent::run([journal, upload, receipt] { return journal->recordPart(upload, receipt); });
        co_await noting;
        m_throwIfCancelled();
        parts.append(receipt);
    }
    const QString key = co_await m_transport.completeUpload(upload, parts);
    m_throwIfCancelled();
    // The copy may go only once the storage holds what it was to hold.
    if (m_r2) {
        co_await confirmSize(key, plan.completedEnd);
        if (plan.cut) {
            co_await m_r2->cutObject(key, row.contentType, plan.end);
            m_throwIfCancelled();
            co_await confirmSize(key, plan.end);
        }
    }
    // A cut object is one part (or one for every largest part it holds).
    const qint64 partCount =
        plan.cut ? (plan.end + MultipartLimits::largestPartSize - 1) / MultipartLimits::largestPartSize
                 : qint64(parts.size());
    Kept kept{row, {upload.kind, key, row.contentType, plan.end, partCount}, std::nullopt};
    if (plan.endSeconds >= 0)
        kept.seconds = plan.endSeconds;
    else if (m_r2)
        kept.seconds = co_await timeObject(key, plan.end);
    if (m_r2)
        m_journal.markCompleted(upload, kept.result, QDateTime::currentDateTimeUtc(), kept.seconds,
                                plan.loss);
    else
        m_journal.remove({upload});
    co_return Outcome{Outcome::State::kept, kept, plan.loss};
}

QCoro::Task<StreamSalvage::Outcome> StreamSalvage::keepObject(ActiveMediaUploadJournalEntry row,
                                                              const SalvagePlan& plan) {
    const MediaMultipartUpload upload = *row.upload();
    const QString key = row.completedObjectKey.value_or(row.objectKey);
    // Its size is the storage's word, never a receipt's (one may never have
    // reached the journal), and so is its media time where nothing else knew it.
    Kept kept{row,
              {upload.kind, key, row.contentType, plan.end, row.completedPartCount.value_or(0)},
              row.completedSeconds};
    // A salvage completed it and died before it cut it where it meant to.
    if (!row.isCompleted() && m_r2 && row.cutAt && *row.cutAt < plan.end) {
        co_await m_r2->cutObject(key, row.contentType, *row.cutAt);
        m_throwIfCancelled();
        co_await confirmSize(key, *row.cutAt);
        kept.result.byteCount = *row.cutAt;
        kept.seconds = row.cutAtSeconds;
    }
    std::optional<SalvagePlan::Loss> loss = row.isCompleted() ? row.completedLoss : plan.loss;
    if (!kept.seconds && plan.endSeconds >= 0)
        kept.seconds = plan.endSeconds;
    if (!kept.seconds && m_r2)
        kept.seconds = co_await timeObject(key, plan.end);
    if (!row.isCompleted()) {
        // Completed before the crash: what the upload still holds is of no use.
        co_await m_transport.abortUpload(upload);
        m_throwIfCancelled();
        m_journal.markCompleted(upload, kept.result, QDateTime::currentDateTimeUtc(), kept.seconds, loss);
    }
    co_return Outcome{Outcome::State::kept, kept, loss};
}

QCoro::Task<StreamSalvage::Outcome> StreamSalvage::forget(const ActiveMediaUploadJournalEntry& row,
                                                          const SalvagePlan& plan) {
    const MediaMultipartUpload upload = *row.upload();
    // The storage holds nothing of it (or only a completed object that is gone).
    if (!row.isIntent() && !row.isCompleted()) {
        co_await m_transport.abortUpload(upload);
        m_throwIfCancelled();
        // Another run (a recording's start beside the launch's) may have
        // completed it since it was looked up: its object is then kept.
        if (m_r2) {
            const std::optional<qint64> size = co_await m_r2->objectSize(row.objectKey);
            m_throwIfCancelled();
            if (size) {
                SalvagePlan found;
                found.action = SalvagePlan::Action::keepObject;
                found.end = *size;
                co_return co_await keepObject(row, found);
            }
        }
    }
    m_journal.remove({upload});
    co_return Outcome{Outcome::State::forgotten, std::nullopt, plan.loss};
}

QCoro::Task<> StreamSalvage::confirmSize(const QString& key, qint64 size) {
    const std::optional<qint64> stored = co_await m_r2->objectSize(key);
    m_throwIfCancelled();
    if (stored != size)
        throw MurlaneError::invalidResponse(
            QStringLiteral("R2 holds a salvaged recording of %1 bytes where it was to hold %2.")
                .arg(stored.value_or(0))
                .arg(size));
}

QCoro::Task<std::optional<double>> StreamSalvage::timeObject(const QString& key, qint64 size) {
    if (!m_r2 || size <= 0)
        co_return std::nullopt;
    try {
        const QByteArray start = co_await m_r2->readObjectRange(key, 0, std::min(size, initializationBytes));
        m_throwIfCancelled();
        const qint64 tailSize = std::min(size, lastFragmentBytes);
        const QByteArray tail = co_await m_r2->readObjectRange(key, size - tailSize, tailSize);
        m_throwIfCancelled();
        co_return FragmentedMp4Timeline::lastFragmentEnd(initializationOf(start), tail);
    } catch (...) {
        // The length is for the meeting's record only: the recording is safe without it.
        m_throwIfCancelled();
        qCWarning(lcUpload).noquote() << "A salvaged recording's length was not read from R2:"
                                      << userReadableText(std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace murlane
