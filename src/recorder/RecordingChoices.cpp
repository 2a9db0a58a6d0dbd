/*
 * Keeps the recording choices in memory beside their copies in the settings. The constructor loads
 * the stored values, and the setters change the member through one helper that also names the
 * signal to send. The microphones are the exception: the list stays empty until
 * refreshMicrophones() has asked a worker thread, and applyMicrophones() then works out the
 * selection from the new list and the stored id. The selection is held as an id alone, so
 * selectedMicrophoneDevice() looks the device up afresh at each call.
 */
#include "recorder/RecordingChoices.h"

#include "core/AnnouncedValue.h"
#include "core/UserDefaults.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>

namespace murlane {

RecordingChoices::RecordingChoices(UserDefaults& defaults, MicrophoneLister listMicrophones, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_listMicrophones(std::move(listMicrophones)) {
    // An empty lister is replaced here because calling an empty std::function throws.
    if (!m_listMicrophones)
        m_listMicrophones = [] {
            // The namespace is spelled out because the plain name would mean the constructor's
            // parameter, which the lambda does not capture.
            return murlane::listMicrophones();
        };
    // Anything but a stored Bool counts as on.
    m_showRecordingBorder = m_defaults.boolValue(QString::fromLatin1(showBorderKey)).value_or(true);
    m_callDetectionEnabled = m_defaults.boolValue(QString::fromLatin1(callDetectionKey)).value_or(true);
    m_callPreferences = loadCallPreferences();
    if (const std::optional<QString> name = savedClientName())
        m_clientNameInput = *name;
}

RecordingChoices::~RecordingChoices() = default;

// Typing changes the field only; the stored name changes through saveClientName().
void RecordingChoices::setClientNameInput(const QString& text) {
    assignAndAnnounce(this, m_clientNameInput, text, &RecordingChoices::clientNameInputChanged);
}

std::optional<QString> RecordingChoices::savedClientName() const {
    const QString name =
        m_defaults.stringValue(QString::fromLatin1(lastClientNameKey)).value_or(QString()).trimmed();
    // A stored "  Ann " comes back as "Ann", while a stored "   " trims to nothing and counts as
    // no name.
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

void RecordingChoices::saveClientName(const QString& name) {
    m_defaults.setString(QString::fromLatin1(lastClientNameKey), name);
}

void RecordingChoices::setShowRecordingBorder(bool show) {
    // The setting is written before the announcement, so a listener that reads the settings finds
    // the new value.
    m_defaults.setBool(QString::fromLatin1(showBorderKey), show);
    assignAndAnnounce(this, m_showRecordingBorder, show, &RecordingChoices::showRecordingBorderChanged);
}

void RecordingChoices::setCallDetectionEnabled(bool enabled) {
    m_defaults.setBool(QString::fromLatin1(callDetectionKey), enabled);
    assignAndAnnounce(this, m_callDetectionEnabled, enabled, &RecordingChoices::callDetectionEnabledChanged);
}

void RecordingChoices::setCallPreferences(const CallPreferences& preferences) {
    m_defaults.setBytes(QString::fromLatin1(callPreferencesKey), preferences.toStoredDefault());
    assignAndAnnounce(this, m_callPreferences, preferences, &RecordingChoices::callPreferencesChanged);
}

CallPreferences RecordingChoices::loadCallPreferences() const {
    // A missing setting reaches the decoder as empty bytes.
    return CallPreferences::fromStoredDefault(
        m_defaults.bytesValue(QString::fromLatin1(callPreferencesKey)).value_or(QByteArray()));
}

void RecordingChoices::selectMicrophone(const QString& id) {
    // An empty id clears the current selection but leaves the stored one, so the next refresh can
    // choose the stored microphone again.
    const std::optional<QString> value = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    if (value)
        m_defaults.setString(QString::fromLatin1(selectedMicrophoneKey), *value);
    assignAndAnnounce(this, m_selectedMicrophoneID, value, &RecordingChoices::selectedMicrophoneIDChanged);
}

QCoro::Task<> RecordingChoices::refreshMicrophones() {
    // Asking the sound server blocks; the windows must not wait for it.
    const QPointer<RecordingChoices> self(this);
    // The worker gets its own copy of the lister, since this object may be destroyed while the
    // list is still being fetched; the guarded pointer is checked for the same reason after the
    // wait.
    const MicrophoneLister list = m_listMicrophones;
    QFuture<std::vector<MicrophoneDevice>> work = QtConcurrent::run([list] { return list(); });
    const std::vector<MicrophoneDevice> devices = co_await work;
    if (self)
        self->applyMicrophones(devices);
}

void RecordingChoices::applyMicrophones(const std::vector<MicrophoneDevice>& devices) {
    const QList<MicrophoneDevice> list(devices.begin(), devices.end());
    assignAndAnnounce(this, m_microphoneDevices, list, &RecordingChoices::microphoneDevicesChanged);
    // The stored choice while its source exists; otherwise (unplugged, or
    // never chosen) the server's first microphone, without forgetting the
    // stored choice, so the microphone is used again once it is back.
    const std::optional<QString> stored = m_defaults.stringValue(QString::fromLatin1(selectedMicrophoneKey));
    // With "b" stored, a list of a and c selects a; a later list of a, b and c selects b again.
    std::optional<QString> chosen;
    if (stored &&
        std::any_of(list.begin(), list.end(), [&](const MicrophoneDevice& d) { return d.id == *stored; }))
        chosen = stored;
    else if (!list.isEmpty())
        chosen = list.first().id;
    assignAndAnnounce(this, m_selectedMicrophoneID, chosen, &RecordingChoices::selectedMicrophoneIDChanged);
}

std::optional<MicrophoneDevice> RecordingChoices::selectedMicrophoneDevice() const {
    if (!m_selectedMicrophoneID)
        return std::nullopt;
    for (const MicrophoneDevice& device : m_microphoneDevices) {
        if (device.id == *m_selectedMicrophoneID)
            return device;
    }
    // The selected id may name a microphone absent from the list, for instance before the first
    // refresh; the caller then gets none.
    return std::nullopt;
}

} // namespace murlane
