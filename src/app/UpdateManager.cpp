/*
 * Finds a newer release, fetches its package and hands over a checked file on disk.
 * checkForReadyUpdate drives the path: findUpdate turns the feed's XML or the release API's JSON
 * into one UpdateInfo, downloadUpdate turns that into a local file, and the result is stored
 * before the signal goes out. Failures travel as empty optionals, so a caller simply stops at the
 * first one. The coroutines go back to m_session and m_settings after they have been suspended, so
 * the manager and its HttpClient must outlive a running check.
 */
#include "app/UpdateManager.h"

#include "core/AppPaths.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QTimer>
#include <QtConcurrent>

#include <limits>

namespace murlane {

namespace {

const QByteArray userAgent = QByteArrayLiteral("Murlane");

bool isHttps(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// The value of `name="..."` inside one tag, or none when it is missing or unterminated.
std::optional<QString> attribute(const QString& tag, const QString& name) {
    // The quotation mark belongs to the search text, so a single-quoted value or a space around
    // "=" counts as missing. The value is returned as written, entities included.
    const QString opening = name + QStringLiteral("=\"");
    qsizetype at = 0;
    for (;;) {
        at = tag.indexOf(opening, at);
        if (at < 0)
            return std::nullopt;
        // A whole attribute name, not the end of a longer one (url= inside releaseNotesUrl=).
        if (at > 0 && !tag.at(at - 1).isSpace()) {
            // Moves past the false match; without this step the next search would find the same
            // place again and never end.
            at += opening.size();
            continue;
        }
        const qsizetype start = at + opening.size();
        const qsizetype end = tag.indexOf(QLatin1Char('"'), start);
        if (end < 0)
            return std::nullopt;
        return tag.mid(start, end - start);
    }
}

// Zero, negative, malformed and overflowing texts all become none, so callers deal with a positive
// size or an unknown one: " 1024 " gives 1024, "0" and "12k" give none.
std::optional<qint64> byteCount(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

QByteArray sha256Hex(const std::optional<QString>& text) {
    if (!text)
        return {};
    // Lower case because verifies() compares the bytes with toHex(), which writes lower case.
    // Anything but 64 hex digits comes back empty, which the callers read as "no digest named".
    const QByteArray hex = text->trimmed().toLatin1().toLower();
    static const QByteArray digits = QByteArrayLiteral("0123456789abcdef");
    if (hex.size() != 64)
        return {};
    for (const char c : hex) {
        if (!digits.contains(c))
            return {};
    }
    return hex;
}

// Hashing a package of a hundred megabytes is no work for the GUI thread.
QCoro::Task<QByteArray> fileSha256(QString path) {
    // The worker gets its own copy of the path. A file that cannot be opened or read gives an
    // empty digest, which never equals the 64 digits verifies() compares it with.
    QFuture<QByteArray> hashing = QtConcurrent::run([path]() -> QByteArray {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file))
            return {};
        return hash.result().toHex();
    });
    const QByteArray digest = co_await hashing;
    co_return digest;
}

// `size` -1: any size.
QCoro::Task<bool> verifies(QString path, qint64 size, QByteArray sha256) {
    const QFileInfo info(path);
    // isFile() follows links, so a link to a regular file would pass without the isSymLink() test.
    // The size is compared first because it costs nothing next to hashing the whole file.
    if (!info.isFile() || info.isSymLink() || (size >= 0 && info.size() != size))
        co_return false;
    if (sha256.isEmpty())
        co_return true;
    const QByteArray digest = co_await fileSha256(path);
    co_return digest == sha256;
}

} // namespace

// Works by cutting: trim, drop one "v", keep what stands before the first dash, split at the dots.
// The pre-release part is lost on the way, so 1.2.3-beta.1 and 1.2.3 compare as the same version.
// Empty pieces are skipped, so "2..1" reads as 2.1.
std::optional<UpdateManager::Version> UpdateManager::Version::parse(const QString& input) {
    QString text = input.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (text.startsWith(QLatin1Char('v')))
        text.remove(0, 1);
    // A text made of dashes alone gives an empty list and stays as it is; the digit test below
    // then turns it down.
    const QStringList dashed = text.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (!dashed.isEmpty())
        text = dashed.first();
    const QStringList components = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return std::nullopt;
    Version version;
    for (const QString& component : components) {
        // One leading plus is allowed. toLongLong alone would also take a minus sign or
        // surrounding spaces, so the characters are tested first and only a number too large for
        // qint64 is left to fail there.
        const QString digits = component.startsWith(QLatin1Char('+')) ? component.mid(1) : component;
        if (digits.isEmpty())
            return std::nullopt;
        for (const QChar c : digits) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        bool ok = false;
        const qint64 value = digits.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        version.parts.append(value);
    }
    return version;
}

bool UpdateManager::Version::isOlderThan(const Version& other) const {
    const qsizetype length = std::max(parts.size(), other.parts.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 mine = parts.value(i, 0);
        const qint64 theirs = other.parts.value(i, 0);
        if (mine != theirs)
            return mine < theirs;
    }
    return false;
}

QUrl UpdateManager::defaultFeedURL() {
    return QUrl(QStringLiteral(MURLANE_UPDATE_FEED_URL));
}

QUrl UpdateManager::defaultReleaseURL() {
    return QUrl(QStringLiteral(MURLANE_RELEASE_API_URL));
}

QString UpdateManager::builtVersion() {
    return QStringLiteral(MURLANE_VERSION);
}

QString UpdateManager::defaultUpdatesFolder() {
    return AppPaths::cachesFolder() + QStringLiteral("/updates");
}

QString UpdateManager::defaultArchitectureSuffix() {
    // Debian's names for the architectures Qt reports.
    const QString cpu = QSysInfo::buildCpuArchitecture();
    // A CPU not listed keeps Qt's name, so "riscv64" gives "_riscv64.deb". The name is that of the
    // architecture the program was built for, so a 32-bit build looks for a 32-bit package even on
    // a 64-bit system.
    QString debian = cpu;
    if (cpu == QLatin1String("x86_64"))
        debian = QStringLiteral("amd64");
    else if (cpu == QLatin1String("i386"))
        debian = QStringLiteral("i386");
    else if (cpu == QLatin1String("arm64"))
        debian = QStringLiteral("arm64");
    return QLatin1Char('_') + debian + QStringLiteral(".deb");
}

// The session is borrowed: the manager neither deletes it nor becomes its parent.
UpdateManager::UpdateManager(HttpClient* session, Settings settings, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_settings(std::move(settings)) {}

// A slash would turn the tag into a path with sub-folders nobody creates; "release/1.2" becomes
// "Murlane-release-1.2.deb", directly in the updates folder.
QString UpdateManager::fileName(const QString& tag) {
    QString name = tag;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QStringLiteral("Murlane-") + name + QStringLiteral(".deb");
}

std::optional<UpdateManager::UpdateInfo> UpdateManager::parseFeed(const QString& feed) {
    // A plain scan of the enclosures, as forgiving of the rest of the document as
    // the feed's publishers expect.
    std::optional<UpdateInfo> best;
    qsizetype at = 0;
    for (;;) {
        const qsizetype start = feed.indexOf(QLatin1String("<enclosure"), at);
        if (start < 0)
            return best;
        // A tag cut off at the end of the text stops the scan, but the best entry found before it
        // still counts.
        const qsizetype end = feed.indexOf(QLatin1Char('>'), start);
        if (end < 0)
            return best;
        const QString tag = feed.mid(start, end - start + 1);
        // Advanced before the entry is judged, so each "continue" below goes on to the next
        // enclosure.
        at = end + 1;

        const std::optional<QString> urlText = attribute(tag, QStringLiteral("url"));
        if (!urlText)
            continue;
        // A relative address has no base here to be resolved against. The https test is left to
        // downloadUpdate.
        const QUrl url(*urlText, QUrl::StrictMode);
        if (!url.isValid() || url.isRelative())
            continue;
        // The second attribute is read only when the first is missing. A first one that is present
        // but does not parse drops the entry.
        std::optional<QString> versionText = attribute(tag, QStringLiteral("sparkle:shortVersionString"));
        if (!versionText)
            versionText = attribute(tag, QStringLiteral("sparkle:version"));
        if (!versionText)
            continue;
        const std::optional<Version> version = Version::parse(*versionText);
        if (!version)
            continue;
        // Only a strictly newer entry replaces the best one: after 1.2, an entry 1.2.0 is passed
        // over and 1.3 is taken.
        if (best && !best->latestVersion.isOlderThan(*version))
            continue;
        // releasePage stays empty for a feed entry, so install() shows the downloaded file instead
        // of a web page.
        UpdateInfo info;
        info.latestVersion = *version;
        info.tag = QStringLiteral("v") + *versionText;
        info.downloadURL = url;
        info.size = byteCount(attribute(tag, QStringLiteral("length"))).value_or(-1);
        info.sha256 = sha256Hex(attribute(tag, QStringLiteral("sha256")));
        best = info;
    }
}

// Needs a JSON object with a readable tag and one asset to download; without any of these there is
// no update. A missing size, digest or page only leaves its field at the default.
std::optional<UpdateManager::UpdateInfo> UpdateManager::parseRelease(const QByteArray& body,
                                                                     const QString& assetName,
                                                                     const QString& architectureSuffix) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject release = document.object();
    const QJsonValue tag = release.value(QLatin1String("tag_name"));
    if (!tag.isString())
        return std::nullopt;
    const std::optional<Version> version = Version::parse(tag.toString());
    if (!version)
        return std::nullopt;

    const QJsonArray assets = release.value(QLatin1String("assets")).toArray();
    std::optional<QJsonObject> chosen;
    const auto usable = [](const QJsonObject& asset) {
        const QJsonValue link = asset.value(QLatin1String("browser_download_url"));
        return link.isString() && QUrl(link.toString(), QUrl::StrictMode).isValid();
    };
    for (const QJsonValue& value : assets) {
        const QJsonObject asset = value.toObject();
        if (asset.value(QLatin1String("name")).toString() == assetName) {
            if (usable(asset))
                chosen = asset;
            // The exact name ends this pass even when its link is unusable; the search by
            // architecture below then gets its turn.
            break;
        }
    }
    if (!chosen) {
        for (const QJsonValue& value : assets) {
            const QJsonObject asset = value.toObject();
            // The asset's name is lower-cased but the suffix is not, so architectureSuffix must be
            // given in lower case. As above, the first match decides and a bad link in it ends the
            // search.
            if (asset.value(QLatin1String("name")).toString().toLower().endsWith(architectureSuffix)) {
                if (usable(asset))
                    chosen = asset;
                break;
            }
        }
    }
    if (!chosen)
        return std::nullopt;

    UpdateInfo info;
    info.latestVersion = *version;
    info.tag = tag.toString();
    info.downloadURL =
        QUrl(chosen->value(QLatin1String("browser_download_url")).toString(), QUrl::StrictMode);
    const QJsonValue size = chosen->value(QLatin1String("size"));
    // JSON numbers arrive as doubles, exact for whole numbers up to 2^53, far beyond any package
    // size. A missing, textual or zero size becomes -1.
    info.size = size.isDouble() && size.toDouble() > 0 ? qint64(size.toDouble()) : -1;
    // The release API names an asset's digest as "sha256:<hex>".
    const QString digest = chosen->value(QLatin1String("digest")).toString();
    // "sha256:" is seven characters long, so mid(7) leaves the hex digits. A digest of another
    // kind leaves sha256 empty.
    if (digest.startsWith(QLatin1String("sha256:")))
        info.sha256 = sha256Hex(digest.mid(7));
    const QUrl page(release.value(QLatin1String("html_url")).toString(), QUrl::StrictMode);
    // A page that is not https is dropped without losing the update.
    if (isHttps(page))
        info.releasePage = page;
    return info;
}

// Shared by both sources: one GET with the given headers, and a response only for status 200.
// Transport errors end here as none, so the callers need no try block.
QCoro::Task<std::optional<HttpResponse>>
UpdateManager::lookup(QUrl url, QList<QPair<QByteArray, QByteArray>> headers) const {
    if (!isHttps(url))
        co_return std::nullopt;
    HttpRequest request;
    request.url = url;
    request.headers = std::move(headers);
    request.idleTimeout = m_settings.lookupTimeout;
    request.followRedirects = true;
    // The time-out covers the whole lookup, not only each pause in it: launch
    // must not wait on a server that trickles.
    CancellationToken deadline;
    request.cancellation = deadline;
    // The timer lives in the coroutine's frame, so every way out destroys it together with its
    // connection and it cannot fire once the lookup is over.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [deadline]() mutable { deadline.cancel(); });
    timer.start(m_settings.lookupTimeout);
    HttpClient* session = m_session;
    std::optional<HttpResponse> response;
    try {
        response = co_await session->send(std::move(request));
    } catch (const TransportError&) {
        co_return std::nullopt;
    }
    // Redirects are followed, and the check at the top saw only the starting address, so the one
    // in the response is tested too.
    if (!response->isHttp || response->statusCode != 200 ||
        (response->url.isValid() && !isHttps(response->url)))
        co_return std::nullopt;
    co_return response;
}

QCoro::Task<std::optional<UpdateManager::UpdateInfo>> UpdateManager::fetchFeed() const {
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append(qMakePair(QByteArrayLiteral("User-Agent"), userAgent));
    const std::optional<HttpResponse> response = co_await lookup(m_settings.feedURL, std::move(headers));
    if (!response)
        co_return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() works lazily and runs when its result becomes a QString. With "auto" here,
    // hasError() below would be asked before anything was decoded.
    const QString feed = decoder.decode(response->body);
    if (decoder.hasError())
        co_return std::nullopt;
    co_return parseFeed(feed);
}

QCoro::Task<std::optional<UpdateManager::UpdateInfo>> UpdateManager::fetchLatestRelease() const {
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append(qMakePair(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/vnd.github+json")));
    headers.append(qMakePair(QByteArrayLiteral("User-Agent"), userAgent));
    const std::optional<HttpResponse> response = co_await lookup(m_settings.releaseURL, std::move(headers));
    if (!response)
        co_return std::nullopt;
    co_return parseRelease(response->body, m_settings.assetName, m_settings.architectureSuffix);
}

// The sources are not merged. With 2.0 running and a feed that offers 1.9, the answer is none and
// the release API is not asked; it is asked only when fetchFeed gives nothing.
QCoro::Task<std::optional<UpdateManager::UpdateInfo>> UpdateManager::findUpdate(Version current) const {
    std::optional<UpdateInfo> info = co_await fetchFeed();
    if (!info)
        info = co_await fetchLatestRelease();
    if (!info || !current.isOlderThan(info->latestVersion))
        co_return std::nullopt;
    co_return info;
}

QCoro::Task<std::optional<QString>> UpdateManager::downloadUpdate(UpdateInfo info) const {
    if (!isHttps(info.downloadURL))
        co_return std::nullopt;
    const QString folder = m_settings.updatesFolder;
    if (!AppPaths::ensurePrivateFolder(folder))
        co_return std::nullopt;
    const QString path = QDir(folder).filePath(fileName(info.tag));
    // exists() follows links and is false for a dangling one, hence the second test. vouchedFor
    // turns links down, so they are removed like any other file that does not match.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        if (co_await vouchedFor(path, info))
            co_return path;
        if (!QFile::remove(path))
            co_return std::nullopt;
    }

    // Placed in the target's own folder, so the later rename stays on one file system. The name
    // must keep matching the ".Murlane-*.part" pattern that checkForReadyUpdate sweeps. Until
    // auto-removal is switched off, each early return deletes the file.
    QTemporaryFile temporary(QDir(folder).filePath(QStringLiteral(".Murlane-XXXXXX.part")));
    if (!temporary.open())
        co_return std::nullopt;
    const std::optional<qint64> size = co_await fetchPackage(info.downloadURL, info.size, &temporary);
    // Bytes may still sit in QFile's buffer; flushing brings a full disk to light before the file
    // is checked and moved.
    if (!size || !temporary.flush())
        co_return std::nullopt;
    temporary.close();
    // Checked by name on disk, against the number of bytes received, so the size is compared even
    // when the source named none.
    if (!co_await verifies(temporary.fileName(), *size, info.sha256))
        co_return std::nullopt;
    // rename() does not overwrite, and a file may have appeared under this name during the
    // download.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        co_return std::nullopt;
    if (!temporary.rename(path))
        co_return std::nullopt;
    // The object follows the file to its new name, so its destructor would otherwise delete the
    // finished package.
    temporary.setAutoRemove(false);
    co_return path;
}

QCoro::Task<bool> UpdateManager::vouchedFor(QString path, UpdateInfo info) const {
    // A copy from an earlier launch counts only when it is the file the source
    // describes; anything else (a cut-off or foreign file) is fetched again.
    // When the source names neither size nor digest nothing can vouch for a
    // copy, so it is fetched again too.
    if (info.size <= 0 && info.sha256.isEmpty())
        co_return false;
    // A size of -1 reaches verifies() as "any size", and the digest alone decides.
    co_return co_await verifies(path, info.size, info.sha256);
}

QCoro::Task<std::optional<qint64>> UpdateManager::fetchPackage(QUrl url, qint64 knownSize,
                                                               QFile* file) const {
    struct Progress {
        // The size the package must have: the source's, else the one the
        // server announces with the package (-1 until known). Without either
        // there is nothing to tell a whole package from a cut-off one.
        qint64 expected = -1;
        qint64 written = 0;
    };
    // The sink below holds a reference to this and the bare file pointer. Both stay valid because
    // send() is awaited within this function.
    Progress progress;
    progress.expected = knownSize > 0 ? knownSize : -1;
    HttpRequest request;
    request.url = url;
    request.headers = {{QByteArrayLiteral("User-Agent"), userAgent}};
    // Release hosts redirect to their storage; only https may follow.
    request.followRedirects = true;
    request.idleTimeout = m_settings.downloadIdleTimeout;
    // However long a large package takes on a slow link, while it moves.
    request.deadline = std::chrono::milliseconds(0);
    // Without a size from the source there is no limit to set yet: Content-Length is first seen
    // inside the sink, which then enforces it.
    request.maxReplyBytes = progress.expected > 0 ? progress.expected : std::numeric_limits<qint64>::max();
    // Written as it arrives, so the package is never held in memory; an error
    // status or more bytes than announced stops the transfer at once.
    request.replySink = [&progress, file](const HttpResponse& head, QByteArrayView piece) {
        if (head.statusCode < 200 || head.statusCode > 299)
            return false;
        // Runs for the first piece when the source named no size. A reply without a usable
        // Content-Length, such as a chunked one, is refused here.
        if (progress.expected < 0) {
            bool known = false;
            const qint64 length = head.header("Content-Length").toLongLong(&known);
            if (!known || length <= 0)
                return false;
            progress.expected = length;
        }
        // The limit is tested before writing: with 1000 expected and 900 written, a piece of 200
        // would make 1100 and is refused whole. A short write, as on a full disk, also ends the
        // transfer.
        if (progress.written + piece.size() > progress.expected ||
            file->write(piece.data(), piece.size()) != piece.size())
            return false;
        progress.written += piece.size();
        return true;
    };
    HttpClient* session = m_session;
    HttpResponse response;
    try {
        response = co_await session->send(std::move(request));
    } catch (const TransportError&) {
        co_return std::nullopt;
    }
    // The sink can stop an excess but not notice a shortage: a connection that ends at 900 of 1000
    // bytes is caught by the last comparison. If no piece arrived and no size was known, expected
    // is still -1 and fails too.
    if (response.statusCode < 200 || response.statusCode > 299 || !isHttps(response.url) ||
        progress.expected <= 0 || progress.written != progress.expected)
        co_return std::nullopt;
    co_return progress.written;
}

QCoro::Task<std::optional<UpdateManager::ReadyUpdate>> UpdateManager::checkForReadyUpdate() {
    // A download cut off by a crash or a power loss leaves its temporary file
    // behind; only one instance runs, so none of them is in use now.
    const QDir folder(m_settings.updatesFolder);
    // The names begin with a dot, so entryList leaves them out unless QDir::Hidden is given.
    for (const QString& name :
         folder.entryList({QStringLiteral(".Murlane-*.part")}, QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));

    // An unreadable running version cannot be compared with anything, so the check ends before any
    // request is sent.
    const std::optional<Version> current = Version::parse(m_settings.currentVersion);
    if (!current)
        co_return std::nullopt;
    const std::optional<UpdateInfo> info = co_await findUpdate(*current);
    if (!info)
        co_return std::nullopt;
    const std::optional<QString> path = co_await downloadUpdate(*info);
    if (!path)
        co_return std::nullopt;
    ReadyUpdate ready;
    ready.version = info->tag.startsWith(QLatin1Char('v')) ? info->tag.mid(1) : info->tag;
    ready.localPath = *path;
    ready.releasePage = info->releasePage;
    // Stored before the signal, so a slot that calls readyUpdate() finds the new value. A failed
    // check returns earlier and leaves the previous value in place.
    m_readyUpdate = ready;
    Q_EMIT readyUpdateChanged();
    co_return ready;
}

void UpdateManager::install(const ReadyUpdate& update, const UrlOpener& openUrl) {
    const UrlOpener open = openUrl ? openUrl : [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
    if (isHttps(update.releasePage)) {
        open(update.releasePage);
        return;
    }
    // The file manager selects the package in its folder; without one that
    // answers, the folder itself opens. Asked without blocking: a file manager
    // that is slow to start must not freeze the panel.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes URIs, not paths, so a space in the folder's name has to travel as %20.
    call << QStringList{QUrl::fromLocalFile(update.localPath).toString(QUrl::FullyEncoded)} << QString();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(update.localPath).absolutePath());
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        open(folder);
        return;
    }
    // The watcher has no parent and deletes itself once finished. The limit of 5000 ms turns
    // silence into an error reply, so the folder still opens. The lambda copies the opener and the
    // folder because install() has returned by then.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [open, folder](QDBusPendingCallWatcher* done) {
                         if (done->isError())
                             open(folder);
                         done->deleteLater();
                     });
}

} // namespace murlane
