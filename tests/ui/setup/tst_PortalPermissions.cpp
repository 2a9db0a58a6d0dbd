// The screen row under Wayland, against the real xdg-desktop-portal with the
// stand-in compositor backend that tests/env/with-portal runs: what it reads
// before and after the user answered, and what "Allow" does.
#include "ui/setup/PermissionsController.h"

#include "SuiteMain.h"
#include "capture/ScreenCastPortal.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

// Runs the controller's request for the screen against a live portal whose dialog is answered
// through a D-Bus control object. Each test first sets the answer, refreshes to see the row before
// any request, then requests the screen and compares the row, the guidance and the stored token.
// The probe and the controller share one pair of token callbacks over the same string, so what a
// request stores is what the following probe reads.
class TestPortalPermissions : public QObject {
    Q_OBJECT

    QDBusInterface m_control{QStringLiteral("org.freedesktop.impl.portal.desktop.murlanetest"),
                             QStringLiteral("/app/murlane/test/ScreenCast"),
                             QStringLiteral("app.murlane.test.ScreenCast")};

    uint dialogsShown() {
        // A failed call counts as 0. If the service went away, both readings would be 0 and the
        // `dialogs + 1` comparison would fail, so a lost service cannot pass for a dialog.
        const QDBusReply<uint> reply = m_control.call(QStringLiteral("DialogsShown"));
        return reply.isValid() ? reply.value() : 0;
    }

    static bool refreshNow(PermissionsController& permissions) {
        QSignalSpy finished(&permissions, &PermissionsController::refreshFinished);
        permissions.refresh();
        return !finished.isEmpty() || finished.wait(30000);
    }

    // A controller that looks at this portal session, keeping the permission
    // in `token`.
    static std::unique_ptr<PermissionsController> portalPermissions(std::shared_ptr<QString> token) {
        // Both callbacks hold the shared pointer, so the string outlives the function that made it
        // and the test can look at it while the controller writes to it.
        ScreenCastTokens tokens{[token] { return *token; },
                                [token](const QString& value) {
                                    *token = value;
                                }};
        auto permissions = std::make_unique<PermissionsController>(nullptr, [tokens] {
            DesktopSession session;
            session.portal = true;
            session.screenCastTokens = tokens;
            return probeDesktopAccess(session);
        });
        // The probe already has its copy of the callbacks through the session; the controller
        // needs them too, to store the permission that a request brings back.
        permissions->setScreenCastTokens(tokens);
        return permissions;
    }

private Q_SLOTS:
    // Qt Test skips all test functions when initTestCase fails, so a missing control service is
    // reported once, here.
    void initTestCase() { QVERIFY(m_control.isValid()); }

    void allowingKeepsThePermission() {
        m_control.call(QStringLiteral("SetConsent"), true);
        // Checked first so that a portal that is not running fails here and not later as a
        // puzzling row text.
        QCOMPARE(ScreenCastPortal::availability(), ScreenCastPortal::Availability::available);
        auto token = std::make_shared<QString>();
        auto permissions = portalPermissions(token);
        QVERIFY(refreshNow(*permissions));
        QVERIFY(!permissions->screenGranted());
        QVERIFY2(permissions->screenReason().startsWith(QStringLiteral("Screen sharing: will ask.")),
                 qPrintable(permissions->screenReason()));

        // The counter may already include dialogs from earlier requests, so only its increase is
        // compared.
        const uint dialogs = dialogsShown();
        QSignalSpy finished(permissions.get(), &PermissionsController::refreshFinished);
        permissions->requestScreenCapture();
        // The request ends in a refresh, so the rows are current once this signal arrives. The spy
        // is not checked beforehand as in refreshNow, so the signal has to come after
        // requestScreenCapture() has returned.
        QVERIFY(finished.wait(60000));
        QCOMPARE(dialogsShown(), dialogs + 1);
        QVERIFY(!token->isEmpty());
        QVERIFY(permissions->screenGranted());
        QVERIFY2(permissions->screenDetail().startsWith(QStringLiteral("Screen sharing: allowed.")),
                 qPrintable(permissions->screenDetail()));
        QCOMPARE(permissions->screenActionTitle(), QStringLiteral("Allowed"));
        QCOMPARE(permissions->guidance(), QString());
    }

    void refusingSaysSo() {
        // Each test sets the answer itself, so neither depends on the order in which they run.
        m_control.call(QStringLiteral("SetConsent"), false);
        auto token = std::make_shared<QString>();
        auto permissions = portalPermissions(token);
        QVERIFY(refreshNow(*permissions));
        QSignalSpy finished(permissions.get(), &PermissionsController::refreshFinished);
        permissions->requestScreenCapture();
        QVERIFY(finished.wait(60000));
        QVERIFY(token->isEmpty());
        QVERIFY(!permissions->screenGranted());
        QVERIFY2(permissions->guidance().startsWith(QStringLiteral("Screen sharing was not allowed")),
                 qPrintable(permissions->guidance()));
        // A refusal is told in the guidance only. The row goes back to "will ask", since no token
        // was kept and the portal can be asked again.
        QVERIFY(permissions->screenReason().startsWith(QStringLiteral("Screen sharing: will ask.")));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestPortalPermissions)
#include "tst_PortalPermissions.moc"
