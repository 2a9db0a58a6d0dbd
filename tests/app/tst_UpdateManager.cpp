/*
 * Tests UpdateManager at two levels: its static parsers are fed documents directly, and its launch
 * check runs end to end against a local TLS server. The helpers build appcasts, release answers
 * and a reproducible package whose size and SHA-256 they quote, so a table row can spoil one
 * property and leave the rest valid. A server test creates a Fixture, registers routes, runs
 * checkForReadyUpdate() and then judges three things: the result, the requests the server recorded
 * and the files left in the updates folder. Links contain the server's base URL, so they can only
 * be built once the Fixture exists.
 */
#include "SuiteMain.h"
#include "TestHttpServer.h"
#include "WaitForTask.h"
#include "app/UpdateManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;
using namespace std::chrono_literals;

using Version = UpdateManager::Version;
// Lets test tables carry an optional version as a column. The macro specialises a Qt template, so
// it has to stand at global scope and ahead of the first addColumn or QFETCH of this type.
Q_DECLARE_METATYPE(std::optional<UpdateManager::Version>)

namespace {

const QString feedPath = QStringLiteral("/v1/apps/app.murlane.linux/appcast.xml");
const QString releasePath = QStringLiteral("/repos/murlane/murlane/releases/latest");
// Just a route on the test server. Rows that offer 1.4.0 use it too, because the saved file takes
// its name from the tag and not from the link.
const QString packagePath = QStringLiteral("/downloads/murlane_1.3.0_amd64.deb");

// Returns an optional so that the value streamed into a row has exactly the column's type; Qt Test
// rejects a row whose types differ.
std::optional<Version> version(std::initializer_list<qint64> parts) {
    return Version{QList<qint64>(parts)};
}

// Gives the same bytes on each call, so the quoted size and digest, the served body and the saved
// file can be compared without sharing a buffer.
QByteArray package() {
    // 307207 bytes. The storage starts uninitialised, so the loop has to write each byte or the
    // digest would change between calls.
    QByteArray bytes(300 * 1024 + 7, Qt::Uninitialized);
    // The i / 977 term shifts the pattern as it goes; i * 131 alone would repeat every 256 bytes.
    // At i = 977 the sum is 127987 + 1, which leaves 244 after the mask.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + i / 977) & 0xff);
    return bytes;
}

// Lower-case hex, the form in which the parsers' sha256 field is compared below.
QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// One feed item. The defaults describe package(), so {url, version} alone makes an entry whose
// download can be verified. Rows fill it by position, so the order of the fields matters.
struct Enclosure {
    QString url;
    QString version;
    // The attribute that carries the version; a row swaps it to test the fallback.
    QString versionAttribute = QStringLiteral("sparkle:shortVersionString");
    // A negative value leaves the attribute out of the feed, while 0 would still be written.
    qint64 length = package().size();
    QByteArray digest = sha256(package());
};

// An appcast as update servers publish it.
QByteArray feed(const QList<Enclosure>& enclosures) {
    QByteArray items;
    for (const Enclosure& e : enclosures) {
        // Values go in without XML escaping, so rows must not use quotes, ampersands or angle
        // brackets in them.
        items += "<item><title>Murlane " + e.version.toUtf8() + "</title><enclosure url=\"" + e.url.toUtf8() +
                 "\" " + e.versionAttribute.toUtf8() + "=\"" + e.version.toUtf8() + "\"";
        if (e.length >= 0)
            items += " length=\"" + QByteArray::number(e.length) + "\"";
        if (!e.digest.isEmpty())
            items += " sha256=\"" + e.digest + "\"";
        items += " type=\"application/vnd.debian.binary-package\"/></item>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>Murlane</"
           "title>\n" +
           items + "</channel></rss>\n";
}

// The release API's latest release, with its assets as (name, link) pairs.
QJsonObject release(const QString& tag, const QList<QPair<QString, QString>>& assets) {
    // Each asset quotes the size and digest of package() whatever its name or link, so choosing
    // between assets depends on names and links alone. The digest has a "sha256:" prefix here,
    // which the parsed value is expected to lack.
    QJsonArray list;
    for (const auto& [name, link] : assets)
        list.append(
            QJsonObject{{"name", name},
                        {"size", package().size()},
                        {"digest", QStringLiteral("sha256:") + QString::fromLatin1(sha256(package()))},
                        {"browser_download_url", link},
                        {"content_type", "application/vnd.debian.binary-package"}});
    return QJsonObject{{"tag_name", tag},
                       {"html_url", "https://github.com/murlane/murlane/releases/tag/" + tag},
                       {"assets", list}};
}

// launchCheck() has a fetched local of the same name that hides this function there.
TestReply packageReply() {
    return TestReply::text(200, package(), "application/octet-stream");
}

} // namespace

// Qt Test calls the private slots as tests and runs a slot once for each row of its _data partner.
// State does not carry over between rows, since a test that needs a server makes its own Fixture.
class tst_UpdateManager : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order: first the manager, then the folder, then the owner
    // with the client, and the server last. Reordering them could leave the manager holding a
    // client that is already gone.
    struct Fixture {
        TestHttpServer server{TestHttpServer::Mode::tls};
        QObject owner;
        QTemporaryDir folder;
        // Optional because its settings need the server's address, which is read in the
        // constructor body after listen().
        std::optional<UpdateManager> manager;

        // The default 1.2 lies between the 1.1.9 and 1.3.0 the feeds offer and ranks equal to
        // their 1.2.0.
        explicit Fixture(const QString& current = QStringLiteral("1.2")) {
            if (!server.listen())
                qFatal("test server did not start");
            auto* client = new HttpClient(&owner);
            // Gives the client the TLS settings that belong to the test server. The server speaks
            // TLS because links have to be https to be downloaded.
            client->setSslConfiguration(TestHttpServer::clientSslConfiguration());
            UpdateManager::Settings settings;
            settings.feedURL = url(feedPath);
            settings.releaseURL = url(releasePath);
            settings.currentVersion = current;
            settings.updatesFolder = folder.filePath(QStringLiteral("updates"));
            // What a download cut off by a crash leaves behind; every check clears it away.
            QDir().mkpath(settings.updatesFolder);
            // The leading dot makes this a hidden file, so a listing has to include hidden entries
            // to notice it.
            QFile leftover(settings.updatesFolder + QStringLiteral("/.Murlane-x1Y2z3.part"));
            if (!leftover.open(QIODevice::WriteOnly) || leftover.write("half a package") <= 0)
                qFatal("could not leave a partial download behind");
            // Fixed here so that the outcome does not depend on the machine that runs the tests.
            settings.architectureSuffix = QStringLiteral("_amd64.deb");
            // Keeps the wait short in silentFeedGivesWayToTheReleaseApi, where the feed never
            // answers.
            settings.lookupTimeout = 2s;
            manager.emplace(client, settings);
        }
        QString url(const QString& path) const { return server.baseUrl().toString() + path; }
        // Counts over the Fixture's whole life, so a second check in the same test adds to the
        // first one's number.
        int asked(const QString& path) const { return int(server.requests("GET", path).size()); }
        // Hidden and system entries are included so that a stray partial download shows up. A
        // folder that does not exist gives an empty list as well.
        QStringList files() const {
            return QDir(folder.filePath(QStringLiteral("updates")))
                .entryList(QDir::Files | QDir::Hidden | QDir::System);
        }
    };

private Q_SLOTS:
    void versionParsing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<Version>>("expected");
        QTest::newRow("plain") << "1.2.3" << version({1, 2, 3});
        // Surrounding blanks, a leading v and everything from the hyphen on are dropped, which
        // leaves 2.0.
        QTest::newRow("v, pre-release, blanks") << "  v2.0-rc1 \n" << version({2, 0});
        // The prefix is case-sensitive: V stays in the text and makes the component unreadable.
        QTest::newRow("capital V") << "V2" << std::optional<Version>();
        // An empty component is skipped, not read as zero, so the result is {1, 2} and not {1, 0,
        // 2}.
        QTest::newRow("empty component") << "1..2" << version({1, 2});
        QTest::newRow("letters") << "1.x" << std::optional<Version>();
        QTest::newRow("lone hyphen") << "-" << std::optional<Version>();
        // A plus sign passes as part of the number.
        QTest::newRow("plus sign") << "+3.1" << version({3, 1});
        // Larger than the qint64 maximum of 9223372036854775807; the parse fails instead of
        // wrapping to a wrong version.
        QTest::newRow("beyond 64 bits") << "99999999999999999999" << std::optional<Version>();
        QTest::newRow("empty") << "" << std::optional<Version>();
    }
    void versionParsing() {
        QFETCH(QString, text);
        QFETCH(std::optional<Version>, expected);
        QCOMPARE(Version::parse(text), expected);
    }

    void versionOrdering() {
        const Version oneTwo = *Version::parse("1.2");
        const Version oneTwoZero = *Version::parse("1.2.0");
        // Equality compares the component lists as written, while ordering counts a missing
        // component as zero. Two versions can therefore be unequal with neither one older, so "not
        // older" must not be read as "equal".
        QVERIFY(!(oneTwo == oneTwoZero));
        QVERIFY(!oneTwo.isOlderThan(oneTwoZero) && !oneTwoZero.isOlderThan(oneTwo));
        QVERIFY(oneTwo.isOlderThan(*Version::parse("1.2.1")));
        // Components compare as numbers; as text, "1.10" would sort before "1.9".
        QVERIFY(Version::parse("1.9")->isOlderThan(*Version::parse("1.10")));
        QVERIFY(!Version::parse("2")->isOlderThan(*Version::parse("1.99.99")));
    }

    void feedScan_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("tag"); // empty: no entry
        QTest::addColumn<QString>("url");
        const QString a = QStringLiteral("https://dl.example/a.deb");
        const QString b = QStringLiteral("https://dl.example/b.deb");
        // The winner sits in the middle, so taking the first or last entry would fail, and so
        // would comparing text, which puts 1.9 on top. The tag gains a v that the feed does not
        // have.
        QTest::newRow("highest wins") << feed({{a, "1.3.0"}, {b, "1.10.0"}, {a, "1.9"}}) << "v1.10.0" << b;
        // 2.0 and 2.0.0 rank equal, so a later entry has to be strictly newer to replace the one
        // already held.
        QTest::newRow("first among equals") << feed({{a, "2.0"}, {b, "2.0.0"}}) << "v2.0" << a;
        QTest::newRow("version attribute as fallback")
            << feed({{a, "1.4", QStringLiteral("sparkle:version")}}) << "v1.4" << a;
        // The bad link carries the highest version, 9.0, so an entry has to be dropped before it
        // can compete.
        QTest::newRow("unusable entries skipped")
            << feed({{"not a url", "9.0"}, {b, "x.y"}, {a, "1.5"}}) << "v1.5" << a;
        QTest::newRow("no version attribute")
            << QByteArray("<enclosure url=\"https://dl.example/a.deb\" length=\"3\"/>") << QString()
            << QString();
        QTest::newRow("unterminated tag")
            << QByteArray("<enclosure url=\"https://dl.example/a.deb\"") << QString() << QString();
        QTest::newRow("not a feed") << QByteArray("<html><body>Bad gateway</body></html>") << QString()
                                    << QString();
    }
    void feedScan() {
        QFETCH(QByteArray, document);
        QFETCH(QString, tag);
        QFETCH(QString, url);
        const auto info = UpdateManager::parseFeed(QString::fromUtf8(document));
        // Checked first, since the fields can only be read when there is an entry.
        QCOMPARE(info.has_value(), !tag.isEmpty());
        if (info) {
            QCOMPARE(info->tag, tag);
            QCOMPARE(info->downloadURL, QUrl(url));
            QCOMPARE(info->size, package().size());
            QCOMPARE(info->sha256, sha256(package()));
        }
    }

    void releaseParsing_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("url"); // empty: no update
        const QString named = QStringLiteral("https://dl.example/Murlane.deb");
        const QString other = QStringLiteral("https://dl.example/murlane_3.1.0_amd64.deb");
        // The exact name comes second in the list and still wins, so it is looked for across all
        // assets before the suffix counts.
        QTest::newRow("exact name first")
            << release("v3.1.0", {{"murlane_3.1.0_amd64.deb", other}, {"Murlane.deb", named}}) << named;
        // The suffix matches regardless of case, and the arm64 package ahead of it is passed over.
        QTest::newRow("package for this machine")
            << release("v3.1.0", {{"murlane_3.1.0_arm64.deb", "https://dl.example/arm.deb"},
                                  {"MURLANE_3.1.0_AMD64.DEB", other}})
            << other;
        // The first name with the right suffix has an unusable link. The search ends there with no
        // update, although the second asset would do.
        QTest::newRow("only the first match is tried")
            << release("v3.1.0", {{"a_amd64.deb", "::not a link"}, {"b_amd64.deb", other}}) << QString();
        QTest::newRow("no package for this machine")
            << release("v3.1.0", {{"murlane_3.1.0_arm64.deb", other}, {"Murlane.dmg", other}}) << QString();
        // The asset is a perfect match, so the tag alone rules this release out.
        QTest::newRow("tag is no version") << release("latest", {{"Murlane.deb", named}}) << QString();
        QTest::newRow("no assets") << QJsonObject{{"tag_name", "v3.1.0"}} << QString();
    }
    void releaseParsing() {
        QFETCH(QJsonObject, body);
        QFETCH(QString, url);
        const auto info = UpdateManager::parseRelease(
            QJsonDocument(body).toJson(), QStringLiteral("Murlane.deb"), QStringLiteral("_amd64.deb"));
        QCOMPARE(info.has_value(), !url.isEmpty());
        if (info) {
            QCOMPARE(info->downloadURL, QUrl(url));
            QCOMPARE(info->tag, QStringLiteral("v3.1.0"));
            QCOMPARE(info->size, package().size());
            QCOMPARE(info->sha256, sha256(package()));
            QCOMPARE(info->releasePage, QUrl("https://github.com/murlane/murlane/releases/tag/v3.1.0"));
        }
    }

    // The package this build makes (cpack's file name, as a release carries
    // it) is the one a running copy with the default settings picks, also when
    // a package for another machine comes first.
    void releaseOffersThePackageThisBuildMakes() {
        const QString built = QStringLiteral(MURLANE_PACKAGE_FILE_NAME);
        // Default settings on purpose, not the Fixture's: the test ties the build's file name to
        // what a shipped copy looks for.
        const UpdateManager::Settings defaults;
        QVERIFY2(built.endsWith(defaults.architectureSuffix),
                 qPrintable(built + QStringLiteral(" does not end in ") + defaults.architectureSuffix));
        // If the two names were equal, the exact-name match would succeed and the suffix would go
        // untested.
        QVERIFY(built != defaults.assetName);
        // Swaps the suffix for another architecture's, whichever one this build has. The check
        // above guarantees that the suffix is there to be replaced.
        QString foreign = built;
        foreign.replace(defaults.architectureSuffix,
                        defaults.architectureSuffix == QLatin1String("_arm64.deb")
                            ? QStringLiteral("_amd64.deb")
                            : QStringLiteral("_arm64.deb"));
        const QString link = QStringLiteral("https://dl.example/") + built;
        // The checksum file contains the suffix but does not end in it, so a search for the text
        // anywhere in the name would wrongly pick it.
        const QJsonObject body = release("v9.0.0", {{foreign, "https://dl.example/" + foreign},
                                                    {built + ".sha256", link + ".sha256"},
                                                    {built, link}});
        const auto info = UpdateManager::parseRelease(QJsonDocument(body).toJson(), defaults.assetName,
                                                      defaults.architectureSuffix);
        QVERIFY(info);
        QCOMPARE(info->downloadURL, QUrl(link));
        QCOMPARE(info->latestVersion, *version({9, 0, 0}));
    }

    // Slashes in a tag turn into hyphens, so the name stays a single path component: "../../x"
    // becomes "..-..-x" and cannot leave the updates folder.
    void fileNameFollowsTheTag() {
        QCOMPARE(UpdateManager::fileName(QStringLiteral("release/3.1")),
                 QStringLiteral("Murlane-release-3.1.deb"));
        QCOMPARE(UpdateManager::fileName(QStringLiteral("../../x")), QStringLiteral("Murlane-..-..-x.deb"));
    }

    // The launch check against the update server and the release API on
    // 127.0.0.1, as they answer when things go right and when they do not.
    void launchCheck_data() {
        QTest::addColumn<QString>("feedKind");
        // A default TestReply() is a placeholder that launchCheck() swaps for a generated release,
        // because the link is unknown until the server runs.
        QTest::addColumn<TestReply>("releaseReply");
        QTest::addColumn<TestReply>("packageReply");
        QTest::addColumn<QString>("ready"); // the version offered; empty: none
        QTest::addColumn<bool>("releaseAsked");
        QTest::addColumn<bool>("downloaded"); // the package was asked for
        const TestReply notFound = TestReply::json(404, QJsonObject{{"message", "Not Found"}});
        QTest::newRow("feed offers a newer version")
            << "newer" << notFound << packageReply() << "1.3.0" << false << true;
        // A readable feed settles the matter even when it offers nothing newer, so the release API
        // is not asked.
        QTest::newRow("feed offers an older version")
            << "older" << notFound << packageReply() << "" << false << false;
        // The feed says 1.2.0 and the running copy 1.2, which rank equal.
        QTest::newRow("feed offers the same version")
            << "equal" << notFound << packageReply() << "" << false << false;
        QTest::newRow("feed malformed, release newer")
            << "malformed" << TestReply() << packageReply() << "1.4.0" << true << true;
        QTest::newRow("feed missing, release older")
            << "404" << TestReply() << packageReply() << "" << true << false;
        QTest::newRow("feed not UTF-8, release newer")
            << "binary" << TestReply() << packageReply() << "1.4.0" << true << true;
        // The entry is newer, but its plain http link is never requested, and the release API is
        // not tried in its place.
        QTest::newRow("http link") << "http" << notFound << packageReply() << "" << false << false;
        // The feed names no size: the size the download announces decides.
        QTest::newRow("no size in the feed")
            << "unsized" << notFound << packageReply() << "1.3.0" << false << true;
        // Half the package is 153603 bytes, after which the connection drops.
        TestReply cutOff = packageReply();
        cutOff.dropAfterBodyBytes = package().size() / 2;
        QTest::newRow("no size in the feed, download cut off")
            << "unsized" << notFound << cutOff << "" << false << true;
        QTest::newRow("no size in the feed, error page")
            << "unsized" << notFound << TestReply::proxyErrorPage(502) << "" << false << true;
        QTest::newRow("package missing")
            << "newer" << notFound << TestReply::text(404, "Not Found") << "" << false << true;
        QTest::newRow("shorter than announced")
            << "newer" << notFound << TestReply::text(200, package().chopped(1)) << "" << false << true;
        QTest::newRow("longer than announced")
            << "newer" << notFound << TestReply::text(200, package() + "trailing") << "" << false << true;
        QTest::newRow("error page instead of the package")
            << "newer" << notFound << TestReply::proxyErrorPage(502) << "" << false << true;
        // Padded with blanks to the package's exact length, so neither the status nor the size
        // gives it away.
        QTest::newRow("error page with status 200 and the announced size")
            << "newer" << notFound
            << TestReply::text(
                   200,
                   TestReply::proxyErrorPage(200, package().size()).body.leftJustified(package().size(), ' '),
                   "text/html")
            << "" << false << true;
        // The first request still reaches packagePath, so downloaded is true although the redirect
        // is refused.
        TestReply toHttp{302, {}, {}};
        toHttp.withHeader("Location", "http://127.0.0.1:9/downloads/murlane.deb");
        QTest::newRow("redirect to http") << "newer" << notFound << toHttp << "" << false << true;
        QTest::newRow("release without a package for this machine")
            << "malformed"
            << TestReply::json(200, release("v1.4.0", {{"murlane_1.4.0_arm64.deb", "https://x/a.deb"}}))
            << packageReply() << "" << true << false;
    }
    void launchCheck() {
        QFETCH(QString, feedKind);
        QFETCH(TestReply, releaseReply);
        QFETCH(TestReply, packageReply);
        QFETCH(QString, ready);
        QFETCH(bool, releaseAsked);
        QFETCH(bool, downloaded);
        // Has to come before the document is built, since the link needs the server's address.
        Fixture f;
        const QString link = f.url(packagePath);
        QByteArray document;
        if (feedKind == QLatin1String("newer"))
            document = feed({{link, "1.3.0"}});
        else if (feedKind == QLatin1String("older"))
            document = feed({{link, "1.1.9"}});
        else if (feedKind == QLatin1String("equal"))
            document = feed({{link, "1.2.0"}});
        else if (feedKind == QLatin1String("malformed"))
            document =
                "<rss><channel><item><enclosure url=\"" + link.toUtf8() + "\"/></item></channel></rss>";
        else if (feedKind == QLatin1String("binary"))
            document = "\xff\xfe<rss>";
        else if (feedKind == QLatin1String("http"))
            document = feed({{QString(link).replace("https:", "http:"), "1.3.0"}});
        else if (feedKind == QLatin1String("unsized"))
            document = feed({{link, "1.3.0", QStringLiteral("sparkle:shortVersionString"), -1, {}}});
        if (feedKind == QLatin1String("404"))
            f.server.route("GET", feedPath,
                           [](const RecordedRequest&) { return TestReply::text(404, "Not Found"); });
        else
            f.server.route("GET", feedPath, [document](const RecordedRequest&) {
                return TestReply::text(200, document, "application/xml");
            });
        // Recognises the placeholder by status 200 with an empty body. The "404" kind gets v1.1,
        // older than the running 1.2; the others get v1.4.0.
        if (releaseReply.status == 200 && releaseReply.body.isEmpty())
            releaseReply = TestReply::json(
                200, release(feedKind == QLatin1String("404") ? "v1.1" : "v1.4.0", {{"Murlane.deb", link}}));
        f.server.route("GET", releasePath, [releaseReply](const RecordedRequest&) { return releaseReply; });
        f.server.route("GET", packagePath, [packageReply](const RecordedRequest&) { return packageReply; });

        const auto result = waitForTask(f.manager->checkForReadyUpdate());
        // Exactly one request: a failing feed is not retried within a check.
        QCOMPARE(f.asked(feedPath), 1);
        QCOMPARE(f.asked(releasePath) > 0, releaseAsked);
        QCOMPARE(f.asked(packagePath) > 0, downloaded);
        if (ready.isEmpty()) {
            QVERIFY(!result);
            // The manager must not remember an update that it did not return.
            QVERIFY(!f.manager->readyUpdate());
            // Nothing half-downloaded or unverified stays behind.
            QCOMPARE(f.files(), QStringList());
            return;
        }
        QVERIFY(result);
        QCOMPARE(result->version, ready);
        // The file name has the tag's v, the reported version does not. Comparing the whole list
        // also proves that the Fixture's partial file is gone.
        QCOMPARE(f.files(), QStringList{QStringLiteral("Murlane-v") + ready + QStringLiteral(".deb")});
        QFile file(result->localPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), package());
        // Never made runnable.
        QVERIFY(
            !(file.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeOther)));
        const auto requests = f.server.requests("GET", feedPath) + f.server.requests("GET", releasePath);
        for (const RecordedRequest& request : requests)
            QCOMPARE(request.header("User-Agent"), QByteArray("Murlane"));
        // The guard matters because first() must not be called on an empty list.
        if (releaseAsked)
            QCOMPARE(f.server.requests("GET", releasePath).first().header("Accept"),
                     QByteArray("application/vnd.github+json"));
    }

    void redirectToHttpsStorageIsFollowed() {
        Fixture f;
        const QString storage = QStringLiteral("/storage/objects/7f3a");
        f.server.route("GET", feedPath, [&](const RecordedRequest&) {
            return TestReply::text(200, feed({{f.url(packagePath), "1.3.0"}}), "application/xml");
        });
        // The counterpart of the "redirect to http" row: the same status, but the target is https,
        // so it is followed.
        TestReply moved{302, {}, {}};
        moved.withHeader("Location", f.url(storage).toUtf8());
        f.server.route("GET", packagePath, [moved](const RecordedRequest&) { return moved; });
        f.server.route("GET", storage, [](const RecordedRequest&) { return packageReply(); });
        const auto result = waitForTask(f.manager->checkForReadyUpdate());
        QVERIFY(result);
        QCOMPARE(f.asked(storage), 1);
    }

    void verifiedCopyIsReusedAForeignOneReplaced() {
        Fixture f;
        f.server.route("GET", feedPath, [&](const RecordedRequest&) {
            return TestReply::text(200, feed({{f.url(packagePath), "1.3.0"}}), "application/xml");
        });
        f.server.route("GET", packagePath, [](const RecordedRequest&) { return packageReply(); });
        const auto first = waitForTask(f.manager->checkForReadyUpdate());
        QVERIFY(first);
        QCOMPARE(f.asked(packagePath), 1);

        // The next launch finds the same version already in place and verified.
        const auto second = waitForTask(f.manager->checkForReadyUpdate());
        QVERIFY(second);
        QCOMPARE(second->localPath, first->localPath);
        // The count is still 1, so the second check used the file on disk.
        QCOMPARE(f.asked(packagePath), 1);

        // An error page saved there by an older version of the program is not trusted.
        QFile saved(first->localPath);
        QVERIFY(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
        saved.write(TestReply::proxyErrorPage(502).body);
        // Closing flushes the page to disk before the next check reads the file.
        saved.close();
        const auto third = waitForTask(f.manager->checkForReadyUpdate());
        QVERIFY(third);
        QCOMPARE(f.asked(packagePath), 2);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), package());
    }

    void silentFeedGivesWayToTheReleaseApi() {
        Fixture f;
        f.server.route("GET", feedPath, [](const RecordedRequest&) { return TestReply::silent(); });
        f.server.route("GET", releasePath, [&](const RecordedRequest&) {
            return TestReply::json(200, release("v1.4.0", {{"Murlane.deb", f.url(packagePath)}}));
        });
        f.server.route("GET", packagePath, [](const RecordedRequest&) { return packageReply(); });
        const auto result = waitForTask(f.manager->checkForReadyUpdate());
        QVERIFY(result);
        QCOMPARE(result->version, QStringLiteral("1.4.0"));
        QCOMPARE(result->releasePage, QUrl("https://github.com/murlane/murlane/releases/tag/v1.4.0"));
    }

    void unparsableRunningVersionAsksNothing() {
        // Cutting at the hyphen leaves "dev", which has no number. With nothing to compare
        // against, the check ends before any request, yet it still clears the partial download.
        Fixture f(QStringLiteral("dev-build"));
        QVERIFY(!waitForTask(f.manager->checkForReadyUpdate()));
        QVERIFY(f.server.requests().isEmpty());
        QCOMPARE(f.files(), QStringList());
    }

    void installOpensThePageOrShowsTheFile_data() {
        QTest::addColumn<QUrl>("page");
        QTest::addColumn<bool>("pageOpened");
        QTest::newRow("release page")
            << QUrl("https://github.com/murlane/murlane/releases/tag/v1.4.0") << true;
        QTest::newRow("no page") << QUrl() << false;
        QTest::newRow("page not https") << QUrl("http://example.com/release") << false;
    }
    void installOpensThePageOrShowsTheFile() {
        QFETCH(QUrl, page);
        QFETCH(bool, pageOpened);
        QTemporaryDir folder;
        // The package file is never created; only the folder that would hold it exists.
        const UpdateManager::ReadyUpdate update{QStringLiteral("1.4.0"),
                                                folder.filePath("Murlane-v1.4.0.deb"), page};
        // Captured by reference and polled afterwards, because the opener may be called after
        // install() has returned.
        QList<QUrl> opened;
        UpdateManager::install(update, [&](const QUrl& url) {
            opened.append(url);
            return true;
        });
        // The test session has no file manager, so the folder opens in its place.
        QTRY_COMPARE(opened.size(), 1);
        // Without an https page the folder that holds the package is opened; an http page is
        // treated like none.
        QCOMPARE(opened.first(), pageOpened ? page : QUrl::fromLocalFile(folder.path()));
    }
};

// Q_OBJECT is used in a .cpp file here, so the moc output has to be included after the class.
MURLANE_TEST_GUILESS_MAIN(tst_UpdateManager)
#include "tst_UpdateManager.moc"
