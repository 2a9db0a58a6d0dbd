/*
 * Builds the load and save functions that keep the restore token in the user settings, running
 * each access on the settings object's own thread while the caller waits.
 */
#include "capture/ScreenCastTokens.h"

#include "core/UserDefaults.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace murlane {

namespace {

const QString settingsKey = QStringLiteral("ScreenCastRestoreToken");

// Runs `work` on the settings' thread and waits for it.
void onSettingsThread(UserDefaults& defaults, const std::function<void()>& work) {
    // A blocking queued call to the current thread would deadlock, so the work runs directly
    // there.
    if (QThread::currentThread() == defaults.thread())
        work();
    else
        QMetaObject::invokeMethod(&defaults, work, Qt::BlockingQueuedConnection);
}

} // namespace

ScreenCastTokens ScreenCastTokens::inSettings(UserDefaults& defaults) {
    // Becomes null if the settings are destroyed first; loading then gives an empty token and
    // saving does nothing.
    QPointer<UserDefaults> settings(&defaults);
    ScreenCastTokens tokens;
    tokens.load = [settings] {
        QString token;
        if (settings)
            onSettingsThread(*settings,
                             [&] { token = settings->stringValue(settingsKey).value_or(QString()); });
        return token;
    };
    tokens.save = [settings](const QString& token) {
        if (!settings)
            return;
        onSettingsThread(*settings, [&] {
            if (token.isEmpty())
                settings->remove(settingsKey);
            else
                settings->setString(settingsKey, token);
        });
    };
    return tokens;
}

} // namespace murlane
