#pragma once

#include <QMetaType>
#include <QString>

namespace murlane {

// The save progress that the recorder publishes and the control panel shows.
// Never persisted. Two cases carry the message the user reads; the title
// never includes it, so whoever shows such a phase shows the message apart.
class SavePhase {
public:
    enum class Kind {
        idle,
        finalizing,
        transcribing,
        analyzing,
        uploading,
        deliveringWebhook,
        cleaningUp,
        complete,
        completeWithWarning,
        failed,
    };

    SavePhase() = default; // idle

    static SavePhase idle() { return SavePhase(Kind::idle); }
    static SavePhase finalizing() { return SavePhase(Kind::finalizing); }
    static SavePhase transcribing() { return SavePhase(Kind::transcribing); }
    static SavePhase analyzing() { return SavePhase(Kind::analyzing); }
    static SavePhase uploading() { return SavePhase(Kind::uploading); }
    static SavePhase deliveringWebhook() { return SavePhase(Kind::deliveringWebhook); }
    static SavePhase cleaningUp() { return SavePhase(Kind::cleaningUp); }
    static SavePhase complete() { return SavePhase(Kind::complete); }
    static SavePhase completeWithWarning(QString message) {
        return {Kind::completeWithWarning, std::move(message)};
    }
    static SavePhase failed(QString message) { return {Kind::failed, std::move(message)}; }

    Kind kind() const { return m_kind; }
    bool hasMessage() const { return m_kind == Kind::completeWithWarning || m_kind == Kind::failed; }
    // The message of completeWithWarning and failed; empty for the other cases.
    const QString& message() const { return m_message; }
    QString title() const;

    // Same case and, for the two cases with a message, equal messages.
    bool operator==(const SavePhase& other) const = default;

private:
    explicit SavePhase(Kind kind)
        : m_kind(kind) {}
    SavePhase(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message)) {}

    Kind m_kind = Kind::idle;
    QString m_message;
};

} // namespace murlane

Q_DECLARE_METATYPE(murlane::SavePhase)
