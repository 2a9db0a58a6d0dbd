/*
 * Holds one meeting record and turns it into texts, flags and lists for the detail pane. The
 * setters compare the new input with what is stored and return early when nothing differs;
 * otherwise they store it and emit the single changed signal, on which bound views read the
 * getters again. A new record also passes through update(), which caches what depends on
 * recordings still being available, while the other getters compute their answer from the record
 * on each call. Several fallback and visibility getters share processing(), which relies on that
 * cached retry flag, so update() has to run after every change of the record.
 */
#include "ui/library/MeetingDetailModel.h"

#include "recorder/MeetingSaveRecovery.h"
#include "ui/library/DurationText.h"
#include "ui/library/MeetingTextExport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QVariantMap>

namespace murlane {

namespace {

// An absent path, an empty one, a missing file and a directory all give false, so callers need no
// checks of their own before using the path.
bool isFile(const std::optional<QString>& path) {
    return path && !path->isEmpty() && QFileInfo(*path).isFile();
}

// Keys are the names the view looks up in each entry. Symbol and tint are read as Latin-1, so they
// must stay plain ASCII literals; the message may hold any text.
QVariantMap banner(const QString& message, const char* symbol, const char* tint) {
    return {{QStringLiteral("message"), message},
            {QStringLiteral("symbol"), QString::fromLatin1(symbol)},
            {QStringLiteral("tint"), QString::fromLatin1(tint)}};
}

// An absent text becomes an invalid QVariant, which the view can tell apart from a string. Unlike
// nonEmptyTrimmed, this passes a present text on unchanged, even an empty one.
QVariant optionalText(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant();
}

} // namespace

MeetingDetailModel::MeetingDetailModel(QObject* parent)
    : QObject(parent)
    , m_notes(new MarkdownNotesModel(this)) {}

void MeetingDetailModel::setRecord(const std::optional<MeetingRecord>& record, bool loadingFromFile) {
    // Without a record there is nothing to wait for, so the flag is dropped. This also keeps a
    // repeated call with no record equal to the stored state, and so silent.
    loadingFromFile = loadingFromFile && record.has_value();
    // An equal record returns before any file is looked at. Files that changed on disk behind the
    // same record are noticed only through recheckFiles().
    if (record == m_record && loadingFromFile == m_loadingFromFile)
        return;
    m_record = record;
    m_loadingFromFile = loadingFromFile;
    update();
}

void MeetingDetailModel::setErrors(const std::optional<QString>& detailError,
                                   const std::optional<QString>& mediaError) {
    // The failure texts affect nothing that update() caches, so a real change only needs the
    // signal and no new look at the files.
    if (detailError == m_detailError && mediaError == m_mediaError)
        return;
    m_detailError = detailError;
    m_mediaError = mediaError;
    Q_EMIT changed();
}

void MeetingDetailModel::setTimeZone(const QTimeZone& zone) {
    if (zone == m_zone)
        return;
    m_zone = zone;
    Q_EMIT changed();
}

void MeetingDetailModel::recheckFiles() {
    // Goes straight to update(), because setRecord() would return early for the unchanged record.
    update();
}

// Refreshes everything cached from the record and the disk, then signals once at the end, so a
// view reacting to changed never reads a mix of old and new values. Keeping the results here also
// spares the getters a file check on each read.
void MeetingDetailModel::update() {
    m_notes->setMarkdown(m_record ? m_record->insights.aiNotes : QString());
    if (m_record) {
        const MeetingSaveRecovery recovery = MeetingSaveRecovery::forRecord(*m_record);
        // Retry needs both a failed save and at least one source to work from: a recovery file,
        // the cloud recording or a local copy. A failed meeting with none of them shows no button,
        // and processing() then reports it as impossible.
        m_retryProcessingShown =
            m_record->saveStatus == MeetingSaveStatus::failed &&
            (recovery.screenURL.has_value() || recovery.cloudMediaAvailable || recovery.localCopyAvailable);
        // The local copy wins when the cloud recording exists as well. The last text is also set
        // when no source exists at all, but retryProcessingShown is false then.
        m_retryProcessingHelp =
            recovery.localCopyAvailable
                ? QStringLiteral("Upload the recording kept on this computer, then retry transcription and "
                                 "meeting processing")
            : recovery.cloudMediaAvailable
                ? QStringLiteral("Retry transcription and meeting processing from the cloud recording")
                : QStringLiteral(
                      "Retry transcription, upload, and webhook delivery using the legacy recovery file");
        m_unavailableReason = recovery.unavailableReason;
        m_screenAvailable = m_record->screenRecordingAvailable();
        m_audioAvailable = m_record->audioRecordingAvailable();
        m_localCopyPath = localCopy(*m_record);
    } else {
        // Clears every cached value, so nothing of the previous meeting stays visible once the
        // pane is empty.
        m_retryProcessingShown = false;
        m_retryProcessingHelp.clear();
        m_unavailableReason.reset();
        m_screenAvailable = false;
        m_audioAvailable = false;
        m_localCopyPath.clear();
    }
    Q_EMIT changed();
}

QString MeetingDetailModel::meetingID() const {
    return m_record ? m_record->id.toString(QUuid::WithoutBraces) : QString();
}

QString MeetingDetailModel::title() const {
    return m_record ? m_record->displayTitle() : QString();
}

QString MeetingDetailModel::startText() const {
    return m_record ? startText(m_record->startedAt, m_zone) : QString();
}

QString MeetingDetailModel::startText(const QDateTime& startedAt, const QTimeZone& zone,
                                      const QLocale& locale) {
    // Date and time are both taken from the converted value, since the zone can move the day:
    // 23:30 UTC on March 5 is 00:30 on March 6 one hour east.
    const QDateTime local = startedAt.toTimeZone(zone);
    return locale.toString(local.date(), mediumDateFormat(locale)) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QString MeetingDetailModel::mediumDateFormat(const QLocale& locale) {
    // Qt knows a long and a short date, not the medium one between them (an
    // abbreviated month, no weekday). The locale's long date is that with
    // the weekday and the full month name, so both are taken out of it; the
    // order of day, month and year and the locale's separators stay.
    static const QRegularExpression weekday(QStringLiteral("\\s*dddd[,.]?\\s*"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    // A space replaces the weekday so that its neighbours don't run together when it stands
    // mid-format; trimming removes it at either end. For US English, "dddd, MMMM d, yyyy" becomes
    // " MMMM d, yyyy", then " MMM d, yyyy", and finally "MMM d, yyyy".
    format.replace(weekday, QStringLiteral(" "));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

QString MeetingDetailModel::durationText() const {
    return m_record ? murlane::durationText(m_record->durationSeconds) : QString();
}

QString MeetingDetailModel::callApp() const {
    return m_record ? m_record->callApp.value_or(QString()) : QString();
}

// The order of the checks is the order on screen. The conditions are independent, so several
// banners can stand together.
QVariantList MeetingDetailModel::banners() const {
    QVariantList banners;
    if (!m_record)
        return banners;
    const MeetingRecord& record = *m_record;
    if (record.saveStatus == MeetingSaveStatus::processing)
        banners.append(banner(QStringLiteral("Processing this meeting: ") + stageText(record.saveStage) +
                                  QStringLiteral("\u2026"),
                              "arrow.triangle.2.circlepath", "blue"));
    // The controller's failure text takes the place of the record's own error, so at most one of
    // the two is shown.
    if (const std::optional<QString> error = m_detailError ? m_detailError : record.errorMessage)
        banners.append(banner(*error, "exclamationmark.triangle.fill", "orange"));
    // What a crash cost the recording stays said once the meeting is finished.
    if (record.recordingLoss)
        banners.append(banner(*record.recordingLoss, "scissors", "orange"));
    if (m_unavailableReason)
        banners.append(banner(*m_unavailableReason, "externaldrive.badge.xmark", "orange"));
    if (record.webhookErrorMessage)
        banners.append(banner(QStringLiteral("Meeting saved. Webhook delivery needs attention: ") +
                                  *record.webhookErrorMessage,
                              "arrow.triangle.2.circlepath.circle.fill", "orange"));
    if (m_mediaError)
        banners.append(banner(*m_mediaError, "play.slash.fill", "orange"));
    // One scheduled deletion, of either recording, is enough for this banner, and two still give
    // only one.
    if (record.screenDeletionScheduledAt || record.audioDeletionScheduledAt)
        banners.append(banner(QStringLiteral("Temporary recording access remains available for webhook "
                                             "delivery, then clears automatically."),
                              "clock.badge.checkmark.fill", "blue"));
    return banners;
}

bool MeetingDetailModel::retryWebhookShown() const {
    return m_record && m_record->webhookDeliveryStatus == WebhookDeliveryStatus::failed;
}

QStringList MeetingDetailModel::participants() const {
    return m_record ? m_record->insights.participants : QStringList();
}

QVariant MeetingDetailModel::participantsCopyText() const {
    // An empty list joins to an empty string, which becomes null, so no separate check is needed.
    return nonEmptyTrimmed(participants().join(QStringLiteral(", ")));
}

QString MeetingDetailModel::summary() const {
    return m_record ? m_record->insights.summary : QString();
}

QVariant MeetingDetailModel::summaryCopyText() const {
    return nonEmptyTrimmed(summary());
}

bool MeetingDetailModel::aiNotesShown() const {
    return m_record && !m_record->insights.aiNotes.isEmpty();
}

bool MeetingDetailModel::notesFallbackShown() const {
    // While the file is being read, empty notes only mean they have not arrived. A summary alone
    // also keeps the fallback away.
    return m_record && !m_loadingFromFile && m_record->insights.aiNotes.isEmpty() &&
           m_record->insights.summary.isEmpty();
}

QString MeetingDetailModel::notesFallback() const {
    switch (processing()) {
    case Processing::done:
        return QStringLiteral("Murlane could not generate notes for this call.");
    case Processing::underway:
        return QStringLiteral("The notes appear here once this call's processing finishes.");
    case Processing::waiting:
        return QStringLiteral(
            "Notes are written when this call's processing finishes. Retry processing to finish it.");
    case Processing::impossible:
        return QStringLiteral(
            "There are no notes: Murlane has no recording of this call to write them from.");
    }
    return {};
}

QVariant MeetingDetailModel::aiNotesCopyText() const {
    return m_record ? nonEmptyTrimmed(m_record->insights.aiNotes) : QVariant();
}

QVariantList MeetingDetailModel::nextSteps() const {
    QVariantList steps;
    if (!m_record)
        return steps;
    for (const MeetingActionItem& item : m_record->insights.actionItems) {
        // The separator appears only between two parts: owner and due date give "owner · date",
        // one of them stands alone, and neither gives an empty string.
        QStringList meta;
        if (!item.owner.isEmpty())
            meta.append(item.owner);
        if (item.dueDate)
            meta.append(*item.dueDate);
        steps.append(QVariantMap{{QStringLiteral("task"), item.task},
                                 {QStringLiteral("meta"), meta.join(QStringLiteral(" \u00b7 "))}});
    }
    return steps;
}

bool MeetingDetailModel::nextStepsShown() const {
    // The record must be tested first, because processing() answers done when there is none. With
    // a record, an empty list is shown only once processing is done.
    return m_record && (!m_record->insights.actionItems.isEmpty() || processing() == Processing::done);
}

bool MeetingDetailModel::decisionsShown() const {
    return m_record && (!m_record->insights.decisions.isEmpty() || processing() == Processing::done);
}

QVariant MeetingDetailModel::nextStepsCopyText() const {
    return m_record ? optionalText(MeetingTextExport::nextStepsCopyText(*m_record)) : QVariant();
}

QStringList MeetingDetailModel::decisions() const {
    return m_record ? m_record->insights.decisions : QStringList();
}

QVariant MeetingDetailModel::decisionsCopyText() const {
    return m_record ? optionalText(MeetingTextExport::decisionsCopyText(*m_record)) : QVariant();
}

bool MeetingDetailModel::transcriptShown() const {
    return m_record && m_record->transcript && !m_record->transcript->isEmpty();
}

QString MeetingDetailModel::transcript() const {
    return m_record ? m_record->transcript.value_or(QString()) : QString();
}

QString MeetingDetailModel::transcriptFallback() const {
    if (!m_record || m_loadingFromFile)
        return {};
    switch (processing()) {
    case Processing::done:
        // Only a finished meeting leaves the switch here; its text then depends on whether the
        // transcript was meant to be stored.
        break;
    case Processing::underway:
        return QStringLiteral("The transcript appears here once this call's processing finishes.");
    case Processing::waiting:
        return QStringLiteral("The transcript is made when this call's processing finishes. Retry "
                              "processing to finish it.");
    case Processing::impossible:
        return QStringLiteral(
            "There is no transcript: Murlane has no recording of this call to make it from.");
    }
    return m_record->preferences.storeTranscriptInCloud
               ? QStringLiteral(
                     "Transcript storage was enabled, but no transcript is available for this meeting.")
               : QStringLiteral("No transcript was stored for this call.");
}

// Anything neither saved nor processing is judged by the cached retry flag, so it reads as waiting
// only while a source to retry from remains.
MeetingDetailModel::Processing MeetingDetailModel::processing() const {
    if (!m_record || m_record->saveStatus == MeetingSaveStatus::saved)
        return Processing::done;
    if (m_record->saveStatus == MeetingSaveStatus::processing)
        return Processing::underway;
    return m_retryProcessingShown ? Processing::waiting : Processing::impossible;
}

QVariant MeetingDetailModel::transcriptCopyText() const {
    return nonEmptyTrimmed(transcript());
}

// These texts carry no closing punctuation because banners() puts them inside a sentence:
// "Processing this meeting: Uploading recordings…".
QString MeetingDetailModel::stageText(MeetingSaveStage stage) {
    switch (stage) {
    case MeetingSaveStage::finalizing:
        return QStringLiteral("Finalizing recording");
    case MeetingSaveStage::transcribing:
        return QStringLiteral("Transcribing conversation");
    case MeetingSaveStage::analyzing:
        return QStringLiteral("Finding next steps");
    case MeetingSaveStage::storingMetadata:
        return QStringLiteral("Saving meeting memory");
    case MeetingSaveStage::uploadingMedia:
        return QStringLiteral("Uploading recordings");
    case MeetingSaveStage::deliveringWebhook:
        return QStringLiteral("Sending webhook");
    case MeetingSaveStage::cleaningUp:
        return QStringLiteral("Applying retention choices");
    case MeetingSaveStage::complete:
        return QStringLiteral("Saved");
    }
    return {};
}

// Only the ends are trimmed; line breaks within the text stay. The trimmed text itself is
// returned, so that is what gets copied.
QVariant MeetingDetailModel::nonEmptyTrimmed(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QVariant() : QVariant(trimmed);
}

QString MeetingDetailModel::localCopy(const MeetingRecord& record) {
    // A stored path counts only while its file exists, so a deleted screen recording falls through
    // to the audio one.
    if (isFile(record.localScreenPath))
        return *record.localScreenPath;
    if (isFile(record.localAudioPath))
        return *record.localAudioPath;
    return {};
}

} // namespace murlane
