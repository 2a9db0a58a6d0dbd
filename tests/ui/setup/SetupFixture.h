#pragma once

#include "AssemblyAITestServer.h"
#include "ManagedCloudTestServer.h"
#include "OpenAITestServer.h"
#include "RecorderFixture.h"
#include "WebhookTestReceiver.h"
#include "cloud/managed/WebAuthenticator.h"
#include "core/KeychainStore.h"

#include <QList>
#include <QUrl>

#include <memory>

namespace murlane {

// A recorder as the setup windows meet it: the desktop's real keyring
// (gnome-keyring of the test session) as its secure store, the AssemblyAI and
// OpenAI stand-ins for the key checks, the S3 test server as the user's R2
// bucket, the Murlane Cloud stand-in for sign-in and calendars, a webhook
// receiver, and a stand-in browser that follows each opened page to its
// callback. Suites derive from it, call setUpSetup() in init() and
// tearDownSetup() in cleanup().
class SetupFixture : public RecorderFixture {
protected:
    // Keys the stand-ins accept; both are plausible (20 characters or more).
    static inline const QString assemblyAIKey = QStringLiteral("aai-5f3c9e0d7a1b4c2e8f6a9d0b");
    static inline const QString openAIKey = QStringLiteral("sk-proj-7Qw2Er9Ty4Ui6Op1As3Df");

    std::unique_ptr<KeychainStore> m_keychain;
    std::unique_ptr<AssemblyAITestServer> m_assemblyAI;
    std::unique_ptr<OpenAITestServer> m_openAI;
    std::unique_ptr<ManagedCloudTestServer> m_cloud;
    std::unique_ptr<WebhookTestReceiver> m_webhook;
    std::unique_ptr<WebAuthenticator> m_authenticator;
    QList<QUrl> m_opened;
    // Whether the stand-in browser follows an opened page to its callback
    // (false: the sign-in waits, as while the user is still in the browser).
    bool m_browse = true;

    // Once per suite.
    bool startSetupServers();
    // Fresh folder, settings and servers, and no secret of the program in the keyring.
    void setUpSetup();
    void tearDownSetup();
    // On the real keyring, or on the fixture's store in memory (which a test
    // can make unavailable).
    RecorderManager& makeSetupRecorder(bool realKeyring = true);
    // The same, for the services the setup windows' controllers are given.
    Services& makeSetupServices(bool realKeyring = true);

    // Deletes every item the program keeps in the keyring.
    void clearKeyring();
    // The R2 values of the S3 test server, stored as a user would type them.
    void storeR2Values();
    // Signs in to Murlane Cloud through the browser; false when it did not end signed in.
    bool signIn();

private:
    QCoro::Task<> browse(QUrl page);
};

} // namespace murlane
