/*
 * Holds the transcript rows for QML and turns each full list it is given into one of three
 * outcomes: no change, rows inserted at the end, or a reset. setSegments picks the outcome by
 * comparing the old rows with the start of the new list.
 */
#include "ui/panel/TranscriptSegmentsModel.h"

namespace murlane {

namespace {

// Compares the fields that data() reads. A field newly shown there must be added here too, or a
// change in it alone would not reach the views.
bool sameRow(const DisplaySegment& a, const DisplaySegment& b) {
    return a.id == b.id && a.speakerLabel == b.speakerLabel && a.text == b.text;
}

} // namespace

TranscriptSegmentsModel::TranscriptSegmentsModel(QObject* parent)
    : QAbstractListModel(parent) {}

void TranscriptSegmentsModel::setSegments(const QList<DisplaySegment>& segments) {
    const qsizetype kept = m_segments.size();
    // A shorter list starts as false and skips the loop. With no old rows the loop has nothing to
    // refute, so the first fill is an insert, not a reset.
    bool extends = segments.size() >= kept;
    for (qsizetype i = 0; extends && i < kept; ++i)
        extends = sameRow(m_segments.at(i), segments.at(i));
    if (extends) {
        if (segments.size() == kept)
            return;
        // The range is inclusive: 3 kept rows and a list of 5 insert rows 3 to 4.
        beginInsertRows({}, int(kept), int(segments.size()) - 1);
        m_segments = segments;
        endInsertRows();
        return;
    }
    beginResetModel();
    m_segments = segments;
    endResetModel();
}

int TranscriptSegmentsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_segments.size());
}

QVariant TranscriptSegmentsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DisplaySegment& segment = m_segments.at(index.row());
    switch (role) {
    case SegmentIdRole:
        return segment.id.toString(QUuid::WithoutBraces);
    case SpeakerRole:
        return segment.speakerLabel;
    case TextRole:
    case Qt::DisplayRole:
        return segment.text;
    case IsMeRole:
        return segment.speakerLabel == QLatin1String("Me");
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptSegmentsModel::roleNames() const {
    return {{SegmentIdRole, "segmentId"}, {SpeakerRole, "speaker"}, {TextRole, "text"}, {IsMeRole, "isMe"}};
}

} // namespace murlane
