#pragma once

#include "model/CallPreferences.h"
#include "model/StorageMode.h"

#include <QAbstractListModel>
#include <QtQmlIntegration>

#include <optional>

namespace murlane {

// The "What to keep after this call" menu of the recording controls: four
// switches over the running call's preferences (the defaults for new calls
// while no call has its own), each with the rule that may disable it. A flip
// is only asked for, through changeRequested(); the recorder applies it to
// the running call and the model shows what the recorder then publishes.
// Roles: `title`, `checked`, `enabled`, `option` (an Option) and
// `startsGroup` (a divider goes above this row).
class KeepOptionsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT

public:
    enum class Option { KeepScreenRecording, KeepAudioRecording, StoreTranscriptInCloud, SendToWebhook };
    Q_ENUM(Option)
    enum Role { TitleRole = Qt::UserRole + 1, CheckedRole, EnabledRole, OptionRole, StartsGroupRole };

    explicit KeepOptionsModel(QObject* parent = nullptr);

    // The running call's choices (absent between calls) and the defaults for
    // new calls, shown while the call has none.
    void setPreferences(const std::optional<CallPreferences>& active, const CallPreferences& defaults);
    // Storing the transcript needs a signed-in session when storage is
    // Murlane Cloud; with the user's own bucket it is always possible.
    void setStorage(StorageMode mode, bool hasManagedSession);
    // Sending to the webhook needs a valid webhook address.
    void setWebhookConfigured(bool configured);

    CallPreferences shownPreferences() const;
    bool isEnabled(Option option) const;
    static QString title(Option option);

    // A flip of the switch in `row`; asks for the change when the switch is
    // enabled, else does nothing.
    Q_INVOKABLE void toggle(int row, bool checked);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void changeRequested(murlane::KeepOptionsModel::Option option, bool value);

private:
    static bool value(const CallPreferences& preferences, Option option);
    void refresh();

    std::optional<CallPreferences> m_active;
    CallPreferences m_defaults;
    StorageMode m_mode = StorageMode::managed;
    bool m_hasManagedSession = false;
    bool m_webhookConfigured = false;
};

} // namespace murlane
