/*
 * Serves meetings to views as a flat Qt list model and turns each new list into row updates, range
 * inserts and removals, or a full reset. Data comes in through setRows(), which keeps the records
 * in m_meetings while m_shown holds one pointer per row into them. m_availability runs parallel to
 * m_shown and m_rows maps ids back to rows, so a change of row structure has to bring all three
 * along. data() reads through them when a view asks, and setSelectedID() and setTimeZone() signal
 * just the roles they affect.
 */
#include "ui/library/MeetingListModel.h"

#include <utility>

namespace murlane {

MeetingListModel::MeetingListModel(QObject* parent)
    : QAbstractListModel(parent) {}

// A valid parent is a row, and rows of a flat list have no children.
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
    // Besides invalid indexes this turns away those of another model, with a parent or beyond the
    // last row, so the unchecked access to m_shown below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MeetingRecord& meeting = *m_shown[std::size_t(index.row())];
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
        // The status goes out as a plain int, which a delegate can compare without the enum being
        // a registered type.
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

// Filled on first request and then kept per row, so repeated painting does not ask the record
// again. An entry is dropped when its row's record differs, when the row is removed, or on a
// reset; a row that merely shifts takes its entry along.
const MeetingListModel::Availability& MeetingListModel::availability(int row) const {
    Availability& entry = m_availability.at(static_cast<std::size_t>(row));
    if (!entry.known) {
        const MeetingRecord& meeting = *m_shown[std::size_t(row)];
        entry.screen = meeting.screenRecordingAvailable();
        entry.audio = meeting.audioRecordingAvailable();
        entry.known = true;
    }
    return entry;
}

// Returns a copy, which stays valid after a later setRows() replaces the records behind m_shown.
std::optional<MeetingRecord> MeetingListModel::meeting(const QUuid& id) const {
    const int row = rowOf(id);
    if (row < 0)
        return std::nullopt;
    return *m_shown[std::size_t(row)];
}

QList<MeetingRecord> MeetingListModel::meetings() const {
    QList<MeetingRecord> meetings;
    meetings.reserve(qsizetype(m_shown.size()));
    for (const MeetingRecord* meeting : m_shown)
        meetings.append(*meeting);
    return meetings;
}

int MeetingListModel::rowOf(const QString& meetingID) const {
    return rowOf(QUuid::fromString(meetingID));
}

int MeetingListModel::rowOf(const QUuid& id) const {
    // An id that is not listed gives -1, which callers test for before they index.
    return m_rows.value(id, -1);
}

// Needed after each change of row structure, since an insert or removal shifts the rows below it.
// Should an id occur twice, the later row wins.
void MeetingListModel::rebuildIndex() {
    m_rows.clear();
    m_rows.reserve(qsizetype(m_shown.size()));
    for (std::size_t row = 0; row < m_shown.size(); ++row)
        m_rows.insert(m_shown[row]->id, int(row));
}

void MeetingListModel::setMeetings(QList<MeetingRecord> meetings) {
    setRows(MeetingRows(std::move(meetings)));
}

void MeetingListModel::setRows(MeetingRows rows, const std::optional<QUuid>& onlyChanged) {
    // The pointers are taken before the rows move into m_meetings, so this relies on the move
    // leaving the records at their addresses.
    std::vector<const MeetingRecord*> next(static_cast<std::size_t>(rows.size()));
    for (qsizetype row = 0; row < rows.size(); ++row)
        next[std::size_t(row)] = &rows.at(row);
    // The records shown so far stay alive until the new rows are in: their
    // lists are held here, whatever the steps below drop from m_meetings.
    const MeetingRows previous = std::exchange(m_meetings, std::move(rows));

    bool sameRows = next.size() == m_shown.size();
    for (std::size_t row = 0; sameRows && row < next.size(); ++row)
        sameRows = next[row]->id == m_shown[row]->id;
    // The same ids in the same order leave m_rows and the count right, so changed contents are all
    // there is to announce. Two empty lists end here as well.
    if (sameRows) {
        announceChanges(next, onlyChanged);
        return;
    }
    const int countBefore = count();
    if (!moveByRanges(next, onlyChanged)) {
        beginResetModel();
        m_shown = std::move(next);
        m_availability.assign(m_shown.size(), Availability{});
        endResetModel();
    }
    // Comes before countChanged, so that a handler looking up a row finds the new one.
    rebuildIndex();
    if (count() != countBefore)
        Q_EMIT countChanged();
}

// The cheap tests come first: address, then id, and the full comparison of records last. With
// onlyChanged set, the caller vouches for the other meetings, and they are not compared even when
// their addresses are new.
bool MeetingListModel::differs(const MeetingRecord* shown, const MeetingRecord* next,
                               const std::optional<QUuid>& onlyChanged) {
    return shown != next && (!onlyChanged || next->id == *onlyChanged) && !(*shown == *next);
}

void MeetingListModel::announceChanges(const std::vector<const MeetingRecord*>& next,
                                       const std::optional<QUuid>& onlyChanged) {
    // Which rows changed is decided while the old records are still held.
    // A row whose record is the one already shown (same address) is known
    // unchanged without comparing.
    std::vector<int> changed;
    for (std::size_t row = 0; row < next.size(); ++row) {
        if (differs(m_shown[row], next[row], onlyChanged))
            changed.push_back(int(row));
        // Replaced even when nothing differs, because the old record may go away once setRows()
        // returns. All pointers are in place before the first signal, so a view that reads at once
        // gets the new records.
        m_shown[row] = next[row];
    }
    for (const int row : changed) {
        m_availability[static_cast<std::size_t>(row)] = {};
        Q_EMIT dataChanged(index(row), index(row));
    }
}

// Returns false before touching anything, which leaves the caller free to reset. Example: from A B
// C D to A C E D, A stays, row 1 (B) is removed, C stays at row 1, E is inserted at row 2 and D
// ends at row 3.
bool MeetingListModel::moveByRanges(const std::vector<const MeetingRecord*>& next,
                                    const std::optional<QUuid>& onlyChanged) {
    QHash<QUuid, std::size_t> nextRows;
    nextRows.reserve(qsizetype(next.size()));
    for (std::size_t row = 0; row < next.size(); ++row)
        nextRows.insert(next[row]->id, row);
    // Rows are only removed and inserted, never moved: the meetings both
    // lists show must keep their order (a search that narrows or widens, a
    // save that does not move its meeting). Anything else is a new list.
    std::size_t lastKept = 0;
    bool first = true;
    for (const MeetingRecord* shown : m_shown) {
        const auto found = nextRows.constFind(shown->id);
        if (found == nextRows.cend())
            continue;
        // Going from A B to B A finds A at 1 and then B at 0, which is not above 1, so the order
        // is broken. An equal position means an id shown twice, which is refused too.
        if (!first && *found <= lastKept)
            return false;
        lastKept = *found;
        first = false;
    }
    // When just one side is empty the walk goes on, as a single range then covers the whole
    // change.
    if (first && !m_shown.empty() && !next.empty())
        return false; // nothing in common: one reset beats two large ranges

    std::vector<int> changed;
    std::size_t oldRow = 0;
    std::size_t newRow = 0;
    // `row` is the model's row as the view knows it after the ranges so far.
    int row = 0;
    // A copy, since m_shown is edited during the walk while oldRow keeps counting in the old list.
    const std::vector<const MeetingRecord*> old = m_shown;
    while (oldRow < old.size() || newRow < next.size()) {
        if (oldRow < old.size() && newRow < next.size() && old[oldRow]->id == next[newRow]->id) {
            if (differs(old[oldRow], next[newRow], onlyChanged))
                changed.push_back(row);
            m_shown[std::size_t(row)] = next[newRow];
            ++oldRow;
            ++newRow;
            ++row;
            continue;
        }
        if (oldRow < old.size() && !nextRows.contains(old[oldRow]->id)) {
            std::size_t end = oldRow;
            while (end < old.size() && !nextRows.contains(old[end]->id))
                ++end;
            const int length = int(end - oldRow);
            // The last row is inclusive, hence the minus one. m_shown and m_availability both
            // change between begin and end, so the view never meets them at different lengths.
            beginRemoveRows(QModelIndex(), row, row + length - 1);
            m_shown.erase(m_shown.begin() + row, m_shown.begin() + row + length);
            m_availability.erase(m_availability.begin() + row, m_availability.begin() + row + length);
            endRemoveRows();
            oldRow = end;
            continue;
        }
        // What is left of the new list before the next kept meeting is new.
        std::size_t end = newRow;
        // The kept meeting is sure to lie ahead because the order was checked above. With the old
        // list used up, the range runs to the end.
        while (end < next.size() && (oldRow >= old.size() || next[end]->id != old[oldRow]->id))
            ++end;
        const int length = int(end - newRow);
        beginInsertRows(QModelIndex(), row, row + length - 1);
        m_shown.insert(m_shown.begin() + row, next.begin() + qsizetype(newRow),
                       next.begin() + qsizetype(end));
        m_availability.insert(m_availability.begin() + row, std::size_t(length), Availability{});
        endInsertRows();
        row += length;
        newRow = end;
    }
    // These row numbers are still right: later ranges all began below the rows noted here.
    for (const int changedRow : changed) {
        m_availability[static_cast<std::size_t>(changedRow)] = {};
        Q_EMIT dataChanged(index(changedRow), index(changedRow));
    }
    return true;
}

void MeetingListModel::setSelectedID(const std::optional<QUuid>& id) {
    if (id == m_selectedID)
        return;
    const std::optional<QUuid> previous = m_selectedID;
    // Set before the signals, because views read SelectedRole back while handling them. An id
    // without a row is kept silently, and its row reads as selected once it is listed.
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
    // An empty list has no first or last row to name in the signal.
    if (!m_shown.empty())
        Q_EMIT dataChanged(index(0), index(count() - 1), {DateTextRole});
}

// In an English locale, 18:30 UTC on March 5 shown in a zone five hours behind reads "Mar 5 · 1:30
// PM".
QString MeetingListModel::dateText(const QDateTime& startedAt, const QTimeZone& zone, const QLocale& locale) {
    // A fixed pattern at every locale; only the month abbreviations and the
    // AM/PM texts are the locale's.
    return locale.toString(startedAt.toTimeZone(zone), QStringLiteral("MMM d \u00b7 h:mm AP"));
}

// Shows at most the first two names, so Ann, Bob and Cy give "Ann, Bob"; no participants give an
// empty text.
QString MeetingListModel::participantsText(const QStringList& participants) {
    return participants.mid(0, 2).join(QStringLiteral(", "));
}

// A row shows one status, so the order decides: a failed save hides a failed webhook, and a failed
// webhook hides a save still processing.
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
