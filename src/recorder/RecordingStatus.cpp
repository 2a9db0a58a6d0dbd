/*
 * Each setter hands its field and change signal to assignAndAnnounce, so writing the same state
 * again does not wake the windows. Two setters do more: setSavePhase logs a bad ending before
 * storing it, and replaceActiveCallPreferences skips the comparison. The starting, recording and
 * processing flags are written independently, so isIdle() turns true only once the last of them is
 * cleared.
 */
#include "recorder/RecordingStatus.h"

#include "core/AnnouncedValue.h"
#include "recorder/RecorderLogging.h"

namespace murlane {

RecordingStatus::RecordingStatus(QObject* parent)
    : QObject(parent) {}

RecordingStatus::~RecordingStatus() = default;

void RecordingStatus::setRecording(bool value) {
    assignAndAnnounce(this, m_isRecording, value, &RecordingStatus::isRecordingChanged);
}
void RecordingStatus::setProcessing(bool value) {
    assignAndAnnounce(this, m_isProcessing, value, &RecordingStatus::isProcessingChanged);
}
void RecordingStatus::setStarting(bool value) {
    assignAndAnnounce(this, m_isStarting, value, &RecordingStatus::isStartingChanged);
}
void RecordingStatus::setDuration(double seconds) {
    assignAndAnnounce(this, m_duration, seconds, &RecordingStatus::durationChanged);
}
// The levels are compared and announced separately: going from (0.2, 0.5) to (0.2, 0.7) emits only
// systemLevelChanged.
void RecordingStatus::setLevels(float mic, float system) {
    assignAndAnnounce(this, m_micLevel, mic, &RecordingStatus::micLevelChanged);
    assignAndAnnounce(this, m_systemLevel, system, &RecordingStatus::systemLevelChanged);
}
// Passing nullopt clears the message, which is announced only if one was set.
void RecordingStatus::setLastErrorMessage(const std::optional<QString>& message) {
    assignAndAnnounce(this, m_lastErrorMessage, message, &RecordingStatus::lastErrorMessageChanged);
}
void RecordingStatus::setSavePhase(const SavePhase& phase) {
    // At info level: the panel already tells the user, and a save that
    // fails is not a fault of the program.
    if (phase.kind() == SavePhase::Kind::failed && m_savePhase != phase)
        qCInfo(lcRecorder).noquote() << "Save failed:" << phase.message();
    else if (phase.kind() == SavePhase::Kind::completeWithWarning && m_savePhase != phase)
        qCInfo(lcRecorder).noquote() << "Save completed with a warning:" << phase.message();
    // This has to follow the logging: the checks above compare with the phase still stored, and
    // after the assignment they would find no difference and log nothing.
    assignAndAnnounce(this, m_savePhase, phase, &RecordingStatus::savePhaseChanged);
}
void RecordingStatus::setActiveCallPreferences(const std::optional<CallPreferences>& preferences) {
    assignAndAnnounce(this, m_activeCallPreferences, preferences,
                      &RecordingStatus::activeCallPreferencesChanged);
}
// Always leaves a value in the optional; clearing it takes setActiveCallPreferences with nullopt.
void RecordingStatus::replaceActiveCallPreferences(const CallPreferences& preferences) {
    m_activeCallPreferences = preferences;
    Q_EMIT activeCallPreferencesChanged();
}
void RecordingStatus::setLastSavedMeetingID(const std::optional<QUuid>& id) {
    assignAndAnnounce(this, m_lastSavedMeetingID, id, &RecordingStatus::lastSavedMeetingIDChanged);
}
void RecordingStatus::setCloudUploadProgress(const std::optional<MediaStreamingProgress>& progress) {
    assignAndAnnounce(this, m_cloudUploadProgress, progress, &RecordingStatus::cloudUploadProgressChanged);
}

} // namespace murlane
