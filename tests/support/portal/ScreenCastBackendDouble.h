#pragma once

#include "TestVideoSource.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QVariantMap>

#include <memory>

namespace murlane::testing {

class ScreenCastBackendDouble;

// One cast as the frontend sees it: an object at the session's path that the
// frontend may close, and that announces its own end.
class BackendSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.Session")

public:
    BackendSession(ScreenCastBackendDouble* backend, QString path);

    QString path() const { return m_path; }
    QVariantMap selection;
    std::unique_ptr<TestVideoSource> source;

public Q_SLOTS:
    void Close();

Q_SIGNALS:
    void Closed();

private:
    ScreenCastBackendDouble* m_backend;
    QString m_path;
};

// Stands in for the compositor's side of screen sharing: the backend
// interface that xdg-desktop-portal forwards the program's calls to. It
// "asks the user" by counting a dialog and answering as it was told, paints
// each shared monitor in a known colour through PipeWire, and keeps what a
// real backend keeps so a later cast can skip the dialog.
//
// Tests steer it through app.murlane.test.ScreenCast on the same bus name:
// consent, colour, damage-only delivery, the pictures' timing, sync marks,
// sending nothing, ending every cast, and what it saw and sent.
class ScreenCastBackendDouble : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.ScreenCast")
    Q_PROPERTY(uint AvailableSourceTypes READ availableSourceTypes)
    Q_PROPERTY(uint AvailableCursorModes READ availableCursorModes)
    Q_PROPERTY(uint version READ version)

public:
    ScreenCastBackendDouble(int width, int height);
    ~ScreenCastBackendDouble() override;

    uint availableSourceTypes() const { return 1; }     // monitors
    uint availableCursorModes() const { return 1 | 2; } // hidden, embedded
    uint version() const { return 4; }

    void forget(const QString& sessionPath);

public Q_SLOTS:
    // The backend interface.
    uint CreateSession(const QDBusObjectPath& handle, const QDBusObjectPath& session_handle,
                       const QString& app_id, const QVariantMap& options, QVariantMap& results);
    uint SelectSources(const QDBusObjectPath& handle, const QDBusObjectPath& session_handle,
                       const QString& app_id, const QVariantMap& options, QVariantMap& results);
    uint Start(const QDBusObjectPath& handle, const QDBusObjectPath& session_handle, const QString& app_id,
               const QString& parent_window, const QVariantMap& options, QVariantMap& results);

    // The test's controls.
    Q_SCRIPTABLE void SetConsent(bool allow);
    Q_SCRIPTABLE void SetColour(uint rgb);
    Q_SCRIPTABLE void SetDamageOnly(bool damageOnly);
    // Pictures dated in their headers (CLOCK_MONOTONIC) and handed over
    // `delayMs` after that; undated ones carry no time.
    Q_SCRIPTABLE void SetTiming(bool dated, uint delayMs);
    // The sync marks from `origin` (CLOCK_MONOTONIC nanoseconds; 0: none).
    Q_SCRIPTABLE void SetMarks(qlonglong origin, uint periodMs, uint flashMs);
    // Casts that send no picture at all.
    Q_SCRIPTABLE void SetSending(bool sending);
    Q_SCRIPTABLE void EndCasts();
    Q_SCRIPTABLE uint DialogsShown() const { return m_dialogs; }
    Q_SCRIPTABLE uint FramesSent() const;
    Q_SCRIPTABLE uint ActiveCasts() const;
    Q_SCRIPTABLE uint LastCursorMode() const { return m_lastCursorMode; }
    // Every picture painted since the marks were last set, seven numbers
    // each (PictureLog), the casts that ended included.
    Q_SCRIPTABLE QList<qlonglong> PicturesSent() const { return m_pictures->flat(); }

private:
    int m_width;
    int m_height;
    bool m_consent = true;
    uint m_colour = 0x000000;
    bool m_damageOnly = false;
    bool m_dated = false;
    uint m_delayMs = 0;
    bool m_sending = true;
    SyncMarks m_marks;
    uint m_dialogs = 0;
    uint m_lastCursorMode = 0;
    uint m_framesOfEnded = 0;
    std::shared_ptr<PictureLog> m_pictures = std::make_shared<PictureLog>();
    QMap<QString, BackendSession*> m_sessions;
};

} // namespace murlane::testing
