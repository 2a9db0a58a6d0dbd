/*
 * Serves a list of microphones to QML and marks the row whose id equals the stored selection.
 * setDevices is the one writer of the two members; rowCount, data and selectedName read them.
 * select changes nothing here: it emits the row's id, and the mark moves once setDevices is called
 * with the new selection.
 */
#include "ui/panel/MicrophoneListModel.h"

namespace murlane {

MicrophoneListModel::MicrophoneListModel(QObject* parent)
    : QAbstractListModel(parent) {}

void MicrophoneListModel::setDevices(const QList<MicrophoneDevice>& devices,
                                     const std::optional<QString>& selectedID) {
    // A changed list resets the model, with both members assigned inside the reset so views never
    // read a new list with an old selection.
    if (devices != m_devices) {
        beginResetModel();
        m_devices = devices;
        m_selectedID = selectedID;
        endResetModel();
    } else if (selectedID != m_selectedID) {
        m_selectedID = selectedID;
        // index(-1) would be invalid for an empty list, so dataChanged is skipped then, though
        // changed() still follows.
        if (!m_devices.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_devices.size()) - 1), {SelectedRole});
    } else {
        return;
    }
    Q_EMIT changed();
}

QString MicrophoneListModel::selectedName() const {
    if (m_selectedID) {
        for (const MicrophoneDevice& device : m_devices) {
            if (device.id == *m_selectedID)
                return device.name;
        }
    }
    return m_devices.isEmpty() ? tr("No microphones") : m_devices.first().name;
}

void MicrophoneListModel::select(int row) {
    if (row < 0 || row >= m_devices.size())
        return;
    Q_EMIT selectRequested(m_devices.at(row).id);
}

int MicrophoneListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_devices.size());
}

QVariant MicrophoneListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MicrophoneDevice& device = m_devices.at(index.row());
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return device.name;
    case DeviceIdRole:
        return device.id;
    case SelectedRole:
        // An empty optional equals no id, so without a selection no row is marked, even while
        // selectedName() shows the first device.
        return m_selectedID == device.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> MicrophoneListModel::roleNames() const {
    return {{NameRole, "name"}, {DeviceIdRole, "deviceId"}, {SelectedRole, "selected"}};
}

} // namespace murlane
