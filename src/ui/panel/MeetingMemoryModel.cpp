/*
 * Presents the transcription manager's current results to the side panel. The text and flag
 * getters read the manager anew on each call, while the AI notes, action items and segments are
 * pushed into three child models by refresh(). The recording and save-failed flags are handed in
 * through setters, and copying goes through a replaceable function that reports whether it worked.
 */
#include "ui/panel/MeetingMemoryModel.h"

#include "services/TranscriptionManager.h"
#include "ui/components/Clipboard.h"
#include "ui/panel/MeetingMemoryDocument.h"
#include "ui/panel/WindowState.h"

#include <QTimer>

namespace murlane {

MeetingMemoryModel::MeetingMemoryModel(TranscriptionManager& transcription, WindowState& windowState,
                                       QObject* parent)
    : MeetingMemoryModel(transcription, windowState, &Clipboard::copy, parent) {}

MeetingMemoryModel::MeetingMemoryModel(TranscriptionManager& transcription, WindowState& windowState,
                                       Copier copier, QObject* parent)
    : QObject(parent)
    , m_transcription(transcription)
    , m_windowState(windowState)
    , m_copier(std::move(copier))
    , m_aiNotes(new MarkdownNotesModel(this))
    , m_actionItems(new ActionItemsModel(this))
    , m_segments(new TranscriptSegmentsModel(this)) {
    TranscriptionManager* t = &m_transcription;
    connect(t, &TranscriptionManager::insightsChanged, this, &MeetingMemoryModel::refresh);
    connect(t, &TranscriptionManager::committedSegmentsChanged, this, &MeetingMemoryModel::refresh);
    // The partial text and the two progress flags feed no child model, so these signals are passed
    // straight on as changed() without refilling the models.
    connect(t, &TranscriptionManager::partialTextChanged, this, &MeetingMemoryModel::changed);
    connect(t, &TranscriptionManager::isTranscribingChanged, this, &MeetingMemoryModel::changed);
    connect(t, &TranscriptionManager::isAnalyzingChanged, this, &MeetingMemoryModel::changed);
    // The connections report only later changes, so what the manager already holds is loaded here.
    refresh();
}

void MeetingMemoryModel::setRecording(bool recording) {
    if (recording == m_recording)
        return;
    m_recording = recording;
    Q_EMIT changed();
}

void MeetingMemoryModel::setSaveFailed(bool failed) {
    if (failed == m_saveFailed)
        return;
    m_saveFailed = failed;
    Q_EMIT changed();
}

QString MeetingMemoryModel::headerTitle() const {
    return m_recording ? tr("Live notes") : tr("Meeting notes");
}

bool MeetingMemoryModel::busy() const {
    return m_transcription.isTranscribing() || m_transcription.isAnalyzing();
}

bool MeetingMemoryModel::hasInsights() const {
    return MeetingMemoryDocument::hasInsights(m_transcription.insights());
}

bool MeetingMemoryModel::hasContent() const {
    // A pending partial line counts as content here but not in canCopy(), so the panel can have
    // something to show while copy() still does nothing.
    return hasInsights() || !m_transcription.committedSegments().isEmpty() ||
           !m_transcription.partialText().isEmpty();
}

bool MeetingMemoryModel::canCopy() const {
    // A pending partial line alone is not worth a copy: it may still change.
    return hasInsights() || !m_transcription.committedSegments().isEmpty();
}

bool MeetingMemoryModel::showsNotes() const {
    const MeetingInsights insights = m_transcription.insights();
    // Narrower than hasInsights(): with only decisions present, that one is true while the notes
    // block and its title stay hidden.
    return !insights.summary.isEmpty() || !insights.aiNotes.isEmpty();
}

QString MeetingMemoryModel::notesTitle() const {
    return m_transcription.insights().title;
}

bool MeetingMemoryModel::showsAINotes() const {
    return !m_transcription.insights().aiNotes.isEmpty();
}

QString MeetingMemoryModel::summary() const {
    return m_transcription.insights().summary;
}

QString MeetingMemoryModel::participants() const {
    return m_transcription.insights().participants.join(QStringLiteral(", "));
}

bool MeetingMemoryModel::hasActionItems() const {
    return !m_transcription.insights().actionItems.isEmpty();
}

QStringList MeetingMemoryModel::decisions() const {
    return m_transcription.insights().decisions;
}

bool MeetingMemoryModel::showsTranscriptSeparator() const {
    return hasInsights() &&
           (!m_transcription.committedSegments().isEmpty() || !m_transcription.partialText().isEmpty());
}

QString MeetingMemoryModel::partialText() const {
    return m_transcription.partialText();
}

void MeetingMemoryModel::copy() {
    if (!canCopy())
        return;
    const QString document =
        MeetingMemoryDocument::build(m_transcription.insights(), m_transcription.transcriptText());
    // A failed copy leaves the flag as it was: it neither sets it nor clears it after an earlier
    // success.
    if (!m_copier(document))
        return;
    setCopied(true);
    // Each success starts its own timer and none is cancelled. With copies at 0 s and 1 s, the
    // first timer clears the flag at 1.5 s and the second, at 2.5 s, finds it already false.
    // Having this object as context drops the call if the model is destroyed first.
    QTimer::singleShot(copiedMilliseconds, this, [this] { setCopied(false); });
}

void MeetingMemoryModel::close() {
    m_windowState.setShowPanel(false);
}

void MeetingMemoryModel::refresh() {
    const MeetingInsights insights = m_transcription.insights();
    m_aiNotes->setMarkdown(insights.aiNotes);
    m_actionItems->setItems(insights.actionItems);
    m_segments->setSegments(m_transcription.committedSegments());
    // Emitted last, so a view that reacts to it finds the child models already filled.
    Q_EMIT changed();
}

void MeetingMemoryModel::setCopied(bool copied) {
    // Keeps a second copy within the shown time, or a timer that comes after the flag was cleared,
    // from emitting a change that did not happen.
    if (copied == m_copied)
        return;
    m_copied = copied;
    Q_EMIT copiedChanged();
}

} // namespace murlane
