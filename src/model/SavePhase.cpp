/*
 * Gives the fixed text shown for each save phase.
 */
#include "model/SavePhase.h"

namespace murlane {

QString SavePhase::title() const {
    // There is no default branch, so a compiler that checks switches over enumerations can warn
    // when a new Kind has no title. Such a Kind would reach the end of the method and get an empty
    // title.
    switch (m_kind) {
    case Kind::idle:
        return QStringLiteral("Ready");
    case Kind::finalizing:
        return QStringLiteral("Finalizing recording");
    case Kind::transcribing:
        return QStringLiteral("Transcribing");
    case Kind::analyzing:
        return QStringLiteral("Finding next steps");
    case Kind::uploading:
        return QStringLiteral("Uploading securely");
    case Kind::deliveringWebhook:
        return QStringLiteral("Sending webhook");
    case Kind::cleaningUp:
        return QStringLiteral("Applying retention");
    case Kind::complete:
        return QStringLiteral("Saved");
    case Kind::completeWithWarning:
        return QStringLiteral("Saved with a warning");
    case Kind::failed:
        return QStringLiteral("Couldn\u2019t finish saving");
    }
    return {};
}

} // namespace murlane
