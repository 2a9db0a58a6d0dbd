#pragma once

// What the suites that start the real program share: its own home folders on
// the test display, a finished setup stored for its next launch, and the wait
// until it is ready.
#include "S3TestServer.h"

#include "core/KeychainStore.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "ui/components/SetupGate.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace murlane::realprogram {

// The program's environment with its settings, data and cache under home,
// drawn in software on the test display, and its start-up logged.
inline QProcessEnvironment environment(const QTemporaryDir& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("murlane.app.startup=true"));
    return environment;
}

struct FinishedSetup {
    bool callDetection = false;
    QString r2Secret = QString::fromLatin1(S3TestServer::secretAccessKey);
    QString recordingsFolder; // empty: the program's default
};

// Stores a finished setup in own-R2 mode with the bucket's keys (or another
// secret than the bucket's) for the next launch; false when the keyring did
// not keep the keys, without which the program opens the onboarding.
[[nodiscard]] inline bool storeFinishedSetup(const QString& configFolder, const FinishedSetup& setup) {
    UserDefaults defaults(configFolder + QStringLiteral("/settings.json"));
    defaults.setBool(onboardingCompletedKey, true);
    defaults.setBool(QStringLiteral("AssemblyAIKeyVerified"), true);
    defaults.setBool(QStringLiteral("OpenAIKeyVerified"), true);
    defaults.setBool(QStringLiteral("CallDetectionEnabled"), setup.callDetection);
    defaults.setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
    defaults.setString(QStringLiteral("R2AccountID"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    defaults.setString(QStringLiteral("R2Bucket"), QString::fromLatin1(S3TestServer::bucket));
    if (!setup.recordingsFolder.isEmpty())
        defaults.setString(QStringLiteral("RecordingsDirectory"), setup.recordingsFolder);
    KeychainStore secrets;
    secrets.write(QStringLiteral("test-assemblyai-key"), SecretAccount::assemblyAIKey);
    secrets.write(QStringLiteral("test-openai-key"), SecretAccount::openAIKey);
    secrets.write(QString::fromLatin1(S3TestServer::accessKeyID), SecretAccount::r2AccessKeyID);
    secrets.write(setup.r2Secret, SecretAccount::r2SecretAccessKey);
    KeychainStore stored;
    return stored.read(SecretAccount::assemblyAIKey) == QStringLiteral("test-assemblyai-key") &&
           stored.read(SecretAccount::openAIKey) == QStringLiteral("test-openai-key") &&
           stored.read(SecretAccount::r2AccessKeyID) == QString::fromLatin1(S3TestServer::accessKeyID) &&
           stored.read(SecretAccount::r2SecretAccessKey) == setup.r2Secret;
}

// Ready once its first window is on screen; false when it ended before.
inline bool waitUntilReady(QProcess& program, QByteArray& output) {
    return QTest::qWaitFor(
               [&] {
                   output += program.readAll();
                   return output.contains("ready after") || program.state() == QProcess::NotRunning;
               },
               60000) &&
           program.state() == QProcess::Running;
}

// Starts the program at `path` with `environment` in `program`, what it
// writes going to `output`; true once it is ready.
inline bool launch(QProcess& program, const QString& path, const QProcessEnvironment& environment,
                   QByteArray& output) {
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(path);
    return program.waitForStarted(10000) && waitUntilReady(program, output);
}

// Ends a test's program, killed if it still runs; what it wrote is kept in
// `output`, and shown when the test failed.
inline void end(std::unique_ptr<QProcess>& program, QByteArray& output) {
    if (program)
        output += program->readAll();
    if (program && program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(10000);
    }
    if (QTest::currentTestFailed())
        qWarning("program output:\n%s", output.constData());
    program.reset();
}

} // namespace murlane::realprogram
