#pragma once

#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// One line of a transcript as the views list it.
struct DisplaySegment {
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id)
    Q_PROPERTY(QString speakerLabel MEMBER speakerLabel)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(double timestamp READ timestampSeconds)
public:
    QUuid id = QUuid::createUuid();
    // "Speaker", "Speaker <who>" or "Conversation" for the whole-text fallback.
    QString speakerLabel;
    // Trimmed and never empty.
    QString text;
    // Seconds from the start of the recording.
    std::optional<double> timestamp;

    double timestampSeconds() const { return timestamp.value_or(0.0); }
};

} // namespace murlane
