#include "ui/setup/CallDefaultsController.h"

#include "recorder/RecorderManager.h"

namespace murlane {

CallDefaultsController::CallDefaultsController(RecorderManager& recorder, QObject* parent)
    : QObject(parent)
    , m_recorder(recorder) {
    connect(&m_recorder, &RecorderManager::callPreferencesChanged, this, &CallDefaultsController::changed);
    connect(&m_recorder, &RecorderManager::showRecordingBorderChanged, this,
            &CallDefaultsController::showRecordingBorderChanged);
    connect(&m_recorder, &RecorderManager::callDetectionEnabledChanged, this,
            &CallDefaultsController::callDetectionEnabledChanged);
}

template <typename Edit> void CallDefaultsController::update(Edit edit) {
    CallPreferences preferences = m_recorder.callPreferences();
    const CallPreferences before = preferences;
    edit(preferences);
    if (preferences == before)
        return;
    m_recorder.setCallPreferences(preferences);
}

bool CallDefaultsController::keepScreenRecording() const {
    return m_recorder.callPreferences().keepScreenRecording;
}
bool CallDefaultsController::keepAudioRecording() const {
    return m_recorder.callPreferences().keepAudioRecording;
}
bool CallDefaultsController::storeTranscriptInCloud() const {
    return m_recorder.callPreferences().storeTranscriptInCloud;
}
bool CallDefaultsController::sendToWebhook() const {
    return m_recorder.callPreferences().sendToWebhook;
}

void CallDefaultsController::setKeepScreenRecording(bool value) {
    update([value](CallPreferences& p) { p.keepScreenRecording = value; });
}
void CallDefaultsController::setKeepAudioRecording(bool value) {
    update([value](CallPreferences& p) { p.keepAudioRecording = value; });
}
void CallDefaultsController::setStoreTranscriptInCloud(bool value) {
    update([value](CallPreferences& p) { p.storeTranscriptInCloud = value; });
}
void CallDefaultsController::setSendToWebhook(bool value) {
    update([value](CallPreferences& p) { p.sendToWebhook = value; });
}

bool CallDefaultsController::showRecordingBorder() const {
    return m_recorder.showRecordingBorder();
}
void CallDefaultsController::setShowRecordingBorder(bool value) {
    m_recorder.setShowRecordingBorder(value);
}
bool CallDefaultsController::callDetectionEnabled() const {
    return m_recorder.callDetectionEnabled();
}
void CallDefaultsController::setCallDetectionEnabled(bool value) {
    m_recorder.setCallDetectionEnabled(value);
}

} // namespace murlane
