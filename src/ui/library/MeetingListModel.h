#pragma once

#include "model/MeetingRecord.h"
#include "ui/library/MeetingSearch.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QTimeZone>
#include <QUuid>
#include <QtQmlIntegration>

#include <optional>
#include <vector>

namespace murlane {

// The Past list: the meetings the list shows, one row each, with everything a
// row draws ready as a role. The list may hold ten thousand meetings, so a
// row computes its texts only when the view asks for it (the view builds
// delegates for the visible rows alone), and the file checks behind the
// recording symbols run once per row and are kept until the row's meeting
// changes.
class MeetingListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library's controller owns its list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        MeetingIDRole = Qt::UserRole + 1,
        TitleRole,
        DateTextRole,
        ParticipantsTextRole,
        StatusRole,
        ScreenAvailableRole,
        AudioAvailableRole,
        SelectedRole,
        DeletableRole,
    };

    // The symbol after a row's title: the first that applies.
    enum class Status { None, SaveFailed, WebhookFailed, Processing };
    Q_ENUM(Status)

    explicit MeetingListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(m_shown.size()); }
    // The listed meetings as records (a copy of each: not for every keystroke).
    QList<MeetingRecord> meetings() const;
    const MeetingRecord& at(int row) const { return *m_shown[std::size_t(row)]; }
    std::optional<MeetingRecord> meeting(const QUuid& id) const;
    // -1 when the list does not show the meeting.
    Q_INVOKABLE int rowOf(const QString& meetingID) const;
    int rowOf(const QUuid& id) const;

    // A new list. When it shows the same meetings in the same order (a save
    // updated a record), only the rows that changed are announced; when it
    // keeps the order of the meetings both show (a search narrowed or
    // widened, a save added one), the rows that went and came are announced
    // as ranges. Either way the view keeps its scroll position and the
    // delegates of the rows that stay.
    void setMeetings(QList<MeetingRecord> meetings);
    // The same for rows that point into the library: a row whose record is the
    // one already shown (same address) is known unchanged without comparing,
    // which keeps a keystroke over a large library cheap.
    // `onlyChanged`: the one meeting whose record may differ from the one
    // shown (a save); the others are taken as unchanged without comparing.
    void setRows(MeetingRows rows, const std::optional<QUuid>& onlyChanged = std::nullopt);
    void setSelectedID(const std::optional<QUuid>& id);
    // The zone the dates are shown in.
    void setTimeZone(const QTimeZone& zone);

    // "Mar 2 · 9:05 AM" in the zone, with the locale's month abbreviations
    // and AM/PM texts.
    static QString dateText(const QDateTime& startedAt, const QTimeZone& zone,
                            const QLocale& locale = QLocale());
    // The first two participants joined with ", " ("" when there are none).
    static QString participantsText(const QStringList& participants);
    static Status status(const MeetingRecord& meeting);

Q_SIGNALS:
    void countChanged();

private:
    struct Availability {
        bool known = false;
        bool screen = false;
        bool audio = false;
    };
    const Availability& availability(int row) const;
    void rebuildIndex();
    static bool differs(const MeetingRecord* shown, const MeetingRecord* next,
                        const std::optional<QUuid>& onlyChanged);
    void announceChanges(const std::vector<const MeetingRecord*>& next,
                         const std::optional<QUuid>& onlyChanged);
    // False when the new rows do not keep the order of the old ones.
    bool moveByRanges(const std::vector<const MeetingRecord*>& next, const std::optional<QUuid>& onlyChanged);

    // Owns the records shown; the rows point into its lists, which are never
    // changed once held.
    MeetingRows m_meetings;
    std::vector<const MeetingRecord*> m_shown;
    QHash<QUuid, int> m_rows;
    mutable std::vector<Availability> m_availability;
    std::optional<QUuid> m_selectedID;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
};

} // namespace murlane
