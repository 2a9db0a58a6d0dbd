#include "core/ProxyEnvironment.h"
#include "core/TransportError.h"

#include "SuiteMain.h"

#include <QProcessEnvironment>
#include <QTest>

#include <optional>

using namespace murlane;

namespace {

QProcessEnvironment environmentOf(const QStringList& variables) {
    QProcessEnvironment environment;
    for (const QString& variable : variables)
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    return environment;
}

// A route as the table spells it: "direct", or "<kind> host:port[
// user:password] from <variable>".
QString describedRoute(const ProxyRoute& route) {
    if (route.proxies.size() != 1)
        return QStringLiteral("%1 proxies").arg(route.proxies.size());
    const QNetworkProxy& proxy = route.proxies.constFirst();
    QString described;
    switch (proxy.type()) {
    case QNetworkProxy::NoProxy:
        return QStringLiteral("direct");
    case QNetworkProxy::HttpProxy:
        described = QStringLiteral("http");
        break;
    case QNetworkProxy::Socks5Proxy:
        described = proxy.capabilities().testFlag(QNetworkProxy::HostNameLookupCapability)
                        ? QStringLiteral("socks5h")
                        : QStringLiteral("socks5");
        break;
    default:
        described = QStringLiteral("other");
    }
    described += QStringLiteral(" %1:%2").arg(proxy.hostName()).arg(proxy.port());
    if (!proxy.user().isEmpty())
        described += QStringLiteral(" %1:%2").arg(proxy.user(), proxy.password());
    return described + QStringLiteral(" from ") + route.setBy;
}

// The proxy variables of this process, taken away while it lives.
class ProxyVariablesCleared {
public:
    ProxyVariablesCleared() {
        for (const char* name : names) {
            if (qEnvironmentVariableIsSet(name))
                m_saved.append({name, qgetenv(name)});
            qunsetenv(name);
        }
    }
    ~ProxyVariablesCleared() {
        for (const auto& [name, value] : m_saved)
            qputenv(name, value);
    }
    ProxyVariablesCleared(const ProxyVariablesCleared&) = delete;
    ProxyVariablesCleared& operator=(const ProxyVariablesCleared&) = delete;

private:
    static constexpr const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                            "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    QList<QPair<const char*, QByteArray>> m_saved;
};

} // namespace

class tst_ProxyEnvironment : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void variablesChooseTheProxy_data();
    void variablesChooseTheProxy();
    void noProxyIsReadNearlyAsCurlReadsIt_data();
    void noProxyIsReadNearlyAsCurlReadsIt();
    void withoutVariablesTheDesktopDecides();
};

void tst_ProxyEnvironment::variablesChooseTheProxy_data() {
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QString>("address");
    // "desktop": no variable decides; "direct"; "<kind> host:port[ user:password] from <variable>"; or the
    // failure.
    QTest::addColumn<QString>("chosen");
    const QString http = QStringLiteral("http://example.com/x");
    const QString https = QStringLiteral("https://example.com/x");
    QTest::newRow("nothing set") << QStringList() << https << "desktop";
    QTest::newRow("only no_proxy") << QStringList{"no_proxy=other.org"} << https << "desktop";
    QTest::newRow("http_proxy for http")
        << QStringList{"http_proxy=http://p.lan:3128"} << http << "http p.lan:3128 from http_proxy";
    QTest::newRow("http_proxy not for https")
        << QStringList{"http_proxy=http://p.lan:3128"} << https << "direct";
    QTest::newRow("HTTP_PROXY is not read")
        << QStringList{"HTTP_PROXY=http://p.lan:3128"} << http << "direct";
    QTest::newRow("https_proxy") << QStringList{"https_proxy=p.lan:3128"} << https
                                 << "http p.lan:3128 from https_proxy";
    QTest::newRow("HTTPS_PROXY") << QStringList{"HTTPS_PROXY=p.lan:3128"} << https
                                 << "http p.lan:3128 from HTTPS_PROXY";
    QTest::newRow("https_proxy before HTTPS_PROXY")
        << QStringList{"https_proxy=a.lan:1", "HTTPS_PROXY=b.lan:2"} << https
        << "http a.lan:1 from https_proxy";
    QTest::newRow("all_proxy, socks5, for https")
        << QStringList{"all_proxy=socks5://s.lan:1081"} << https << "socks5 s.lan:1081 from all_proxy";
    QTest::newRow("all_proxy, socks5h, for http")
        << QStringList{"all_proxy=socks5h://s.lan"} << http << "socks5h s.lan:1080 from all_proxy";
    QTest::newRow("all_proxy, http") << QStringList{"all_proxy=http://p.lan:8080"} << https
                                     << "http p.lan:8080 from all_proxy";
    QTest::newRow("ALL_PROXY") << QStringList{"ALL_PROXY=socks5://s.lan:9"} << http
                               << "socks5 s.lan:9 from ALL_PROXY";
    QTest::newRow("all_proxy before ALL_PROXY")
        << QStringList{"all_proxy=socks5://a.lan:1", "ALL_PROXY=socks5://b.lan:2"} << https
        << "socks5 a.lan:1 from all_proxy";
    QTest::newRow("the scheme's own before all_proxy")
        << QStringList{"https_proxy=h.lan:1", "all_proxy=socks5://s.lan:2"} << https
        << "http h.lan:1 from https_proxy";
    QTest::newRow("an empty https_proxy leaves it to all_proxy")
        << QStringList{"https_proxy=", "all_proxy=socks5://s.lan:2"} << https
        << "socks5 s.lan:2 from all_proxy";
    QTest::newRow("no scheme is http, no port is 1080")
        << QStringList{"all_proxy=p.lan"} << https << "http p.lan:1080 from all_proxy";
    QTest::newRow("user and password, decoded") << QStringList{"https_proxy=http://ana:p%40ss@p.lan:8080"}
                                                << https << "http p.lan:8080 ana:p@ss from https_proxy";
    QTest::newRow("an https proxy is refused")
        << QStringList{"https_proxy=https://p.lan:443"} << https
        << "The proxy that https_proxy names is of a kind this program does not speak (https://); http://, "
           "socks5:// and socks5h:// are; nothing was sent.";
    QTest::newRow("a socks4 proxy is refused")
        << QStringList{"ALL_PROXY=socks4://p.lan"} << http
        << "The proxy that ALL_PROXY names is of a kind this program does not speak (socks4://); http://, "
           "socks5:// and socks5h:// are; nothing was sent.";
}

// The variables a user sets for curl route this client's requests the same
// way, SOCKS included, and a proxy it cannot speak stops the request rather
// than letting it go out directly. The route names the variable it came
// from, for the messages that blame the proxy.
void tst_ProxyEnvironment::variablesChooseTheProxy() {
    QFETCH(QStringList, environment);
    QFETCH(QString, address);
    QFETCH(QString, chosen);
    QString described;
    try {
        const std::optional<ProxyRoute> route =
            proxiesFromEnvironment(QUrl(address), environmentOf(environment));
        described = route ? describedRoute(*route) : QStringLiteral("desktop");
    } catch (const TransportError& error) {
        QCOMPARE(error.failure(), TransportFailure::other);
        described = error.message();
    }
    QCOMPARE(described, chosen);
}

void tst_ProxyEnvironment::noProxyIsReadNearlyAsCurlReadsIt_data() {
    QTest::addColumn<QStringList>("environment"); // NAME=value, beside all_proxy
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("direct"); // else through all_proxy
    // Each row was run through curl 7.88.1 with the same variables and a
    // listener standing in for the proxy. Curl takes the same way except in
    // the rows marked "curl:", where it misreads the list (it never matches
    // an entry with a port, compares an IPv6 entry as text only and takes
    // "*" only alone) and this program keeps to what the entry says.
    const auto bypass = [](const QString& list) {
        return QStringList{"no_proxy=" + list};
    };
    const QString http = QStringLiteral("http://example.com/x");
    const QString https = QStringLiteral("https://example.com/x");
    QTest::newRow("entries apart by a space") << bypass("foo.test example.com") << http << true;
    QTest::newRow("entries apart by a tab") << bypass("foo.test\texample.com") << http << true;
    QTest::newRow("a name with a port, another port") << bypass("example.com:8080") << http << false;
    QTest::newRow("an address with a port, another port")
        << bypass("192.168.1.7:8080") << "http://192.168.1.7/x" << false;
    QTest::newRow("an IPv6 address with a port, another port")
        << bypass("[::1]:8080") << "http://[::1]/x" << false;
    QTest::newRow("a name with a port, that port (curl: proxy)")
        << bypass("example.com:8443") << "https://example.com:8443/x" << true;
    QTest::newRow("a name with the scheme's port (curl: proxy)")
        << bypass("example.com:443") << https << true;
    QTest::newRow("an address with a port, that port (curl: proxy)")
        << bypass("192.168.1.7:8080") << "http://192.168.1.7:8080/x" << true;
    QTest::newRow("an IPv6 address with a port, that port (curl: proxy)")
        << bypass("[::1]:8080") << "http://[::1]:8080/x" << true;
    QTest::newRow("an IPv6 address in brackets (curl: proxy)") << bypass("[::1]") << "http://[::1]/x" << true;
    QTest::newRow("an IPv6 network (curl: proxy)") << bypass("fe80::/10") << "http://[fe80::1]/x" << true;
    QTest::newRow("an IPv6 network in brackets (curl: proxy)")
        << bypass("[2001:db8::]/32") << "http://[2001:db8::5]/x" << true;
    QTest::newRow("* among other entries (curl: proxy)") << bypass("example.org,*") << https << true;
    QTest::newRow("*") << bypass("*") << https << true;
    QTest::newRow("entries apart by a comma and a space")
        << bypass("other.org, example.com") << https << true;
    QTest::newRow("a name covers the names under it")
        << bypass("EXAMPLE.com") << "https://www.example.COM./x" << true;
    QTest::newRow("a leading dot") << bypass(".example.com") << "http://www.example.com/x" << true;
    QTest::newRow("a leading dot, the name itself") << bypass(".example.com") << http << true;
    QTest::newRow("a final dot") << bypass("example.com.") << http << true;
    QTest::newRow("not a longer name") << bypass("example.com") << "https://notexample.com/x" << false;
    QTest::newRow("*.name is no pattern") << bypass("*.example.com") << "http://www.example.com/x" << false;
    QTest::newRow("a semicolon separates nothing") << bypass("foo.test;example.com") << http << false;
    QTest::newRow("an address") << bypass("192.168.1.7") << "http://192.168.1.7:8080/x" << true;
    QTest::newRow("an IPv6 address, bare") << bypass("::1") << "http://[::1]:8080/x" << true;
    QTest::newRow("a network") << bypass("10.0.0.0/8") << "http://10.20.30.40/x" << true;
    QTest::newRow("a network of odd bits") << bypass("192.168.0.0/17") << "http://192.168.100.1/x" << true;
    QTest::newRow("outside the network") << bypass("10.0.0.0/8") << "http://11.0.0.1/x" << false;
    QTest::newRow("a name does not cover its address")
        << bypass("localhost") << "http://127.0.0.1/x" << false;
    QTest::newRow("entries that cannot be read") << bypass("example.com:x, [::1") << http << false;
    QTest::newRow("NO_PROXY") << QStringList{"NO_PROXY=example.com"} << http << true;
    QTest::newRow("an empty no_proxy leaves it to NO_PROXY")
        << QStringList{"no_proxy=", "NO_PROXY=example.com"} << http << true;
    QTest::newRow("no_proxy before NO_PROXY")
        << QStringList{"no_proxy=other.org", "NO_PROXY=example.com"} << http << false;
}

// no_proxy as the program's own description and the README give it.
void tst_ProxyEnvironment::noProxyIsReadNearlyAsCurlReadsIt() {
    QFETCH(QStringList, environment);
    QFETCH(QString, address);
    QFETCH(bool, direct);
    const std::optional<ProxyRoute> route = proxiesFromEnvironment(
        QUrl(address), environmentOf(environment + QStringList{"all_proxy=socks5://s.lan:1"}));
    QVERIFY(route);
    QCOMPARE(describedRoute(*route),
             direct ? QStringLiteral("direct") : QStringLiteral("socks5 s.lan:1 from all_proxy"));
}

// With no proxy variable the desktop's settings decide, and a proxy from
// there is named as theirs.
void tst_ProxyEnvironment::withoutVariablesTheDesktopDecides() {
    const ProxyVariablesCleared cleared;
    const ProxyRoute route = systemProxies(QNetworkProxyQuery(QUrl(QStringLiteral("https://example.com/x"))));
    QCOMPARE(route.setBy, QStringLiteral("the desktop's proxy settings"));
}

MURLANE_TEST_GUILESS_MAIN(tst_ProxyEnvironment)
#include "tst_ProxyEnvironment.moc"
