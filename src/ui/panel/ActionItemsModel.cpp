/*
 * Serves a list of action items to QML as read-only rows, replaced as a whole by setItems.
 */
#include "ui/panel/ActionItemsModel.h"

namespace murlane {

ActionItemsModel::ActionItemsModel(QObject* parent)
    : QAbstractListModel(parent) {}

void ActionItemsModel::setItems(const QList<MeetingActionItem>& items) {
    // An unchanged list skips the reset, which would make attached views rebuild their rows.
    if (items == m_items)
        return;
    beginResetModel();
    m_items = items;
    endResetModel();
}

QString ActionItemsModel::line(const MeetingActionItem& item) {
    return item.owner.isEmpty() ? item.task : item.owner + QStringLiteral(": ") + item.task;
}

int ActionItemsModel::rowCount(const QModelIndex& parent) const {
    // Only the invisible root has rows; items have no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ActionItemsModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid or out-of-range indexes before at(), which requires a valid row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MeetingActionItem& item = m_items.at(index.row());
    switch (role) {
    case LineRole:
    case Qt::DisplayRole:
        return line(item);
    case DueDateRole:
        return item.dueDate.value_or(QString());
    default:
        return {};
    }
}

QHash<int, QByteArray> ActionItemsModel::roleNames() const {
    return {{LineRole, "line"}, {DueDateRole, "dueDate"}};
}

} // namespace murlane
