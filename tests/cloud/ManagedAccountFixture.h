#pragma once

#include "ManagedCloudTestServer.h"
#include "ManualClock.h"
#include "MemorySecretStore.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/StorageSettings.h"
#include "cloud/managed/WebAuthenticator.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <vector>

namespace murlane {

// A managed-cloud account as the storage manager's suites meet it: a private
// folder and settings, the local managed service, a manual clock and a web
// sign-in whose "browser" follows each opened page to its callback.
// Suites derive from it, call setUpAccount() in init() and tearDownAccount()
// in cleanup(); the session token in m_secrets is theirs to set.
class ManagedAccountFixture : public QObject {
protected:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MemorySecretStore> m_secrets;
    // One per configuration(), each reading the settings as they are then, as
    // a new launch of the program would.
    std::vector<std::unique_ptr<StorageSettings>> m_settings;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<ManagedCloudTestServer> m_cloud;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<WebAuthenticator> m_authenticator;
    // Every page the program asked the browser to open.
    QList<QUrl> m_opened;
    // Whether the stand-in browser follows an opened page to its callback.
    bool m_browse = true;

    QString path(const QString& relative) const { return m_dir->filePath(relative); }

    // Fresh folder, settings pointing at a listening managed service, clock
    // and authenticator. False when the service could not listen.
    bool setUpAccount();
    // Tears down in the order the authenticator's pending work needs.
    void tearDownAccount();

    // The user's browser: fetches the page and hands the redirect's target
    // to the program, as the desktop would through a second launch.
    QCoro::Task<> browse(QUrl page);

    // A manager on this account's folders, settings, secrets, client and
    // sign-in, with no recovery of interrupted uploads.
    CloudStorageManager::Configuration configuration();
};

} // namespace murlane
