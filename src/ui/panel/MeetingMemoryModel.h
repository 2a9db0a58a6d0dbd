#pragma once

#include "model/MeetingInsights.h"
#include "ui/components/MarkdownNotesModel.h"
#include "ui/panel/ActionItemsModel.h"
#include "ui/panel/TranscriptSegmentsModel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration>

#include <functional>

namespace murlane {

class TranscriptionManager;
class WindowState;

// The meeting memory side panel: what the save produced for the running or
// last recording (notes, participants, next steps, decisions, transcript and
// the pending partial line), which parts of it are shown, and its two actions,
// copying everything as one document and closing the panel.
class MeetingMemoryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel's controller owns the side panel's model")

    // "Live notes" while recording, else "Meeting notes".
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY changed)
    // Transcription or analysis runs: a small spinner in the header.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasInsights READ hasInsights NOTIFY changed)
    Q_PROPERTY(bool hasContent READ hasContent NOTIFY changed)
    // Something beyond a pending partial line can be copied.
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY changed)
    // True for 1.5 s after a copy that reached the clipboard.
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

    // The notes block: the title over the AI notes (as blocks) or, without
    // notes, the summary as plain text.
    Q_PROPERTY(bool showsNotes READ showsNotes NOTIFY changed)
    Q_PROPERTY(QString notesTitle READ notesTitle NOTIFY changed)
    Q_PROPERTY(bool showsAINotes READ showsAINotes NOTIFY changed)
    Q_PROPERTY(murlane::MarkdownNotesModel* aiNotes READ aiNotes CONSTANT)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    // The participants joined by ", " ("" when none).
    Q_PROPERTY(QString participants READ participants NOTIFY changed)
    Q_PROPERTY(murlane::ActionItemsModel* actionItems READ actionItems CONSTANT)
    Q_PROPERTY(bool hasActionItems READ hasActionItems NOTIFY changed)
    Q_PROPERTY(QStringList decisions READ decisions NOTIFY changed)
    // A line between the meeting memory and the transcript, when both show.
    Q_PROPERTY(bool showsTranscriptSeparator READ showsTranscriptSeparator NOTIFY changed)
    Q_PROPERTY(murlane::TranscriptSegmentsModel* segments READ segments CONSTANT)
    Q_PROPERTY(QString partialText READ partialText NOTIFY changed)
    // The empty meeting state: nothing to show yet, or the save failed (it
    // then follows whatever content there is).
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY changed)

public:
    // Puts text on the clipboard; true when the clipboard then holds it.
    using Copier = std::function<bool(const QString&)>;

    // The close button shuts the side panel through `windowState`.
    MeetingMemoryModel(TranscriptionManager& transcription, WindowState& windowState,
                       QObject* parent = nullptr);
    MeetingMemoryModel(TranscriptionManager& transcription, WindowState& windowState, Copier copier,
                       QObject* parent = nullptr);

    void setRecording(bool recording);
    void setSaveFailed(bool failed);

    QString headerTitle() const;
    bool busy() const;
    bool hasInsights() const;
    bool hasContent() const;
    bool canCopy() const;
    bool copied() const { return m_copied; }
    bool showsNotes() const;
    QString notesTitle() const;
    bool showsAINotes() const;
    MarkdownNotesModel* aiNotes() const { return m_aiNotes; }
    QString summary() const;
    QString participants() const;
    ActionItemsModel* actionItems() const { return m_actionItems; }
    bool hasActionItems() const;
    QStringList decisions() const;
    bool showsTranscriptSeparator() const;
    TranscriptSegmentsModel* segments() const { return m_segments; }
    QString partialText() const;
    bool showsEmptyState() const { return !hasContent() || m_saveFailed; }

    // The document MeetingMemoryDocument builds, on the clipboard. "Copied"
    // shows only when the clipboard took it; each success keeps it for 1.5 s
    // after itself, a later copy does not extend an earlier one's time.
    Q_INVOKABLE void copy();
    // Closes the side panel.
    Q_INVOKABLE void close();

    static constexpr int copiedMilliseconds = 1500;

Q_SIGNALS:
    void changed();
    void copiedChanged();

private:
    void refresh();
    void setCopied(bool copied);

    TranscriptionManager& m_transcription;
    WindowState& m_windowState;
    Copier m_copier;
    MarkdownNotesModel* m_aiNotes;
    ActionItemsModel* m_actionItems;
    TranscriptSegmentsModel* m_segments;
    bool m_recording = false;
    bool m_saveFailed = false;
    bool m_copied = false;
};

} // namespace murlane
