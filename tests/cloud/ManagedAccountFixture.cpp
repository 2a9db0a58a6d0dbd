/*
 * Builds a complete local account, from settings file to sign-in, and takes it down again.
 * setUpAccount() creates the parts that configuration() then hands to a manager as plain pointers,
 * so managers must be gone before tearDownAccount(). A sign-in goes from the authenticator's
 * opener to browse(), which feeds the redirect back to the authenticator.
 */
#include "ManagedAccountFixture.h"

#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QTimer>

namespace murlane {

bool ManagedAccountFixture::setUpAccount() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(path(QStringLiteral("settings.json")));
    m_secrets = std::make_unique<MemorySecretStore>();
    m_settings.clear();
    m_http = std::make_unique<HttpClient>();
    m_http->setSslConfiguration(TestHttpServer::clientSslConfiguration());
    m_cloud = std::make_unique<ManagedCloudTestServer>();
    if (!m_cloud->listen())
        return false;
    m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), m_cloud->baseUrl().toString());
    m_defaults->setString(QStringLiteral("RecordingsDirectory"), path(QStringLiteral("recordings")));
    m_clock = std::make_unique<ManualClock>();
    m_opened.clear();
    m_browse = true;
    // Following the page is deferred to the event loop, so the opener returns true before the
    // callback can reach the authenticator.
    m_authenticator = std::make_unique<WebAuthenticator>(
        [this](const QUrl& url) {
            m_opened.append(url);
            if (m_browse)
                QTimer::singleShot(0, this, [this, url] { browse(url); });
            return true;
        },
        m_clock->sleeper());
    return true;
}

void ManagedAccountFixture::tearDownAccount() {
    // The authenticator goes first because it uses the clock's sleeper. Events are then processed
    // while clock, server and client still exist for whatever was left pending.
    m_authenticator.reset();
    QCoreApplication::processEvents();
    m_clock.reset();
    m_cloud.reset();
    m_http.reset();
    m_settings.clear();
    m_secrets.reset();
    m_defaults.reset();
    m_dir.reset();
}

QCoro::Task<> ManagedAccountFixture::browse(QUrl page) {
    HttpRequest request;
    request.url = page;
    const HttpResponse response = co_await m_http->send(request);
    // A reply without a Location header ends the visit with no callback.
    const QByteArray location = response.header("Location");
    if (!location.isEmpty())
        m_authenticator->handleCallback(QUrl::fromEncoded(location));
}

CloudStorageManager::Configuration ManagedAccountFixture::configuration() {
    // Held by pointer, so settings given to earlier configurations stay put when the list grows.
    m_settings.push_back(std::make_unique<StorageSettings>(*m_defaults, *m_secrets));
    CloudStorageManager::Configuration configuration;
    configuration.settings = m_settings.back().get();
    configuration.http = m_http.get();
    configuration.supportFolder = path(QStringLiteral("support"));
    configuration.cachesFolder = path(QStringLiteral("caches"));
    configuration.moviesFolder = path(QStringLiteral("movies"));
    configuration.interruptedUploadRecovery = []() -> QCoro::Task<> {
        co_return;
    };
    configuration.webAuthenticator = m_authenticator.get();
    configuration.callbackScheme = QStringLiteral("murlane");
    return configuration;
}

} // namespace murlane
