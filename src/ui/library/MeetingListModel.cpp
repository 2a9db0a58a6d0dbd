#include "ui/library/MeetingListModel.h"

namespace murlane {

MeetingListModel::MeetingListModel(QObject* parent)
    : QAbstractListModel(parent) {}

int MeetingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QHash<int, QByteArray> MeetingListModel::roleNames() const {
    return {
        {MeetingIDRole, "meetingID"},
        {TitleRole, "title"},
        {DateTextRole, "dateText"},
        {ParticipantsTextRole, "participantsText"},
        {StatusRole, "status"},
        {ScreenAvailableRole, "screenAvailable"},
        {AudioAvailableRole, "audioAvailable"},
        {SelectedRole, "selected"},
        {DeletableRole, "deletable"},
    };
}

QVariant MeetingListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MeetingRecord& meeting = m_meetings.at(index.row());
    switch (role) {
    case MeetingIDRole:
        return meeting.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case TitleRole:
        return meeting.displayTitle();
    case DateTextRole:
        return dateText(meeting.startedAt, m_zone);
    case ParticipantsTextRole:
        return participantsText(meeting.insights.participants);
    case StatusRole:
        return static_cast<int>(status(meeting));
    case ScreenAvailableRole:
        return availability(index.row()).screen;
    case AudioAvailableRole:
        return availability(index.row()).audio;
    case SelectedRole:
        return m_selectedID == meeting.id;
    case DeletableRole:
        return meeting.saveStatus != MeetingSaveStatus::processing;
    default:
        return {};
    }
}

const MeetingListModel::Availability& MeetingListModel::availability(int row) const {
    Availability& entry = m_availability.at(static_cast<std::size_t>(row));
    if (!entry.known) {
        const MeetingRecord& meeting = m_meetings.at(row);
        entry.screen = meeting.screenRecordingAvailable();
        entry.audio = meeting.audioRecordingAvailable();
        entry.known = true;
    }
    return entry;
}

std::optional<MeetingRecord> MeetingListModel::meeting(const QUuid& id) const {
    const int row = rowOf(id);
    if (row < 0)
        return std::nullopt;
    return m_meetings.at(row);
}

int MeetingListModel::rowOf(const QString& meetingID) const {
    return rowOf(QUuid::fromString(meetingID));
}

int MeetingListModel::rowOf(const QUuid& id) const {
    return m_rows.value(id, -1);
}

void MeetingListModel::rebuildIndex() {
    m_rows.clear();
    m_rows.reserve(m_meetings.size());
    for (int row = 0; row < m_meetings.size(); ++row)
        m_rows.insert(m_meetings.at(row).id, row);
}

void MeetingListModel::setMeetings(QList<MeetingRecord> meetings) {
    setRows(MeetingRows(std::move(meetings)));
}

void MeetingListModel::setRows(MeetingRows rows) {
    bool sameRows = rows.size() == m_meetings.size();
    for (qsizetype row = 0; sameRows && row < rows.size(); ++row)
        sameRows = rows.at(row).id == m_meetings.at(row).id;
    if (sameRows) {
        // Which rows changed is decided before the new rows are taken over,
        // while the old records are still held.
        std::vector<int> changed;
        for (qsizetype row = 0; row < rows.size(); ++row) {
            const MeetingRecord& next = rows.at(row);
            const MeetingRecord& shown = m_meetings.at(row);
            if (&next == &shown || next == shown)
                continue;
            changed.push_back(int(row));
        }
        m_meetings = std::move(rows);
        for (const int row : changed) {
            m_availability[static_cast<std::size_t>(row)] = {};
            Q_EMIT dataChanged(index(row), index(row));
        }
        return;
    }
    beginResetModel();
    m_meetings = std::move(rows);
    m_availability.assign(static_cast<std::size_t>(m_meetings.size()), Availability{});
    rebuildIndex();
    endResetModel();
    Q_EMIT countChanged();
}

void MeetingListModel::setSelectedID(const std::optional<QUuid>& id) {
    if (id == m_selectedID)
        return;
    const std::optional<QUuid> previous = m_selectedID;
    m_selectedID = id;
    for (const std::optional<QUuid>& changed : {previous, id}) {
        if (!changed)
            continue;
        const int row = rowOf(*changed);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
    }
}

void MeetingListModel::setTimeZone(const QTimeZone& zone) {
    if (zone == m_zone)
        return;
    m_zone = zone;
    if (!m_meetings.isEmpty())
        Q_EMIT dataChanged(index(0), index(count() - 1), {DateTextRole});
}

QString MeetingListModel::dateText(const QDateTime& startedAt, const QTimeZone& zone, const QLocale& locale) {
    // A fixed pattern at every locale; only the month abbreviations and the
    // AM/PM texts are the locale's.
    return locale.toString(startedAt.toTimeZone(zone), QStringLiteral("MMM d \u00b7 h:mm AP"));
}

QString MeetingListModel::participantsText(const QStringList& participants) {
    return participants.mid(0, 2).join(QStringLiteral(", "));
}

MeetingListModel::Status MeetingListModel::status(const MeetingRecord& meeting) {
    if (meeting.saveStatus == MeetingSaveStatus::failed)
        return Status::SaveFailed;
    if (meeting.webhookDeliveryStatus == WebhookDeliveryStatus::failed)
        return Status::WebhookFailed;
    if (meeting.saveStatus == MeetingSaveStatus::processing)
        return Status::Processing;
    return Status::None;
}

} // namespace murlane
