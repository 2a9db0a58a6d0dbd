/*
 * Serves a fixed list of four switches to the view without storing a checked state per row: each
 * read works the value out from the preferences, storage mode and webhook flag last handed in. The
 * three setters store their input and then announce the rows as changed, so that the view asks
 * again through data(). A press travels the other way, from toggle() out through
 * changeRequested(), and shows only once new preferences come back in through setPreferences().
 */
#include "ui/panel/KeepOptionsModel.h"

#include <array>

namespace murlane {

namespace {

// A row number is an index into this array, so its order is the order on screen; the row count,
// the bounds check and the refreshed range follow its size.
constexpr std::array options{
    KeepOptionsModel::Option::KeepScreenRecording,
    KeepOptionsModel::Option::KeepAudioRecording,
    KeepOptionsModel::Option::StoreTranscriptInCloud,
    KeepOptionsModel::Option::SendToWebhook,
};

} // namespace

KeepOptionsModel::KeepOptionsModel(QObject* parent)
    : QAbstractListModel(parent) {}

void KeepOptionsModel::setPreferences(const std::optional<CallPreferences>& active,
                                      const CallPreferences& defaults) {
    m_active = active;
    m_defaults = defaults;
    refresh();
}

void KeepOptionsModel::setStorage(StorageMode mode, bool hasManagedSession) {
    m_mode = mode;
    m_hasManagedSession = hasManagedSession;
    refresh();
}

void KeepOptionsModel::setWebhookConfigured(bool configured) {
    m_webhookConfigured = configured;
    refresh();
}

CallPreferences KeepOptionsModel::shownPreferences() const {
    // The running call's choices replace the defaults as a whole; the two are not merged field by
    // field.
    return m_active.value_or(m_defaults);
}

bool KeepOptionsModel::isEnabled(Option option) const {
    switch (option) {
    case Option::StoreTranscriptInCloud:
        // Only managed storage without a session blocks this switch; in another mode the session
        // flag has no effect.
        return !(m_mode == StorageMode::managed && !m_hasManagedSession);
    case Option::SendToWebhook:
        return m_webhookConfigured;
    default:
        return true;
    }
}

QString KeepOptionsModel::title(Option option) {
    switch (option) {
    case Option::KeepScreenRecording:
        return tr("Keep screen recording");
    case Option::KeepAudioRecording:
        return tr("Keep audio recording");
    case Option::StoreTranscriptInCloud:
        return tr("Store transcript in meeting library");
    case Option::SendToWebhook:
        return tr("Send to webhook");
    }
    return {};
}

bool KeepOptionsModel::value(const CallPreferences& preferences, Option option) {
    switch (option) {
    case Option::KeepScreenRecording:
        return preferences.keepScreenRecording;
    case Option::KeepAudioRecording:
        return preferences.keepAudioRecording;
    case Option::StoreTranscriptInCloud:
        return preferences.storeTranscriptInCloud;
    case Option::SendToWebhook:
        return preferences.sendToWebhook;
    }
    return false;
}

void KeepOptionsModel::toggle(int row, bool checked) {
    // Checked before at(), which throws on an index out of range.
    if (row < 0 || row >= int(options.size())) {
        return;
    }
    const Option option = options.at(row);
    if (!isEnabled(option)) {
        return;
    }
    Q_EMIT changeRequested(option, checked);
}

void KeepOptionsModel::refresh() {
    // Only these two roles depend on the stored state; the others follow from the row alone.
    Q_EMIT dataChanged(index(0), index(int(options.size()) - 1), {CheckedRole, EnabledRole});
}

int KeepOptionsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(options.size());
}

QVariant KeepOptionsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Option option = options.at(index.row());
    switch (role) {
    case TitleRole:
        return title(option);
    case CheckedRole:
        // The enabled rule is not applied here, so a row can be checked and disabled at once, for
        // example sendToWebhook true with no webhook configured.
        return value(shownPreferences(), option);
    case EnabledRole:
        return isEnabled(option);
    case OptionRole:
        return QVariant::fromValue(option);
    case StartsGroupRole:
        // The two recordings, then a divider, then where the results go.
        return option == Option::StoreTranscriptInCloud;
    default:
        return {};
    }
}

QHash<int, QByteArray> KeepOptionsModel::roleNames() const {
    return {{TitleRole, "title"},
            {CheckedRole, "checked"},
            {EnabledRole, "enabled"},
            {OptionRole, "option"},
            {StartsGroupRole, "startsGroup"}};
}

} // namespace murlane
