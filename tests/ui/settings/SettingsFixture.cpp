/*
 * Builds a recorder and settings controller on a local account server and plays the browser for
 * sign-in pages. setUpSettings runs first, because makeSettings passes the authenticator created
 * there to the services; storeSession goes between them when the controller should start signed
 * in. The callbacks write opened pages and started programs into fields that tests read
 * afterwards.
 */
#include "SettingsFixture.h"

#include "TestHttpServer.h"
#include "core/SecretStore.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

namespace murlane {

void SettingsFixture::setUpSettings() {
    setUpFolder();
    m_account = std::make_unique<ManagedCloudTestServer>();
    QVERIFY(m_account->listen());
    m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), m_account->baseUrl().toString());
    m_browserPages.clear();
    m_signInPages.clear();
    m_followSignInPages = true;
    m_desktopAccess = DesktopAccess{};
    m_desktopAccess.screenGranted = true;
    m_desktopAccess.microphone = DesktopAccess::Microphone::granted;
    m_launched.clear();
    m_authenticator = std::make_unique<WebAuthenticator>(
        [this](const QUrl& url) {
            m_signInPages.append(url);
            // Fetched from the event loop, after this callback has returned, so the redirect
            // cannot reach the authenticator while it is still opening the page.
            if (m_followSignInPages)
                QTimer::singleShot(0, this, [this, url] { browse(url); });
            return true;
        },
        m_clock->sleeper());
}

void SettingsFixture::tearDownSettings() {
    // The controller was built on the services and the recorder's choices, so it goes before
    // tearDown.
    m_settings.reset();
    m_authenticator.reset();
    QCoreApplication::processEvents();
    tearDown();
    m_account.reset();
}

void SettingsFixture::storeSession(const QString& email) {
    m_account->addSession(sessionToken);
    m_secrets->write(sessionToken, SecretAccount::managedSessionToken);
    m_defaults->setString(QStringLiteral("ManagedEmail"), email);
}

SettingsController& SettingsFixture::makeSettings() {
    Services::Configuration services = servicesConfiguration();
    services.cloud.webAuthenticator = m_authenticator.get();
    launch(std::move(services), configuration());
    SettingsController::Configuration settings;
    settings.openURL = [this](const QUrl& url) {
        m_browserPages.append(url);
    };
    // Copies the access now: a test must change m_desktopAccess before makeSettings.
    settings.permissionsProbe = [access = m_desktopAccess] {
        return access;
    };
    settings.soundSettingsSearchPaths = {path(QStringLiteral("no-programs"))};
    settings.launch = [this](const QString& program, const QStringList&) {
        m_launched.append(program);
        return true;
    };
    m_settings =
        std::make_unique<SettingsController>(*m_services, m_recorder->choices(), std::move(settings));
    return *m_settings;
}

QCoro::Task<> SettingsFixture::browse(QUrl page) {
    HttpRequest request;
    request.url = page;
    const HttpResponse response = co_await m_http->send(request);
    const QByteArray location = response.header("Location");
    // The answer may arrive after teardown has reset the authenticator, hence the second
    // condition.
    if (!location.isEmpty() && m_authenticator)
        m_authenticator->handleCallback(QUrl::fromEncoded(location));
}

} // namespace murlane
