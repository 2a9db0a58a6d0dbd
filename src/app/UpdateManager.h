#pragma once

#include "core/HttpClient.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QFile;

namespace murlane {

// Once per launch: looks for a newer release of the program (the update feed
// first, the release API only when the feed offers nothing at all), downloads
// its Linux package into the caches folder and publishes it as ready. Only an
// https download with a 2xx reply whose size (the source's, else the one the
// server announces) and digest (when the source gives one) match is kept; it lands in a temporary file that
// is moved into place once verified. The file is never run: installing opens the release page, or shows the
// file in its folder for the user's package installer.
//
// Every failure ends the check quietly: no update is offered, nothing is shown.
class UpdateManager : public QObject {
    Q_OBJECT
public:
    struct Version {
        QList<qint64> parts;

        // "v1.2.3-beta.1" reads as 1.2.3; a capital "V", an empty part list or a
        // part that is not a whole number gives none.
        static std::optional<Version> parse(const QString& text);
        // Equal element by element, so 1.0 and 1 differ here...
        bool operator==(const Version&) const = default;
        // ...but neither is older: missing positions count as 0.
        bool isOlderThan(const Version& other) const;
    };

    struct UpdateInfo {
        Version latestVersion;
        // The version as the source names it: "v" and the feed's version text, or
        // the release's tag as it stands.
        QString tag;
        QUrl downloadURL;
        // The size the file must have; -1 when the source names none, and then
        // the download must announce its size.
        qint64 size = -1;
        // SHA-256 the file must have, lower-case hex; empty when the source gives none.
        QByteArray sha256;
        // The release's page, for "install"; empty when the source names none.
        QUrl releasePage;
    };

    struct ReadyUpdate {
        QString version; // the tag without one leading "v"
        QString localPath;
        QUrl releasePage;
    };

    struct Settings {
        QUrl feedURL = defaultFeedURL();
        QUrl releaseURL = defaultReleaseURL();
        // The running version.
        QString currentVersion = builtVersion();
        // Where verified downloads are kept.
        QString updatesFolder = defaultUpdatesFolder();
        // The package a release must carry: this exact name, else the first one
        // built for this machine's architecture ("_amd64.deb").
        QString assetName = QStringLiteral("Murlane.deb");
        QString architectureSuffix = defaultArchitectureSuffix();
        std::chrono::milliseconds lookupTimeout{5000};
        std::chrono::milliseconds downloadIdleTimeout{60000};
    };

    static QUrl defaultFeedURL();
    static QUrl defaultReleaseURL();
    static QString builtVersion();
    static QString defaultUpdatesFolder();
    static QString defaultArchitectureSuffix();

    UpdateManager(HttpClient* session, Settings settings, QObject* parent = nullptr);

    // The whole launch check: running version, lookup, download, publication.
    QCoro::Task<std::optional<ReadyUpdate>> checkForReadyUpdate();
    const std::optional<ReadyUpdate>& readyUpdate() const { return m_readyUpdate; }

    // The feed's best entry; none when the feed cannot be read or has no usable entry.
    QCoro::Task<std::optional<UpdateInfo>> fetchFeed() const;
    // The latest release with a package for this machine, or none.
    QCoro::Task<std::optional<UpdateInfo>> fetchLatestRelease() const;
    // The update newer than `current`, from the feed or, when the feed offers no
    // entry at all, from the release API.
    QCoro::Task<std::optional<UpdateInfo>> findUpdate(Version current) const;
    // The verified file's path, downloading it unless a verified copy is already there.
    QCoro::Task<std::optional<QString>> downloadUpdate(UpdateInfo info) const;

    // The feed's enclosure with the highest version (the first among equals).
    static std::optional<UpdateInfo> parseFeed(const QString& feed);
    static std::optional<UpdateInfo> parseRelease(const QByteArray& body, const QString& assetName,
                                                  const QString& architectureSuffix);
    // "Murlane-" and the tag with every "/" made "-", then ".deb".
    static QString fileName(const QString& tag);

    // Opens the release page when it is an https page, else shows the file in
    // its folder (the file manager's ShowItems, else the folder itself, once the
    // file manager has failed to answer). Never runs the file.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void install(const ReadyUpdate& update, const UrlOpener& openUrl = {});

Q_SIGNALS:
    void readyUpdateChanged();

private:
    // Whether the copy at `path` is the file the source describes.
    QCoro::Task<bool> vouchedFor(QString path, UpdateInfo info) const;
    // Streams the package at `url` into `file`: its size once it arrived
    // whole from an https address with a 2xx reply, else none.
    QCoro::Task<std::optional<qint64>> fetchPackage(QUrl url, qint64 knownSize, QFile* file) const;
    QCoro::Task<std::optional<HttpResponse>> lookup(QUrl url,
                                                    QList<QPair<QByteArray, QByteArray>> headers) const;

    HttpClient* m_session;
    Settings m_settings;
    std::optional<ReadyUpdate> m_readyUpdate;
};

} // namespace murlane
