/*
 * Plays the portal backend: CreateSession() puts a session object on the bus, SelectSources()
 * stores its options, and Start() acts on them by running a TestVideoSource and returning its
 * PipeWire node. m_sessions finds a session by its object path. Those three calls return 0 for
 * success, 1 for refused consent and 2 for other failures. The picture settings are kept for casts
 * started later and also passed to running sources. A session ends through forget(), whether the
 * frontend closes it or EndCasts() does.
 */
#include "ScreenCastBackendDouble.h"

#include "PortalDBusTypes.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDebug>

namespace murlane::testing {

namespace {

// What this backend puts into a restore token: which monitor was chosen.
const QString restoreVendor = QStringLiteral("murlane-test");

} // namespace

// The backend is the QObject parent, so sessions still open are deleted with it.
BackendSession::BackendSession(ScreenCastBackendDouble* backend, QString path)
    : QObject(backend)
    , m_backend(backend)
    , m_path(std::move(path)) {}

void BackendSession::Close() {
    m_backend->forget(m_path);
}

ScreenCastBackendDouble::ScreenCastBackendDouble(int width, int height)
    : m_width(width)
    , m_height(height) {
    // Qt D-Bus can only marshal these structures inside a QVariant once they are registered, so
    // this comes before any call that returns them.
    qDBusRegisterMetaType<PortalPair>();
    qDBusRegisterMetaType<PortalStream>();
    qDBusRegisterMetaType<PortalStreams>();
    qDBusRegisterMetaType<PortalRestoreData>();
}

ScreenCastBackendDouble::~ScreenCastBackendDouble() = default;

void ScreenCastBackendDouble::forget(const QString& sessionPath) {
    // take() gives null for an unknown path, so forgetting a session twice counts its frames once.
    BackendSession* session = m_sessions.take(sessionPath);
    if (!session)
        return;
    if (session->source)
        m_framesOfEnded += session->source->framesSent();
    QDBusConnection::sessionBus().unregisterObject(sessionPath);
    // Close() runs on this very object and comes through here, so deletion waits for the event
    // loop.
    session->deleteLater();
}

uint ScreenCastBackendDouble::CreateSession(const QDBusObjectPath&, const QDBusObjectPath& session_handle,
                                            const QString&, const QVariantMap&, QVariantMap& results) {
    auto* session = new BackendSession(this, session_handle.path());
    // The exported slots let the frontend call Close(), and the exported signals carry Closed() to
    // it. A session that cannot be registered never enters the map.
    if (!QDBusConnection::sessionBus().registerObject(
            session->path(), session, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)) {
        delete session;
        return 2;
    }
    m_sessions.insert(session->path(), session);
    results.insert(QStringLiteral("session_id"), session->path());
    return 0;
}

uint ScreenCastBackendDouble::SelectSources(const QDBusObjectPath&, const QDBusObjectPath& session_handle,
                                            const QString&, const QVariantMap& options, QVariantMap&) {
    BackendSession* session = m_sessions.value(session_handle.path());
    if (!session)
        return 2;
    // A later call replaces the whole selection; nothing in it is checked until Start().
    session->selection = options;
    return 0;
}

uint ScreenCastBackendDouble::Start(const QDBusObjectPath&, const QDBusObjectPath& session_handle,
                                    const QString&, const QString&, const QVariantMap&,
                                    QVariantMap& results) {
    BackendSession* session = m_sessions.value(session_handle.path());
    if (!session)
        return 2;

    // A session restored from what we handed out earlier is not asked about
    // again; any other start shows the dialog.
    bool restored = false;
    const QVariant restore = session->selection.value(QStringLiteral("restore_data"));
    if (restore.isValid()) {
        // A structure nested in a variant map arrives still marshalled as a QDBusArgument, hence
        // the cast. Only vendor and version decide; the monitor named in the data is not compared.
        const PortalRestoreData data = qdbus_cast<PortalRestoreData>(restore.value<QDBusArgument>());
        restored = data.vendor == restoreVendor && data.version == 1;
    }
    // A restored session skips the consent setting too, so it starts even after SetConsent(false).
    // A refused dialog still counts as shown.
    if (!restored) {
        ++m_dialogs;
        if (!m_consent)
            return 1;
    }

    // Without the option the mode is 1, a hidden cursor; only 2 makes the source paint one.
    const uint cursorMode = session->selection.value(QStringLiteral("cursor_mode"), 1u).toUInt();
    m_lastCursorMode = cursorMode;
    // All sources share one picture log, so the pictures of a cast outlive its source. The
    // settings below go in before start(), so the first picture already follows them.
    session->source = std::make_unique<TestVideoSource>(m_width, m_height, cursorMode == 2, m_pictures);
    session->source->setColour(m_colour);
    session->source->setDamageOnly(m_damageOnly);
    session->source->setTiming(m_dated, std::int64_t(m_delayMs) * 1'000'000);
    session->source->setMarks(m_marks);
    session->source->setSending(m_sending);
    const std::uint32_t node = session->source->start();
    if (node == 0) {
        qWarning() << "the PipeWire source did not start";
        return 2;
    }

    PortalStream stream;
    stream.node = node;
    stream.properties.insert(QStringLiteral("position"), QVariant::fromValue(PortalPair{0, 0}));
    stream.properties.insert(QStringLiteral("size"), QVariant::fromValue(PortalPair{m_width, m_height}));
    stream.properties.insert(QStringLiteral("source_type"), 1u);
    results.insert(QStringLiteral("streams"), QVariant::fromValue(PortalStreams{stream}));

    const uint persistMode = session->selection.value(QStringLiteral("persist_mode"), 0u).toUInt();
    // Handed out only when the caller asked for persistence. The vendor and version are the ones
    // the check above accepts in a later Start().
    if (persistMode > 0) {
        PortalRestoreData data{restoreVendor, 1, QDBusVariant(QStringLiteral("monitor-0"))};
        results.insert(QStringLiteral("persist_mode"), persistMode);
        results.insert(QStringLiteral("restore_data"), QVariant::fromValue(data));
    }
    return 0;
}

void ScreenCastBackendDouble::SetConsent(bool allow) {
    m_consent = allow;
}

void ScreenCastBackendDouble::SetColour(uint rgb) {
    m_colour = rgb;
    // as_const keeps the loop from detaching the map, which would copy it if it were shared.
    for (BackendSession* session : std::as_const(m_sessions))
        if (session->source)
            session->source->setColour(rgb);
}

void ScreenCastBackendDouble::SetDamageOnly(bool damageOnly) {
    m_damageOnly = damageOnly;
    for (BackendSession* session : std::as_const(m_sessions))
        if (session->source)
            session->source->setDamageOnly(damageOnly);
}

void ScreenCastBackendDouble::SetTiming(bool dated, uint delayMs) {
    m_dated = dated;
    m_delayMs = delayMs;
    for (BackendSession* session : std::as_const(m_sessions))
        if (session->source)
            session->source->setTiming(dated, std::int64_t(delayMs) * 1'000'000);
}

void ScreenCastBackendDouble::SetMarks(qlonglong origin, uint periodMs, uint flashMs) {
    m_marks.origin = origin;
    // Widened before multiplying, since 5000 ms is 5'000'000'000 ns, more than 32 bits hold.
    m_marks.period = std::int64_t(periodMs) * 1'000'000;
    m_marks.flash = std::int64_t(flashMs) * 1'000'000;
    m_pictures->clear();
    for (BackendSession* session : std::as_const(m_sessions))
        if (session->source)
            session->source->setMarks(m_marks);
}

void ScreenCastBackendDouble::SetSending(bool sending) {
    m_sending = sending;
    for (BackendSession* session : std::as_const(m_sessions))
        if (session->source)
            session->source->setSending(sending);
}

void ScreenCastBackendDouble::EndCasts() {
    // As when the user presses "Stop sharing": the node goes away, then the
    // session says it is closed.
    const QStringList paths = m_sessions.keys();
    // Walks a copy of the keys because forget() removes entries from m_sessions on the way.
    for (const QString& path : paths) {
        BackendSession* session = m_sessions.value(path);
        if (session->source) {
            // The count must be read before the source is destroyed. forget() then finds no source
            // and does not add the same frames again.
            m_framesOfEnded += session->source->framesSent();
            session->source.reset();
        }
        // Sent while the object is still registered; after forget() the signal would no longer
        // reach the bus.
        Q_EMIT session->Closed();
        forget(path);
    }
}

uint ScreenCastBackendDouble::FramesSent() const {
    // Starting from the frames of ended casts keeps the total from dropping when a cast ends: 30
    // from an ended one and 12 from a running one give 42.
    uint frames = m_framesOfEnded;
    for (BackendSession* session : m_sessions)
        if (session->source)
            frames += session->source->framesSent();
    return frames;
}

uint ScreenCastBackendDouble::ActiveCasts() const {
    uint casts = 0;
    for (BackendSession* session : m_sessions)
        casts += session->source ? 1 : 0;
    return casts;
}

} // namespace murlane::testing
