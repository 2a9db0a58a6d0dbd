/*
 * Sends one ShowItems call over the session bus and falls back to opening the containing folder,
 * at once when there is no bus, or later from the reply handler when the call fails.
 */
#include "ui/library/FileRevealer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

namespace murlane {

void FileRevealer::reveal(const QString& path, OpenFolder openFolder) {
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    if (!openFolder) {
        openFolder = [](const QString& folderPath) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath));
        };
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The startup id lets the file manager's window come to the front.
    call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString()}
         << QStringLiteral("murlane-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The reply arrives after reveal() has returned, so the handler keeps its own copies of the
    // folder and the fallback. An answer that takes longer than 5000 ms counts as an error. The
    // watcher has no parent and deletes itself.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder, openFolder] {
        if (watcher->isError())
            openFolder(folder);
        watcher->deleteLater();
    });
}

} // namespace murlane
