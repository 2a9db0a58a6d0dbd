#include "cloud/library/MeetingLibrary.h"

#include "cloud/library/LibrarySearch.h"

#include <QHash>

#include <algorithm>

namespace murlane {

void MeetingLibrary::sortIntoLibraryOrder(QList<MeetingRecord>& meetings) {
    const auto newerFirst = [](const MeetingRecord& a, const MeetingRecord& b) {
        return a.startedAt > b.startedAt;
    };
    // A stable sort of a sorted list changes nothing, but it still copies
    // every record through its buffer.
    if (std::is_sorted(meetings.cbegin(), meetings.cend(), newerFirst))
        return;
    std::stable_sort(meetings.begin(), meetings.end(), newerFirst);
}

QList<MeetingRecord> MeetingLibrary::inLibraryOrder(QList<MeetingRecord> meetings) {
    sortIntoLibraryOrder(meetings);
    return meetings;
}

MeetingRecord MeetingLibrary::abridged(MeetingRecord whole) {
    if (whole.transcriptInFile || whole.notesInFile)
        return whole;
    MeetingInsights& insights = whole.insights;
    const bool hasNotes = !insights.summary.isEmpty() || !insights.aiNotes.isEmpty() ||
                          !insights.actionItems.isEmpty() || !insights.decisions.isEmpty();
    if (whole.transcript) {
        whole.transcriptInFile = LibrarySearch::sketch(whole);
        whole.transcript.reset();
    }
    if (hasNotes) {
        whole.notesInFile = LibrarySearch::foldedText(whole);
        insights.summary = QString();
        insights.aiNotes = QString();
        insights.actionItems = {};
        insights.decisions = {};
    }
    return whole;
}

MeetingRecord MeetingLibrary::restored(MeetingRecord listed, const MeetingRecord& stored) {
    if (listed.transcriptInFile) {
        listed.transcript = stored.transcript;
        listed.transcriptInFile.reset();
    }
    if (listed.notesInFile) {
        listed.insights.summary = stored.insights.summary;
        listed.insights.aiNotes = stored.insights.aiNotes;
        listed.insights.actionItems = stored.insights.actionItems;
        listed.insights.decisions = stored.insights.decisions;
        listed.notesInFile.reset();
    }
    return listed;
}

MeetingRecord MeetingLibrary::merged(const MeetingRecord& remote, const MeetingRecord& local) {
    MeetingRecord result = remote;
    // The cloud's copy of a meeting whose save has not reached it yet is the
    // placeholder that the upload registered when it opened, before capture
    // began: no length, ended when it began. The times this computer measured
    // (capture start, end, length) are the true ones, taken together, and a
    // retry that stored the placeholder's would lose them for good.
    if (remote.durationSeconds == 0 && remote.endedAt <= remote.startedAt) {
        result.startedAt = local.startedAt;
        result.endedAt = local.endedAt;
        result.durationSeconds = local.durationSeconds;
    }
    if (!remote.transcript) {
        result.transcript = local.transcript;
        // The transcript this computer left in its file is the meeting's.
        result.transcriptInFile = local.transcriptInFile;
    }
    if (!remote.screenFileExtension)
        result.screenFileExtension = local.screenFileExtension;
    if (!remote.audioFileExtension)
        result.audioFileExtension = local.audioFileExtension;
    result.localScreenPath = local.localScreenPath;
    result.localAudioPath = local.localAudioPath;
    result.preferences = local.preferences;
    result.saveStatus = local.saveStatus;
    result.saveStage = local.saveStage;
    result.errorMessage = local.errorMessage;
    result.webhookDeliveryStatus = local.webhookDeliveryStatus;
    result.webhookErrorMessage = local.webhookErrorMessage;
    result.screenDeletionScheduledAt = local.screenDeletionScheduledAt;
    result.audioDeletionScheduledAt = local.audioDeletionScheduledAt;
    result.recordingLoss = local.recordingLoss;
    result.createdAt = std::min(remote.createdAt, local.createdAt);
    result.updatedAt = std::max(remote.updatedAt, local.updatedAt);
    return result;
}

QList<MeetingRecord> MeetingLibrary::mergeMeetings(const QList<MeetingRecord>& local,
                                                   const QList<MeetingRecord>& remote) {
    // Entries keep the order in which their id first came, so that equal start
    // times come out the same way every time.
    QList<MeetingRecord> entries;
    entries.reserve(local.size() + remote.size());
    QHash<QUuid, qsizetype> indexById;
    indexById.reserve(local.size() + remote.size());
    for (const MeetingRecord& record : local) {
        const auto found = indexById.constFind(record.id);
        if (found != indexById.cend()) {
            // A local id twice: the later record wins, the merge goes on.
            entries[*found] = record;
            continue;
        }
        indexById.insert(record.id, entries.size());
        entries.append(record);
    }
    for (const MeetingRecord& record : remote) {
        const auto found = indexById.constFind(record.id);
        if (found != indexById.cend()) {
            entries[*found] = merged(record, entries.at(*found));
            continue;
        }
        indexById.insert(record.id, entries.size());
        entries.append(record);
    }
    sortIntoLibraryOrder(entries);
    return entries;
}

} // namespace murlane
