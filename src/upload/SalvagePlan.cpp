#include "upload/SalvagePlan.h"

#include "cloud/r2/MultipartLimits.h"

#include <QLocale>

#include <algorithm>
#include <map>

namespace murlane {

namespace {

using FragmentEnd = SalvageFacts::FragmentEnd;

QString unquoted(QString etag) {
    etag = etag.trimmed();
    if (etag.size() >= 2 && etag.startsWith(QLatin1Char('"')) && etag.endsWith(QLatin1Char('"')))
        etag = etag.mid(1, etag.size() - 2);
    return etag;
}

bool sound(const MediaUploadedPart& part) {
    return part.partNumber >= 1 && part.partNumber <= MultipartLimits::largestPartNumber && part.size >= 0 &&
           part.size <= MultipartLimits::largestPartSize && !unquoted(part.etag).isEmpty();
}

// What the storage holds, by part number; nothing when its listing cannot
// be trusted (a part out of range or listed twice).
std::optional<std::map<int, MediaUploadedPart>> storedParts(const SalvageFacts& facts) {
    std::map<int, MediaUploadedPart> parts;
    if (facts.listing == SalvageFacts::Listing::listed) {
        for (const MediaUploadedPart& part : facts.listed) {
            if (!sound(part) || parts.contains(part.partNumber))
                return std::nullopt;
            parts[part.partNumber] = part;
        }
    } else if (facts.listing == SalvageFacts::Listing::unlisted) {
        // The storage cannot say: a receipt is its word for a part. A later
        // receipt of a number replaces an earlier one, as in the journal.
        for (const MediaUploadedPart& part : facts.receipts) {
            if (sound(part))
                parts[part.partNumber] = part;
        }
    }
    return parts;
}

// The size every part but the last holds: the copy's, which cut the parts;
// without a copy, the largest the storage or the receipts name.
qint64 partSizeOf(const SalvageFacts& facts, const std::map<int, MediaUploadedPart>& stored) {
    if (facts.copy && facts.copy->partSize > 0 && facts.copy->partSize <= MultipartLimits::largestPartSize)
        return facts.copy->partSize;
    qint64 size = 0;
    for (const auto& [number, part] : stored)
        size = std::max(size, part.size);
    for (const MediaUploadedPart& receipt : facts.receipts) {
        if (sound(receipt))
            size = std::max(size, receipt.size);
    }
    return size;
}

// Every whole fragment end the facts name, ascending, each once (with its
// media time where any source knows it).
QList<FragmentEnd> knownEnds(const SalvageFacts& facts, const std::map<int, MediaUploadedPart>& stored,
                             qint64 partSize) {
    std::map<qint64, double> ends;
    auto note = [&](qint64 offset, double seconds) {
        if (offset <= 0)
            return;
        auto [at, added] = ends.emplace(offset, seconds);
        if (!added && at->second < 0)
            at->second = seconds;
    };
    if (facts.copy) {
        for (const FragmentEnd& end : facts.copy->ends)
            note(end.offset, end.seconds);
    }
    for (const MediaUploadedPart& receipt : facts.receipts) {
        if (sound(receipt) && receipt.fragmentEnd > 0 &&
            receipt.fragmentEnd <= qint64(receipt.partNumber) * MultipartLimits::largestPartSize)
            note(receipt.fragmentEnd, receipt.fragmentEndSeconds);
    }
    // A part shorter than the others only ever ends a stream, or a cut a
    // salvage made: at a whole fragment.
    if (partSize > 0 && !stored.empty()) {
        const MediaUploadedPart& last = stored.rbegin()->second;
        if (last.size > 0 && last.size < partSize)
            note(qint64(last.partNumber - 1) * partSize + last.size, -1);
    }
    QList<FragmentEnd> list;
    for (const auto& [offset, seconds] : ends)
        list.append({offset, seconds});
    return list;
}

// Whether an end holds more than the initialization segment.
bool playable(const FragmentEnd& end, const SalvageFacts& facts) {
    if (end.seconds == 0)
        return false;
    return !facts.copy || facts.copy->initEnd < 0 || end.offset > facts.copy->initEnd;
}

// The parts of an object that ends at `end`, each from where its bytes
// are: the storage when it holds that part whole, else the copy, else the
// journal's kept bytes; nothing when some part's bytes are nowhere.
std::optional<QList<SalvagePlan::Part>> partsUpTo(qint64 end, qint64 partSize, const SalvageFacts& facts,
                                                  const std::map<int, MediaUploadedPart>& stored) {
    QList<SalvagePlan::Part> parts;
    const qint64 count = (end + partSize - 1) / partSize;
    if (count > MultipartLimits::largestPartNumber)
        return std::nullopt;
    for (int number = 1; number <= count; ++number) {
        SalvagePlan::Part part;
        part.number = number;
        part.from = qint64(number - 1) * partSize;
        part.size = std::min(partSize, end - part.from);
        const auto held = stored.find(number);
        if (held != stored.end() && held->second.size == part.size) {
            part.source = SalvagePlan::Source::storage;
            part.receipt = held->second;
        } else if (facts.copy && facts.copy->firstByte <= part.from &&
                   part.from + part.size <= facts.copy->verifiedEnd) {
            part.source = SalvagePlan::Source::copy;
        } else if (facts.keptParts.value(number, -1) >= part.size) {
            part.source = SalvagePlan::Source::keptBytes;
        } else if (facts.canCut && number == count && held != stored.end() && held->second.size > part.size) {
            // The storage holds the last part whole: the object is cut after its completion.
            part.source = SalvagePlan::Source::storage;
            part.receipt = held->second;
            part.size = held->second.size;
        } else {
            return std::nullopt;
        }
        parts.append(part);
    }
    return parts;
}

// The parts the storage holds from part 1 on without a gap, each but the
// last whole: what it keeps when nothing says where a fragment ends.
QList<SalvagePlan::Part> storedPrefix(const std::map<int, MediaUploadedPart>& stored, qint64 partSize) {
    QList<SalvagePlan::Part> parts;
    for (const auto& [number, part] : stored) {
        if (number != parts.size() + 1 || part.size <= 0 || part.size > partSize)
            break;
        parts.append({number, qint64(number - 1) * partSize, part.size, SalvagePlan::Source::storage, part});
        if (part.size < partSize)
            break;
    }
    return parts;
}

bool hasGap(const std::map<int, MediaUploadedPart>& stored) {
    return !stored.empty() && stored.rbegin()->first != int(stored.size());
}

// What was known to exist past `end` and is not kept: the furthest whole
// fragment any source names.
std::optional<SalvagePlan::Loss> lossPast(qint64 end, double endSeconds, const QList<FragmentEnd>& ends,
                                          const SalvageFacts& facts,
                                          const std::map<int, MediaUploadedPart>& stored) {
    FragmentEnd furthest{end, endSeconds};
    for (const FragmentEnd& known : ends) {
        if (known.offset > furthest.offset && playable(known, facts))
            furthest = known;
    }
    if (furthest.offset <= end)
        return std::nullopt;
    SalvagePlan::Loss loss;
    loss.bytes = furthest.offset - end;
    loss.cause = hasGap(stored) ? SalvagePlan::Cause::missingPart : SalvagePlan::Cause::damagedCopy;
    if (furthest.seconds >= 0 && endSeconds >= 0) {
        loss.seconds = furthest.seconds - endSeconds;
    } else if (endSeconds > 0 && end > 0) {
        // The stream's own rate so far, for bytes whose media time is unknown.
        loss.seconds = double(loss.bytes) * endSeconds / double(end);
        loss.estimated = true;
    } else if (furthest.seconds > 0 && furthest.offset > 0) {
        loss.seconds = double(loss.bytes) * furthest.seconds / double(furthest.offset);
        loss.estimated = true;
    }
    return loss;
}

SalvagePlan waiting(const QString& reason) {
    SalvagePlan plan;
    plan.action = SalvagePlan::Action::wait;
    plan.reason = reason;
    return plan;
}

SalvagePlan keepingObject(const SalvageFacts& facts, const QList<FragmentEnd>& ends,
                          const std::map<int, MediaUploadedPart>& stored) {
    SalvagePlan plan;
    plan.action = SalvagePlan::Action::keepObject;
    plan.end = facts.objectSize;
    for (const FragmentEnd& known : ends) {
        if (known.offset == facts.objectSize)
            plan.endSeconds = known.seconds;
    }
    plan.loss = lossPast(plan.end, plan.endSeconds, ends, facts, stored);
    plan.reason = QStringLiteral("the object was completed before the interruption");
    return plan;
}

} // namespace

SalvagePlan SalvagePlan::decide(const SalvageFacts& facts) {
    if (facts.completedRow) {
        if (facts.object == SalvageFacts::Object::absent) {
            SalvagePlan plan;
            plan.action = Action::forget;
            plan.reason = QStringLiteral("the completed object is gone");
            return plan;
        }
        if (facts.object != SalvageFacts::Object::present || facts.objectSize < 0)
            return waiting(QStringLiteral("the storage cannot confirm the completed object"));
    }
    if (facts.listing == SalvageFacts::Listing::unreadable)
        return waiting(QStringLiteral("the storage's list of parts could not be read"));
    const std::optional<std::map<int, MediaUploadedPart>> held = storedParts(facts);
    if (!held)
        return waiting(QStringLiteral("the storage listed parts that cannot be right"));
    const std::map<int, MediaUploadedPart>& stored = *held;
    const qint64 partSize = partSizeOf(facts, stored);
    const QList<FragmentEnd> ends = knownEnds(facts, stored, partSize);
    if (facts.object == SalvageFacts::Object::present && facts.objectSize >= 0)
        return keepingObject(facts, ends, stored);

    if (partSize > 0) {
        for (qsizetype i = ends.size() - 1; i >= 0; --i) {
            const FragmentEnd end = ends.at(i);
            if (!playable(end, facts))
                break;
            const std::optional<QList<Part>> parts = partsUpTo(end.offset, partSize, facts, stored);
            if (!parts)
                continue;
            SalvagePlan plan;
            plan.action = Action::complete;
            plan.parts = *parts;
            plan.partSize = partSize;
            plan.end = end.offset;
            plan.endSeconds = end.seconds;
            plan.completedEnd = parts->last().from + parts->last().size;
            plan.cut = plan.completedEnd > plan.end;
            const bool keepsStored = std::any_of(parts->cbegin(), parts->cend(), [](const Part& part) {
                return part.source == Source::storage;
            });
            plan.newUpload = !keepsStored && (facts.listing == SalvageFacts::Listing::none ||
                                              facts.listing == SalvageFacts::Listing::gone);
            plan.loss = lossPast(plan.end, plan.endSeconds, ends, facts, stored);
            plan.reason =
                QStringLiteral("completed up to its last whole fragment that every byte before reaches");
            return plan;
        }
    }

    const bool playableEnd =
        std::any_of(ends.cbegin(), ends.cend(), [&](const FragmentEnd& end) { return playable(end, facts); });
    if (!stored.empty()) {
        // Parts the storage holds are never given up. Receipts of an older
        // version name no fragment ends: the parts are kept as they are.
        if (!playableEnd) {
            const QList<Part> prefix = storedPrefix(stored, partSize);
            if (!prefix.isEmpty()) {
                SalvagePlan plan;
                plan.action = Action::complete;
                plan.parts = prefix;
                plan.partSize = partSize;
                plan.end = prefix.last().from + prefix.last().size;
                plan.completedEnd = plan.end;
                plan.uncut = true;
                plan.reason =
                    QStringLiteral("no whole fragment end is known: the parts are kept as they are");
                return plan;
            }
        }
        return waiting(
            QStringLiteral("the storage holds parts that cannot be completed on a whole fragment"));
    }
    if (facts.listing == SalvageFacts::Listing::unlisted)
        return waiting(QStringLiteral("the storage cannot list the parts it holds and no receipt names one"));
    SalvagePlan plan;
    plan.action = Action::forget;
    plan.loss = lossPast(0, 0, ends, facts, stored);
    plan.reason = QStringLiteral("neither the storage nor the copy holds anything to keep");
    return plan;
}

QJsonObject SalvagePlan::Loss::toJson() const {
    return {{QStringLiteral("bytes"), bytes},
            {QStringLiteral("seconds"), seconds},
            {QStringLiteral("estimated"), estimated},
            {QStringLiteral("cause"),
             cause == Cause::missingPart ? QStringLiteral("missingPart") : QStringLiteral("damagedCopy")}};
}

std::optional<SalvagePlan::Loss> SalvagePlan::Loss::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue bytes = object.value(QLatin1StringView("bytes"));
    const QString cause = object.value(QLatin1StringView("cause")).toString();
    if (!bytes.isDouble() || bytes.toDouble() < 0 ||
        (cause != QLatin1String("missingPart") && cause != QLatin1String("damagedCopy")))
        return std::nullopt;
    Loss loss;
    loss.bytes = qint64(bytes.toDouble());
    loss.seconds = object.value(QLatin1StringView("seconds")).toDouble(-1);
    loss.estimated = object.value(QLatin1StringView("estimated")).toBool();
    loss.cause = cause == QLatin1String("missingPart") ? Cause::missingPart : Cause::damagedCopy;
    return loss;
}

QString SalvagePlan::lossText(MeetingMediaKind kind, const Loss& loss) {
    const QString stream = kind == MeetingMediaKind::screen ? QStringLiteral("screen recording")
                                                            : QStringLiteral("audio recording");
    const QLocale c = QLocale::c();
    if (loss.seconds >= 0)
        return QStringLiteral("%1the last %2 s of the %3")
            .arg(loss.estimated ? QStringLiteral("about ") : QString(), c.toString(loss.seconds, 'f', 1),
                 stream);
    return QStringLiteral("the last %1 of the %2").arg(c.formattedDataSize(loss.bytes), stream);
}

} // namespace murlane
