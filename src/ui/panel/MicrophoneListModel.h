#pragma once

#include "capture/MicrophoneDevice.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQmlIntegration>

#include <optional>

namespace murlane {

// The idle panel's microphone picker: the microphones the sound server
// offers, in its order, with the chosen one marked. A choice is only asked
// for, through selectRequested(); the recorder stores it and the model shows
// what the recorder then publishes. Roles: `name`, `deviceId`, `selected`.
class MicrophoneListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel's controller owns the microphone list")
    // The picker's label: the chosen microphone, else the first one listed
    // (a stored choice whose device is gone falls back to it), else
    // "No microphones".
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)

public:
    enum Role { NameRole = Qt::UserRole + 1, DeviceIdRole, SelectedRole };

    explicit MicrophoneListModel(QObject* parent = nullptr);

    void setDevices(const QList<MicrophoneDevice>& devices, const std::optional<QString>& selectedID);

    QString selectedName() const;
    bool available() const { return !m_devices.isEmpty(); }

    // A choice from the menu; out-of-range rows are ignored.
    Q_INVOKABLE void select(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void changed();
    void selectRequested(const QString& deviceID);

private:
    QList<MicrophoneDevice> m_devices;
    std::optional<QString> m_selectedID;
};

} // namespace murlane
