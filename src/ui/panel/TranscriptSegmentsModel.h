#pragma once

#include "services/DisplaySegment.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQmlIntegration>

namespace murlane {

// The side panel's transcript rows. New segments usually arrive at the end;
// those are inserted as rows so the list keeps its scroll position and can
// follow the newest line, and anything else resets the list. Roles:
// `segmentId`, `speaker`, `text`, `isMe` (the user's own voice, labelled
// "Me").
class TranscriptSegmentsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The side panel's model owns its transcript rows")

public:
    enum Role { SegmentIdRole = Qt::UserRole + 1, SpeakerRole, TextRole, IsMeRole };

    explicit TranscriptSegmentsModel(QObject* parent = nullptr);

    void setSegments(const QList<DisplaySegment>& segments);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<DisplaySegment> m_segments;
};

} // namespace murlane
