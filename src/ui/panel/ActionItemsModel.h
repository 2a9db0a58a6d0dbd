#pragma once

#include "model/MeetingActionItem.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQmlIntegration>

namespace murlane {

// The side panel's next steps. Roles: `line` ("owner: task", or the task
// alone without an owner) and `dueDate` (as the meeting memory wrote it, ""
// when it named none).
class ActionItemsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The side panel's model owns its next steps")

public:
    enum Role { LineRole = Qt::UserRole + 1, DueDateRole };

    explicit ActionItemsModel(QObject* parent = nullptr);

    void setItems(const QList<MeetingActionItem>& items);
    static QString line(const MeetingActionItem& item);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<MeetingActionItem> m_items;
};

} // namespace murlane
