#pragma once

#include "capture/MicrophoneDevice.h"
#include "model/CallPreferences.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace murlane {

class UserDefaults;

// The user's choices for the next recording, kept from one run of the
// program to the next: the name typed for the call, the call's four
// defaults, the microphone, the recording border and call detection, with
// the microphones the sound server offers. Each change is stored in the
// settings and announced; the recorder, the panel and the setup windows
// read and change them here.
class RecordingChoices : public QObject {
    Q_OBJECT

public:
    static constexpr const char* lastClientNameKey = "LastClientName";
    static constexpr const char* showBorderKey = "ShowRecordingBorder";
    static constexpr const char* callDetectionKey = "CallDetectionEnabled";
    static constexpr const char* selectedMicrophoneKey = "SelectedMicrophoneID";
    static constexpr const char* callPreferencesKey = "CallPreferences";

    // The microphones of the sound server, asked on a worker thread.
    using MicrophoneLister = std::function<std::vector<MicrophoneDevice>()>;

    RecordingChoices(UserDefaults& defaults, MicrophoneLister listMicrophones, QObject* parent = nullptr);
    ~RecordingChoices() override;

    // The name field of the panel; a start stores what it used as "LastClientName".
    const QString& clientNameInput() const { return m_clientNameInput; }
    void setClientNameInput(const QString& text);
    // The trimmed "LastClientName", or none when blank.
    std::optional<QString> savedClientName() const;
    // Stores the name a recording starts with as "LastClientName".
    void saveClientName(const QString& name);

    bool showRecordingBorder() const { return m_showRecordingBorder; }
    // Stores the choice and writes "ShowRecordingBorder".
    void setShowRecordingBorder(bool show);
    bool callDetectionEnabled() const { return m_callDetectionEnabled; }
    // Stores the choice and writes "CallDetectionEnabled".
    void setCallDetectionEnabled(bool enabled);

    const CallPreferences& callPreferences() const { return m_callPreferences; }
    // Stores the value and writes "CallPreferences", also when it did not change.
    void setCallPreferences(const CallPreferences& preferences);
    // "CallPreferences" decoded, or the built-in defaults.
    CallPreferences loadCallPreferences() const;

    const QList<MicrophoneDevice>& microphoneDevices() const { return m_microphoneDevices; }
    const std::optional<QString>& selectedMicrophoneID() const { return m_selectedMicrophoneID; }
    QString selectedMicrophoneIDText() const { return m_selectedMicrophoneID.value_or(QString()); }
    // The panel's microphone picker: the microphone with this id is the
    // chosen one, also for later runs ("SelectedMicrophoneID").
    void selectMicrophone(const QString& id);
    // Rediscovers the microphones (on a worker thread) and chooses one.
    QCoro::Task<> refreshMicrophones();
    std::optional<MicrophoneDevice> selectedMicrophoneDevice() const;

Q_SIGNALS:
    void clientNameInputChanged();
    void showRecordingBorderChanged();
    void callDetectionEnabledChanged();
    void callPreferencesChanged();
    void microphoneDevicesChanged();
    void selectedMicrophoneIDChanged();

private:
    void applyMicrophones(const std::vector<MicrophoneDevice>& devices);

    UserDefaults& m_defaults;
    MicrophoneLister m_listMicrophones;
    QString m_clientNameInput;
    bool m_showRecordingBorder = true;
    bool m_callDetectionEnabled = true;
    CallPreferences m_callPreferences;
    QList<MicrophoneDevice> m_microphoneDevices;
    std::optional<QString> m_selectedMicrophoneID;
};

} // namespace murlane

Q_DECLARE_METATYPE(murlane::CallPreferences)
Q_DECLARE_METATYPE(murlane::MicrophoneDevice)
