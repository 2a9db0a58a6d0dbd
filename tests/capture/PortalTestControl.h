#pragma once

// The test's hand on the stand-in ScreenCast backend that tests/env/with-portal
// runs: what the "user" answers, what the shared screen shows, and what the
// backend saw and sent.

#include "SyncMarks.h"
#include "portal/PictureLog.h"

#include <QDBusInterface>
#include <QDBusReply>

#include <cstdint>

namespace murlane::testing {

class PortalTestControl {
public:
    PortalTestControl()
        : m_control(QStringLiteral("org.freedesktop.impl.portal.desktop.murlanetest"),
                    QStringLiteral("/app/murlane/test/ScreenCast"),
                    QStringLiteral("app.murlane.test.ScreenCast")) {}

    bool isReachable() const { return m_control.isValid(); }
    void setConsent(bool allow) { m_control.call(QStringLiteral("SetConsent"), allow); }
    void setColour(std::uint32_t rgb) { m_control.call(QStringLiteral("SetColour"), uint(rgb)); }
    void setDamageOnly(bool damageOnly) { m_control.call(QStringLiteral("SetDamageOnly"), damageOnly); }
    // Pictures dated in their headers and handed over `delayMs` later.
    void setTiming(bool dated, uint delayMs) { m_control.call(QStringLiteral("SetTiming"), dated, delayMs); }
    void setMarks(const SyncMarks& marks) {
        m_control.call(QStringLiteral("SetMarks"), qlonglong(marks.origin), uint(marks.period / 1'000'000),
                       uint(marks.flash / 1'000'000));
    }
    void setSending(bool sending) { m_control.call(QStringLiteral("SetSending"), sending); }
    void endCasts() { m_control.call(QStringLiteral("EndCasts")); }
    uint dialogsShown() { return number(QStringLiteral("DialogsShown")); }
    uint framesSent() { return number(QStringLiteral("FramesSent")); }
    uint activeCasts() { return number(QStringLiteral("ActiveCasts")); }
    uint lastCursorMode() { return number(QStringLiteral("LastCursorMode")); }
    // What the stand-in painted since the marks were set, and what became of each picture.
    std::vector<PictureLog::Picture> picturesSent() {
        const QDBusReply<QList<qlonglong>> reply = m_control.call(QStringLiteral("PicturesSent"));
        return reply.isValid() ? PictureLog::fromFlat(reply.value()) : std::vector<PictureLog::Picture>{};
    }

private:
    uint number(const QString& method) {
        const QDBusReply<uint> reply = m_control.call(method);
        return reply.isValid() ? reply.value() : 0;
    }

    QDBusInterface m_control;
};

} // namespace murlane::testing
