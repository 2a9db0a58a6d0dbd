/*
 * Passes the call defaults and two separate switches between the window and RecordingChoices,
 * keeping no copy of its own. Reads ask the choices each time, and writes go straight to them. The
 * choices' change signals are forwarded, so a change made elsewhere reaches the window by the same
 * path as one made here.
 */
#include "ui/setup/CallDefaultsController.h"

#include "recorder/RecordingChoices.h"

namespace murlane {

CallDefaultsController::CallDefaultsController(RecordingChoices& choices, QObject* parent)
    : QObject(parent)
    , m_choices(choices) {
    // Connected signal to signal: the setters below emit nothing themselves, and the window hears
    // of a write only once the choices report it. One signal covers all four call preferences.
    connect(&m_choices, &RecordingChoices::callPreferencesChanged, this, &CallDefaultsController::changed);
    connect(&m_choices, &RecordingChoices::showRecordingBorderChanged, this,
            &CallDefaultsController::showRecordingBorderChanged);
    connect(&m_choices, &RecordingChoices::callDetectionEnabledChanged, this,
            &CallDefaultsController::callDetectionEnabledChanged);
}

// Edits a fresh copy of the whole preference set and writes it back only if it differs. With
// keepAudioRecording on, setting it off stores the set with that one flag changed; setting it on
// again at once stores the set a second time, but repeating the same value stores nothing.
template <typename Edit> void CallDefaultsController::update(Edit edit) {
    CallPreferences preferences = m_choices.callPreferences();
    const CallPreferences before = preferences;
    edit(preferences);
    if (preferences == before)
        return;
    m_choices.setCallPreferences(preferences);
}

bool CallDefaultsController::keepScreenRecording() const {
    return m_choices.callPreferences().keepScreenRecording;
}
bool CallDefaultsController::keepAudioRecording() const {
    return m_choices.callPreferences().keepAudioRecording;
}
bool CallDefaultsController::storeTranscriptInCloud() const {
    return m_choices.callPreferences().storeTranscriptInCloud;
}
bool CallDefaultsController::sendToWebhook() const {
    return m_choices.callPreferences().sendToWebhook;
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
    return m_choices.showRecordingBorder();
}
// This switch and call detection are not part of CallPreferences, so they bypass update() and its
// comparison.
void CallDefaultsController::setShowRecordingBorder(bool value) {
    m_choices.setShowRecordingBorder(value);
}
bool CallDefaultsController::callDetectionEnabled() const {
    return m_choices.callDetectionEnabled();
}
void CallDefaultsController::setCallDetectionEnabled(bool value) {
    m_choices.setCallDetectionEnabled(value);
}

} // namespace murlane
