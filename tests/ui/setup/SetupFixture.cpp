/*
 * Wires a recorder to local servers and the real keyring, and takes it all down again.
 * setUpSetup() has to run first, because makeSetupRecorder() reads the servers' addresses and
 * hands out plain pointers to the authenticator and keychain that the fixture owns. For a sign-in
 * the authenticator opens a page through the fixture's function, browse() fetches it and feeds the
 * redirect back as the callback, and signIn() runs the event loop meanwhile.
 */
#include "SetupFixture.h"

#include "S3TestServer.h"
#include "TestHttpServer.h"
#include "cloud/CloudStorageManager.h"
#include "core/SecretStore.h"

#include <QTest>
#include <QTimer>

namespace murlane {

bool SetupFixture::startSetupServers() {
    return startServers();
}

void SetupFixture::setUpSetup() {
    setUpFolder();
    m_keychain = std::make_unique<KeychainStore>();
    // The keyring outlives a test, so items left by an interrupted run are removed before anything
    // reads them.
    clearKeyring();
    m_assemblyAI = std::make_unique<AssemblyAITestServer>(assemblyAIKey);
    QVERIFY(m_assemblyAI->listen());
    m_openAI = std::make_unique<OpenAITestServer>(openAIKey);
    QVERIFY(m_openAI->listen());
    m_cloud = std::make_unique<ManagedCloudTestServer>();
    QVERIFY(m_cloud->listen());
    m_webhook = std::make_unique<WebhookTestReceiver>();
    QVERIFY(m_webhook->listen());
    m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), m_cloud->baseUrl().toString());
    m_opened.clear();
    m_browse = true;
    // The page is followed in a later turn of the event loop, so the callback cannot arrive before
    // this function has returned. The authenticator is the timer's context: once it is deleted, a
    // pending visit is dropped.
    m_authenticator = std::make_unique<WebAuthenticator>(
        [this](const QUrl& url) {
            m_opened.append(url);
            if (m_browse)
                QTimer::singleShot(0, m_authenticator.get(), [this, url] { browse(url); });
            return true;
        },
        m_clock->sleeper());
}

// The recorder goes first, as its services hold plain pointers to the authenticator and keychain.
// The keychain goes last, since clearKeyring() still writes through it.
void SetupFixture::tearDownSetup() {
    closeRecorder();
    m_authenticator.reset();
    QCoreApplication::processEvents();
    if (m_keychain)
        clearKeyring();
    m_webhook.reset();
    m_cloud.reset();
    m_openAI.reset();
    m_assemblyAI.reset();
    tearDown();
    m_keychain.reset();
}

void SetupFixture::clearKeyring() {
    // Writing an empty value deletes the item. A new secret has to be added to this list, or it
    // would leak into later tests.
    for (const QLatin1StringView account :
         {SecretAccount::managedSessionToken, SecretAccount::r2AccessKeyID, SecretAccount::r2SecretAccessKey,
          SecretAccount::assemblyAIKey, SecretAccount::openAIKey, SecretAccount::webhookSecret})
        m_keychain->write(QString(), account);
}

RecorderManager& SetupFixture::makeSetupRecorder(bool realKeyring) {
    Services::Configuration services = servicesConfiguration();
    if (realKeyring)
        services.secrets = m_keychain.get();
    services.assemblyAIBaseURL = m_assemblyAI->baseUrl();
    services.openAIBaseURL = m_openAI->baseUrl();
    services.cloud.webAuthenticator = m_authenticator.get();
    // An upload recovery that ends at once, so a launch starts no such work.
    services.cloud.interruptedUploadRecovery = []() -> QCoro::Task<> {
        co_return;
    };
    return launch(std::move(services), configuration());
}

Services& SetupFixture::makeSetupServices(bool realKeyring) {
    makeSetupRecorder(realKeyring);
    return *m_services;
}

void SetupFixture::storeR2Values() {
    m_defaults->setString(QStringLiteral("R2AccountID"), accountID);
    m_defaults->setString(QStringLiteral("R2Bucket"), QString::fromLatin1(S3TestServer::bucket));
    m_keychain->write(QString::fromLatin1(S3TestServer::accessKeyID), SecretAccount::r2AccessKeyID);
    m_keychain->write(QString::fromLatin1(S3TestServer::secretAccessKey), SecretAccount::r2SecretAccessKey);
}

bool SetupFixture::signIn() {
    CloudStorageManager* cloud = &m_services->cloudStorage();
    cloud->signInWithGoogle();
    // With m_browse false no callback comes, so this waits out the 30 seconds unless the sign-in
    // ends otherwise.
    QDeadlineTimer deadline(30000);
    while (cloud->isSigningIn() && !deadline.hasExpired())
        QTest::qWait(10);
    return cloud->hasManagedSession();
}

QCoro::Task<> SetupFixture::browse(QUrl page) {
    HttpRequest request;
    request.url = page;
    const HttpResponse response = co_await m_http->send(request);
    const QByteArray location = response.header("Location");
    // The authenticator is tested after the co_await because tearDownSetup() may have reset it
    // meanwhile.
    if (!location.isEmpty() && m_authenticator)
        m_authenticator->handleCallback(QUrl::fromEncoded(location));
}

} // namespace murlane
