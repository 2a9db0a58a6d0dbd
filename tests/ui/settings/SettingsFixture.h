#pragma once

#include "ManagedCloudTestServer.h"
#include "RecorderFixture.h"
#include "cloud/managed/WebAuthenticator.h"
#include "ui/settings/SettingsController.h"

#include <QCoroTask>
#include <QList>
#include <QUrl>

#include <memory>

namespace murlane {

// The settings window's controller over a real recorder: settings file and
// secure store of its own, the S3 test server as the user's bucket, the
// local Murlane Cloud account and calendar service, and a browser that
// follows each page the program opens to its callback. Pages opened in the
// user's browser (feedback, key pages) are recorded instead.
class SettingsFixture : public RecorderFixture {
protected:
    static inline const QString sessionToken = QStringLiteral("settings-session-token");

    std::unique_ptr<ManagedCloudTestServer> m_account;
    std::unique_ptr<WebAuthenticator> m_authenticator;
    std::unique_ptr<SettingsController> m_settings;
    // Pages handed to the user's browser by the settings window.
    QList<QUrl> m_browserPages;
    // Pages of the sign-in and calendar connection, followed by the browser.
    QList<QUrl> m_signInPages;
    // Whether the browser follows them; off, a flow waits until cancelled.
    bool m_followSignInPages = true;
    // What the permission rows find on this desktop; both granted by default.
    DesktopAccess m_desktopAccess;
    // Sound settings programs the permission rows started.
    QStringList m_launched;

    // A fresh folder and account service; the storage is Murlane Cloud.
    void setUpSettings();
    void tearDownSettings();

    // A session the account service knows, stored as after a sign-in.
    void storeSession(const QString& email = QStringLiteral("ada@example.com"));

    // The recorder as the program makes it at launch, and the window's controller.
    SettingsController& makeSettings();

private:
    QCoro::Task<> browse(QUrl page);
};

} // namespace murlane
