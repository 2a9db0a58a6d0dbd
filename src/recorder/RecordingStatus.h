#pragma once

#include "model/CallPreferences.h"
#include "model/SavePhase.h"
#include "upload/MediaStreamingProgress.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// What the windows read of the recording side, carried from one recording
// to the next: the phase (starting, recording, processing), the running
// clock and levels, the last error, the save's phase, the running call's
// choices, the meeting saved last and the upload's progress. The recorder
// owns it and publishes its signals; each RecordingRun writes it, and every
// change is announced here, once, when the value changed.
class RecordingStatus : public QObject {
    Q_OBJECT

public:
    explicit RecordingStatus(QObject* parent = nullptr);
    ~RecordingStatus() override;

    bool isRecording() const { return m_isRecording; }
    bool isProcessing() const { return m_isProcessing; }
    bool isStarting() const { return m_isStarting; }
    // None of the three: a new start, a name suggestion and a retry may run.
    bool isIdle() const { return !m_isRecording && !m_isProcessing && !m_isStarting; }
    double duration() const { return m_duration; }
    float micLevel() const { return m_micLevel; }
    float systemLevel() const { return m_systemLevel; }
    const std::optional<QString>& lastErrorMessage() const { return m_lastErrorMessage; }
    const SavePhase& savePhase() const { return m_savePhase; }
    const std::optional<CallPreferences>& activeCallPreferences() const { return m_activeCallPreferences; }
    const std::optional<QUuid>& lastSavedMeetingID() const { return m_lastSavedMeetingID; }
    const std::optional<MediaStreamingProgress>& cloudUploadProgress() const { return m_cloudUploadProgress; }

    void setRecording(bool value);
    void setProcessing(bool value);
    void setStarting(bool value);
    void setDuration(double seconds);
    void setLevels(float mic, float system);
    void setLastErrorMessage(const std::optional<QString>& message);
    // A failed or incomplete save is also logged here, where every save
    // publishes how it ended.
    void setSavePhase(const SavePhase& phase);
    void setActiveCallPreferences(const std::optional<CallPreferences>& preferences);
    // The panel's keep toggles: a toggle that snapped back in the view is
    // redrawn from this value, so it is announced even when unchanged.
    void replaceActiveCallPreferences(const CallPreferences& preferences);
    void setLastSavedMeetingID(const std::optional<QUuid>& id);
    void setCloudUploadProgress(const std::optional<MediaStreamingProgress>& progress);

Q_SIGNALS:
    void isRecordingChanged();
    void isProcessingChanged();
    void isStartingChanged();
    void durationChanged();
    void micLevelChanged();
    void systemLevelChanged();
    void lastErrorMessageChanged();
    void savePhaseChanged();
    void activeCallPreferencesChanged();
    void lastSavedMeetingIDChanged();
    void cloudUploadProgressChanged();

private:
    bool m_isRecording = false;
    bool m_isProcessing = false;
    bool m_isStarting = false;
    double m_duration = 0;
    float m_micLevel = 0;
    float m_systemLevel = 0;
    std::optional<QString> m_lastErrorMessage;
    SavePhase m_savePhase;
    std::optional<CallPreferences> m_activeCallPreferences;
    std::optional<QUuid> m_lastSavedMeetingID;
    std::optional<MediaStreamingProgress> m_cloudUploadProgress;
};

} // namespace murlane
