/*
 * Converts one journal row of a multipart upload to JSON and back, and derives from it what later
 * steps can use: the parts worth keeping, the upload it describes and the finished result.
 * toJson() and fromJson() must agree key by key. Unset optional values are left out when writing,
 * and missing ones are read as unset. The kind stays raw text in the row, so one this program does
 * not know survives reading and writing and is turned down only when upload() needs the parsed
 * value.
 */
#include "upload/ActiveMediaUploadJournalEntry.h"

#include "model/JsonCoding.h"

#include <QJsonArray>

#include <algorithm>

namespace murlane {

namespace {

// Adds the journal's own fields to each part's JSON. A negative value means unknown: the two
// fragment fields are then left out, while 0 is a real value and is written. The size is written
// even when it is -1 and reads back as such.
QJsonArray receiptsToJson(const QList<MediaUploadedPart>& parts) {
    QJsonArray array;
    for (const MediaUploadedPart& part : parts) {
        QJsonObject object = part.toJson();
        object.insert(QStringLiteral("size"), part.size);
        if (part.fragmentEnd >= 0)
            object.insert(QStringLiteral("fragmentEnd"), part.fragmentEnd);
        if (part.fragmentEndSeconds >= 0)
            object.insert(QStringLiteral("fragmentEndSeconds"), part.fragmentEndSeconds);
        array.append(object);
    }
    return array;
}

// A missing list is an empty one, but a list of the wrong shape throws, and with it the reading of
// the whole row fails.
QList<MediaUploadedPart> receiptsFromJson(const QJsonObject& object) {
    const QJsonValue value = object.value(QLatin1StringView("uploadedParts"));
    if (json::isAbsent(value))
        return {};
    if (!value.isArray())
        throw JsonDecodeError(QStringLiteral("uploadedParts"), QStringLiteral("not an array"));
    QList<MediaUploadedPart> parts;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isObject())
            throw JsonDecodeError(QStringLiteral("uploadedParts"), QStringLiteral("not an object"));
        const QJsonObject receipt = item.toObject();
        MediaUploadedPart part = MediaUploadedPart::fromJson(receipt);
        // A receipt without a size is still accepted here; the -1 makes salvageableParts() stop at
        // it later.
        part.size = json::optionalInt64(receipt, QLatin1StringView("size")).value_or(-1);
        part.fragmentEnd = json::optionalInt64(receipt, QLatin1StringView("fragmentEnd")).value_or(-1);
        // The default covers both a missing value and one that is not a number.
        part.fragmentEndSeconds = receipt.value(QLatin1StringView("fragmentEndSeconds")).toDouble(-1);
        parts.append(part);
    }
    return parts;
}

} // namespace

// Returns the unbroken run of usable parts that starts at part 1. The row's own list keeps its
// order, as a copy is sorted. Receipts 3, 1, 2, 5 sort to 1, 2, 3, 5 and give 1, 2, 3, since 5 is
// not the expected 4. Without part 1 the result is empty.
QList<MediaUploadedPart> ActiveMediaUploadJournalEntry::salvageableParts() const {
    QList<MediaUploadedPart> ordered = uploadedParts;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.partNumber < b.partNumber; });
    QList<MediaUploadedPart> run;
    for (const MediaUploadedPart& part : ordered) {
        // The run's length plus one is the number expected next. A duplicate therefore ends the
        // run too: 1, 2, 2, 3 gives 1, 2, because the second 2 meets an expected 3. A size of 0
        // passes; an unknown size or a blank etag ends the run, even if later parts are complete.
        if (part.partNumber != run.size() + 1 || part.size < 0 || part.etag.isEmpty())
            break;
        run.append(part);
    }
    return run;
}

std::optional<MediaMultipartUpload> ActiveMediaUploadJournalEntry::upload() const {
    const std::optional<MeetingMediaKind> parsedKind = fromRawValue<MeetingMediaKind>(kind);
    if (!parsedKind)
        return std::nullopt;
    return MediaMultipartUpload{meetingID,   *parsedKind, uploadID,    objectKey,
                                contentType, backend,     storageScope};
}

// The completed object key is what marks a row as finished. Byte and part counts may be missing
// without undoing that and are then told as 0, so a 0 here can also mean not recorded.
std::optional<MediaStreamingMediaResult> ActiveMediaUploadJournalEntry::completedResult() const {
    const std::optional<MediaMultipartUpload> rowUpload = upload();
    if (!rowUpload || !completedObjectKey)
        return std::nullopt;
    return MediaStreamingMediaResult{rowUpload->kind, *completedObjectKey, contentType,
                                     completedByteCount.value_or(0), completedPartCount.value_or(0)};
}

// Two uploads are the same when these five values agree. Object key and content type are not
// compared, so a difference there does not prevent a match. The kind is compared as raw text,
// which works without parsing the row's own.
bool ActiveMediaUploadJournalEntry::matches(const MediaMultipartUpload& other) const {
    return backend == other.backend && storageScope == other.storageScope && meetingID == other.meetingID &&
           kind == rawValue(other.kind) && uploadID == other.uploadID;
}

bool ActiveMediaUploadJournalEntry::matchesAny(const QList<MediaMultipartUpload>& uploads) const {
    for (const MediaMultipartUpload& other : uploads) {
        if (matches(other))
            return true;
    }
    return false;
}

QJsonObject ActiveMediaUploadJournalEntry::toJson() const {
    QJsonObject object{
        {QStringLiteral("backend"), rawValue(backend)},
        {QStringLiteral("storageScope"), storageScope},
        {QStringLiteral("meetingID"), json::uuidText(meetingID)},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("uploadID"), uploadID},
        {QStringLiteral("objectKey"), objectKey},
        {QStringLiteral("contentType"), contentType},
        {QStringLiteral("launchID"), json::uuidText(launchID)},
        {QStringLiteral("createdAt"), json::dateText(createdAt)},
    };
    json::insertOptional(object, QLatin1StringView("meetingStartedAt"), meetingStartedAt);
    json::insertOptional(object, QLatin1StringView("callApp"), callApp);
    json::insertOptional(object, QLatin1StringView("callTitle"), callTitle);
    json::insertOptional(object, QLatin1StringView("completedObjectKey"), completedObjectKey);
    // The tests from here on ask whether a value is set, not whether it is zero, so a recorded 0
    // is written and stays distinct from none.
    if (completedByteCount)
        object.insert(QStringLiteral("completedByteCount"), *completedByteCount);
    if (completedPartCount)
        object.insert(QStringLiteral("completedPartCount"), *completedPartCount);
    json::insertOptional(object, QLatin1StringView("completedAt"), completedAt);
    if (completedSeconds)
        object.insert(QStringLiteral("completedSeconds"), *completedSeconds);
    if (completedLoss)
        object.insert(QStringLiteral("completedLoss"), completedLoss->toJson());
    if (cutAt)
        object.insert(QStringLiteral("cutAt"), *cutAt);
    if (cutAtSeconds)
        object.insert(QStringLiteral("cutAtSeconds"), *cutAtSeconds);
    // Leaving out an empty list loses nothing, because receiptsFromJson() reads a missing key as
    // an empty list.
    if (!uploadedParts.isEmpty())
        object.insert(QStringLiteral("uploadedParts"), receiptsToJson(uploadedParts));
    return object;
}

// Reads the identifying values as required and the rest as optional. An optional duration or cut
// outside its range is treated as unset instead of failing the row; malformed receipts are not
// forgiven that way.
ActiveMediaUploadJournalEntry ActiveMediaUploadJournalEntry::fromJson(const QJsonObject& object) {
    ActiveMediaUploadJournalEntry entry;
    entry.backend = json::requireEnum<MediaStreamingBackend>(object, QLatin1StringView("backend"));
    entry.storageScope = json::requireString(object, QLatin1StringView("storageScope"));
    entry.meetingID = json::requireUuid(object, QLatin1StringView("meetingID"));
    entry.kind = json::requireString(object, QLatin1StringView("kind"));
    entry.uploadID = json::requireString(object, QLatin1StringView("uploadID"));
    entry.objectKey = json::requireString(object, QLatin1StringView("objectKey"));
    entry.contentType = json::requireString(object, QLatin1StringView("contentType"));
    entry.launchID = json::requireUuid(object, QLatin1StringView("launchID"));
    entry.createdAt = json::requireDate(object, QLatin1StringView("createdAt"));
    entry.meetingStartedAt = json::optionalDate(object, QLatin1StringView("meetingStartedAt"));
    entry.callApp = json::optionalString(object, QLatin1StringView("callApp"));
    entry.callTitle = json::optionalString(object, QLatin1StringView("callTitle"));
    entry.completedObjectKey = json::optionalString(object, QLatin1StringView("completedObjectKey"));
    entry.completedByteCount = json::optionalInt64(object, QLatin1StringView("completedByteCount"));
    entry.completedPartCount = json::optionalInt64(object, QLatin1StringView("completedPartCount"));
    entry.completedAt = json::optionalDate(object, QLatin1StringView("completedAt"));
    const QJsonValue seconds = object.value(QLatin1StringView("completedSeconds"));
    // A text or a negative number leaves the duration unset: -0.5 is ignored, while 0 is kept as a
    // duration of zero.
    if (seconds.isDouble() && seconds.toDouble() >= 0)
        entry.completedSeconds = seconds.toDouble();
    // A loss that cannot be read is told as none: the row still settles.
    entry.completedLoss = SalvagePlan::Loss::fromJson(object.value(QLatin1StringView("completedLoss")));
    entry.cutAt = json::optionalInt64(object, QLatin1StringView("cutAt"));
    // The smallest cut kept is 1; a stored 0 or -3 becomes no cut.
    if (entry.cutAt && *entry.cutAt < 1)
        entry.cutAt.reset();
    // Read independently of cutAt, so the seconds remain even when the cut above was dropped.
    const QJsonValue cutSeconds = object.value(QLatin1StringView("cutAtSeconds"));
    if (cutSeconds.isDouble() && cutSeconds.toDouble() >= 0)
        entry.cutAtSeconds = cutSeconds.toDouble();
    entry.uploadedParts = receiptsFromJson(object);
    return entry;
}

} // namespace murlane
