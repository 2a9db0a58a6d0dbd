#include "recorder/RecordingStatus.h"

#include "recorder/RecorderLogging.h"

namespace murlane {

namespace {

// True when the value changed (and was announced).
template <typename T, typename Signal>
bool assign(RecordingStatus* self, T& field, const T& value, Signal signal) {
    if (field == value)
        return false;
    field = value;
    Q_EMIT(self->*signal)();
    return true;
}

} // namespace

RecordingStatus::RecordingStatus(QObject* parent)
    : QObject(parent) {}

RecordingStatus::~RecordingStatus() = default;

void RecordingStatus::setRecording(bool value) {
    assign(this, m_isRecording, value, &RecordingStatus::isRecordingChanged);
}
void RecordingStatus::setProcessing(bool value) {
    assign(this, m_isProcessing, value, &RecordingStatus::isProcessingChanged);
}
void RecordingStatus::setStarting(bool value) {
    assign(this, m_isStarting, value, &RecordingStatus::isStartingChanged);
}
void RecordingStatus::setDuration(double seconds) {
    assign(this, m_duration, seconds, &RecordingStatus::durationChanged);
}
void RecordingStatus::setLevels(float mic, float system) {
    assign(this, m_micLevel, mic, &RecordingStatus::micLevelChanged);
    assign(this, m_systemLevel, system, &RecordingStatus::systemLevelChanged);
}
void RecordingStatus::setLastErrorMessage(const std::optional<QString>& message) {
    assign(this, m_lastErrorMessage, message, &RecordingStatus::lastErrorMessageChanged);
}
void RecordingStatus::setSavePhase(const SavePhase& phase) {
    // At info level: the panel already tells the user, and a save that
    // fails is not a fault of the program.
    if (phase.kind() == SavePhase::Kind::failed && m_savePhase != phase)
        qCInfo(lcRecorder).noquote() << "Save failed:" << phase.message();
    else if (phase.kind() == SavePhase::Kind::completeWithWarning && m_savePhase != phase)
        qCInfo(lcRecorder).noquote() << "Save completed with a warning:" << phase.message();
    assign(this, m_savePhase, phase, &RecordingStatus::savePhaseChanged);
}
void RecordingStatus::setActiveCallPreferences(const std::optional<CallPreferences>& preferences) {
    assign(this, m_activeCallPreferences, preferences, &RecordingStatus::activeCallPreferencesChanged);
}
void RecordingStatus::replaceActiveCallPreferences(const CallPreferences& preferences) {
    m_activeCallPreferences = preferences;
    Q_EMIT activeCallPreferencesChanged();
}
void RecordingStatus::setLastSavedMeetingID(const std::optional<QUuid>& id) {
    assign(this, m_lastSavedMeetingID, id, &RecordingStatus::lastSavedMeetingIDChanged);
}
void RecordingStatus::setCloudUploadProgress(const std::optional<MediaStreamingProgress>& progress) {
    assign(this, m_cloudUploadProgress, progress, &RecordingStatus::cloudUploadProgressChanged);
}

} // namespace murlane
