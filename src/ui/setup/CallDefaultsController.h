#pragma once

#include <QObject>
#include <QtQmlIntegration>

namespace murlane {

class RecordingChoices;

// The defaults every new call starts with, and the two capture switches of
// the settings window, written through the recorder at every flip: one flag
// changes, the others are written back as they are.
class CallDefaultsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window's controller makes its call defaults")
    Q_PROPERTY(bool keepScreenRecording READ keepScreenRecording WRITE setKeepScreenRecording NOTIFY changed)
    Q_PROPERTY(bool keepAudioRecording READ keepAudioRecording WRITE setKeepAudioRecording NOTIFY changed)
    Q_PROPERTY(bool storeTranscriptInCloud READ storeTranscriptInCloud WRITE setStoreTranscriptInCloud NOTIFY
                   changed)
    Q_PROPERTY(bool sendToWebhook READ sendToWebhook WRITE setSendToWebhook NOTIFY changed)
    Q_PROPERTY(bool showRecordingBorder READ showRecordingBorder WRITE setShowRecordingBorder NOTIFY
                   showRecordingBorderChanged)
    Q_PROPERTY(bool callDetectionEnabled READ callDetectionEnabled WRITE setCallDetectionEnabled NOTIFY
                   callDetectionEnabledChanged)

public:
    explicit CallDefaultsController(RecordingChoices& choices, QObject* parent = nullptr);

    bool keepScreenRecording() const;
    bool keepAudioRecording() const;
    bool storeTranscriptInCloud() const;
    bool sendToWebhook() const;
    void setKeepScreenRecording(bool value);
    void setKeepAudioRecording(bool value);
    void setStoreTranscriptInCloud(bool value);
    void setSendToWebhook(bool value);

    bool showRecordingBorder() const;
    // Shows or hides the border at once while a recording runs.
    void setShowRecordingBorder(bool value);
    bool callDetectionEnabled() const;
    void setCallDetectionEnabled(bool value);

Q_SIGNALS:
    void changed();
    void showRecordingBorderChanged();
    void callDetectionEnabledChanged();

private:
    template <typename Edit> void update(Edit edit);

    RecordingChoices& m_choices;
};

} // namespace murlane
