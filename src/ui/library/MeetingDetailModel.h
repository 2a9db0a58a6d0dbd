#pragma once

#include "model/MeetingRecord.h"
#include "ui/components/MarkdownNotesModel.h"

#include <QObject>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>
#include <QtQmlIntegration>

#include <optional>

namespace murlane {

// The meeting shown in the detail pane, turned into what the pane draws: the
// header's texts and actions, the status banners, the sections of the AI
// Notes and Transcript tabs with their copy texts, and the recordings card.
// Everything is derived from the record (and the two failure texts the
// controller hands in) whenever either changes, so the pane keeps no state.
//
// A copy text is null where the section has nothing to copy.
class MeetingDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library's controller owns the detail")
    Q_PROPERTY(bool hasMeeting READ hasMeeting NOTIFY changed)
    Q_PROPERTY(QString meetingID READ meetingID NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString startText READ startText NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(QString callApp READ callApp NOTIFY changed)
    // {message, symbol, tint: "blue" | "orange"}, in the order they stand.
    Q_PROPERTY(QVariantList banners READ banners NOTIFY changed)
    Q_PROPERTY(bool retryProcessingShown READ retryProcessingShown NOTIFY changed)
    Q_PROPERTY(QString retryProcessingHelp READ retryProcessingHelp NOTIFY changed)
    Q_PROPERTY(bool retryWebhookShown READ retryWebhookShown NOTIFY changed)
    Q_PROPERTY(QStringList participants READ participants NOTIFY changed)
    Q_PROPERTY(QVariant participantsCopyText READ participantsCopyText NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QVariant summaryCopyText READ summaryCopyText NOTIFY changed)
    Q_PROPERTY(bool aiNotesShown READ aiNotesShown NOTIFY changed)
    Q_PROPERTY(bool notesFallbackShown READ notesFallbackShown NOTIFY changed)
    // Why there are no notes: none were found, or none were written yet.
    Q_PROPERTY(QString notesFallback READ notesFallback NOTIFY changed)
    Q_PROPERTY(QVariant aiNotesCopyText READ aiNotesCopyText NOTIFY changed)
    Q_PROPERTY(murlane::MarkdownNotesModel* notes READ notes CONSTANT)
    // {task, meta}, in stored order; meta is "" when there is none.
    Q_PROPERTY(QVariantList nextSteps READ nextSteps NOTIFY changed)
    // Empty sections of a meeting not processed yet are left out: nothing was
    // looked for in it, so nothing can be said not to be there.
    Q_PROPERTY(bool nextStepsShown READ nextStepsShown NOTIFY changed)
    Q_PROPERTY(bool decisionsShown READ decisionsShown NOTIFY changed)
    Q_PROPERTY(QVariant nextStepsCopyText READ nextStepsCopyText NOTIFY changed)
    Q_PROPERTY(QStringList decisions READ decisions NOTIFY changed)
    Q_PROPERTY(QVariant decisionsCopyText READ decisionsCopyText NOTIFY changed)
    Q_PROPERTY(bool transcriptShown READ transcriptShown NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    // The notes and transcript are being read from the meeting file: the
    // fallbacks stay hidden until they are in.
    Q_PROPERTY(bool loadingFromFile READ loadingFromFile NOTIFY changed)
    Q_PROPERTY(QString transcriptFallback READ transcriptFallback NOTIFY changed)
    Q_PROPERTY(QVariant transcriptCopyText READ transcriptCopyText NOTIFY changed)
    Q_PROPERTY(bool screenAvailable READ screenAvailable NOTIFY changed)
    Q_PROPERTY(bool audioAvailable READ audioAvailable NOTIFY changed)
    // The local file "Reveal local copy" points at; "" when none exists.
    Q_PROPERTY(QString localCopyPath READ localCopyPath NOTIFY changed)

public:
    explicit MeetingDetailModel(QObject* parent = nullptr);

    const std::optional<MeetingRecord>& record() const { return m_record; }
    // `loadingFromFile`: the record comes without the notes and transcript
    // it has, which follow in a later record.
    void setRecord(const std::optional<MeetingRecord>& record, bool loadingFromFile = false);
    void setErrors(const std::optional<QString>& detailError, const std::optional<QString>& mediaError);
    void setTimeZone(const QTimeZone& zone);
    // The files behind the recordings card may have come or gone.
    void recheckFiles();

    bool hasMeeting() const { return m_record.has_value(); }
    QString meetingID() const;
    QString title() const;
    QString startText() const;
    QString durationText() const;
    QString callApp() const;
    QVariantList banners() const;
    bool retryProcessingShown() const { return m_retryProcessingShown; }
    QString retryProcessingHelp() const { return m_retryProcessingHelp; }
    bool retryWebhookShown() const;
    QStringList participants() const;
    QVariant participantsCopyText() const;
    QString summary() const;
    QVariant summaryCopyText() const;
    bool aiNotesShown() const;
    bool notesFallbackShown() const;
    QString notesFallback() const;
    QVariant aiNotesCopyText() const;
    MarkdownNotesModel* notes() const { return m_notes; }
    QVariantList nextSteps() const;
    bool nextStepsShown() const;
    bool decisionsShown() const;
    QVariant nextStepsCopyText() const;
    QStringList decisions() const;
    QVariant decisionsCopyText() const;
    bool transcriptShown() const;
    QString transcript() const;
    bool loadingFromFile() const { return m_loadingFromFile; }
    QString transcriptFallback() const;
    QVariant transcriptCopyText() const;
    bool screenAvailable() const { return m_screenAvailable; }
    bool audioAvailable() const { return m_audioAvailable; }
    QString localCopyPath() const { return m_localCopyPath; }

    // The text of the processing banner for a stage.
    static QString stageText(MeetingSaveStage stage);
    // The text trimmed of white space and line breaks, or null when nothing is left.
    static QVariant nonEmptyTrimmed(const QString& text);
    // The start as the header shows it, in the zone and the user's locale:
    // its medium date ("Mar 5, 2026") and its short time.
    static QString startText(const QDateTime& startedAt, const QTimeZone& zone,
                             const QLocale& locale = QLocale());
    // The locale's medium date: day, abbreviated month and year, no weekday.
    static QString mediumDateFormat(const QLocale& locale);
    // The file "Reveal local copy" shows: the screen recording when it exists,
    // else the audio recording when it exists; "" otherwise.
    static QString localCopy(const MeetingRecord& record);

Q_SIGNALS:
    void changed();

private:
    // How far the meeting's processing (transcript, notes) got.
    enum class Processing {
        // Done: what it did not find is not there.
        done,
        // Under way now.
        underway,
        // Stopped before it was done, and Retry processing can do it.
        waiting,
        // Stopped, and nothing of the recording is left to do it from.
        impossible,
    };
    Processing processing() const;
    void update();

    std::optional<MeetingRecord> m_record;
    bool m_loadingFromFile = false;
    std::optional<QString> m_detailError;
    std::optional<QString> m_mediaError;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    MarkdownNotesModel* m_notes;

    // Derived from the file system when the record or the files change.
    bool m_retryProcessingShown = false;
    QString m_retryProcessingHelp;
    std::optional<QString> m_unavailableReason;
    bool m_screenAvailable = false;
    bool m_audioAvailable = false;
    QString m_localCopyPath;
};

} // namespace murlane
