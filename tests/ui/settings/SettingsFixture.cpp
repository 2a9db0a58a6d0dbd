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
    m_authenticator = std::make_unique<WebAuthenticator>(
        [this](const QUrl& url) {
            m_signInPages.append(url);
            if (m_followSignInPages)
                QTimer::singleShot(0, this, [this, url] { browse(url); });
            return true;
        },
        m_clock->sleeper());
}

void SettingsFixture::tearDownSettings() {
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
    RecorderManager::Configuration config = configuration();
    config.cloud.webAuthenticator = m_authenticator.get();
    m_recorder = std::make_unique<RecorderManager>(std::move(config));
    SettingsController::Configuration settings;
    settings.openURL = [this](const QUrl& url) {
        m_browserPages.append(url);
    };
    m_settings = std::make_unique<SettingsController>(*m_recorder, std::move(settings));
    return *m_settings;
}

QCoro::Task<> SettingsFixture::browse(QUrl page) {
    HttpRequest request;
    request.url = page;
    const HttpResponse response = co_await m_http->send(request);
    const QByteArray location = response.header("Location");
    if (!location.isEmpty() && m_authenticator)
        m_authenticator->handleCallback(QUrl::fromEncoded(location));
}

} // namespace murlane
