#include "core/ProxyEnvironment.h"

#include "core/TransportError.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QRegularExpression>

namespace murlane {

namespace {

// curl's port for a proxy address that names none, whatever its kind.
constexpr int defaultProxyPort = 1080;

// The first of the names that holds a value.
std::optional<QPair<QString, QString>> firstSet(const QProcessEnvironment& environment,
                                                std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QString value = environment.value(QLatin1String(name)).trimmed();
        if (!value.isEmpty())
            return QPair<QString, QString>(QLatin1String(name), value);
    }
    return std::nullopt;
}

// A host as the list and the address both spell it: lower case, without
// the brackets of an IPv6 address or a final dot.
QString comparable(QString host) {
    host = host.trimmed().toLower();
    if (host.startsWith(QLatin1Char('[')) && host.contains(QLatin1Char(']')))
        host = host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

// One entry of no_proxy: a name, an address or a network, and the one port
// it is limited to, if any.
struct BypassEntry {
    QString host;
    std::optional<int> port;
};

std::optional<int> portFrom(const QString& text) {
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return int(port);
}

// None for an entry that cannot cover anything ("[::1", "example.com:x").
std::optional<BypassEntry> bypassEntry(const QString& text) {
    BypassEntry entry;
    QString hostText = text;
    if (text.startsWith(QLatin1Char('['))) {
        // An IPv6 address takes brackets when a port follows it.
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        hostText = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':'))) {
            entry.port = portFrom(rest.mid(1));
            if (!entry.port)
                return std::nullopt;
        } else if (rest.startsWith(QLatin1Char('/'))) {
            hostText += rest;
        } else if (!rest.isEmpty()) {
            return std::nullopt;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        // A name or an IPv4 address with a port; a bare IPv6 address has more colons.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        hostText = text.left(colon);
        entry.port = portFrom(text.mid(colon + 1));
        if (!entry.port)
            return std::nullopt;
    }
    entry.host = comparable(hostText);
    return entry;
}

bool covers(const BypassEntry& entry, const QString& host, const QHostAddress& address) {
    if (!address.isNull()) {
        if (entry.host.contains(QLatin1Char('/'))) {
            const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry.host);
            return !subnet.first.isNull() && address.isInSubnet(subnet);
        }
        return QHostAddress(entry.host) == address;
    }
    QString name = entry.host;
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return !name.isEmpty() && (host == name || host.endsWith(QLatin1Char('.') + name));
}

bool listedIn(const QString& list, const QUrl& url) {
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QString host = comparable(url.host());
    const QHostAddress address(host);
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    for (const QString& text : list.split(separators, Qt::SkipEmptyParts)) {
        if (text == QLatin1String("*"))
            return true;
        const std::optional<BypassEntry> entry = bypassEntry(text);
        if (entry && (!entry->port || *entry->port == port) && covers(*entry, host, address))
            return true;
    }
    return false;
}

QNetworkProxy proxyFrom(const QString& variable, const QString& value) {
    const QString text = value.contains(QLatin1String("://")) ? value : QStringLiteral("http://") + value;
    const QUrl address(text);
    const QString scheme = address.scheme().toLower();
    const auto refuse = [&variable](const QString& why) {
        return TransportError(
            TransportFailure::other,
            QStringLiteral("The proxy that %1 names %2; nothing was sent.").arg(variable, why));
    };
    if (!address.isValid() || address.host().isEmpty())
        throw refuse(QStringLiteral("is not a valid address"));
    QNetworkProxy proxy;
    if (scheme == QLatin1String("http")) {
        proxy.setType(QNetworkProxy::HttpProxy);
    } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        proxy.setType(QNetworkProxy::Socks5Proxy);
        // socks5:// has the host name resolved here and the proxy handed
        // an address; socks5h:// leaves the name to the proxy.
        QNetworkProxy::Capabilities capabilities = proxy.capabilities();
        capabilities.setFlag(QNetworkProxy::HostNameLookupCapability, scheme == QLatin1String("socks5h"));
        proxy.setCapabilities(capabilities);
    } else {
        throw refuse(QStringLiteral("is of a kind this program does not speak (%1://); http://, socks5:// "
                                    "and socks5h:// are")
                         .arg(scheme));
    }
    proxy.setHostName(address.host());
    proxy.setPort(quint16(address.port(defaultProxyPort)));
    proxy.setUser(address.userName(QUrl::FullyDecoded));
    proxy.setPassword(address.password(QUrl::FullyDecoded));
    return proxy;
}

} // namespace

std::optional<ProxyRoute> proxiesFromEnvironment(const QUrl& url, const QProcessEnvironment& environment) {
    // HTTP_PROXY counts as set, so that Qt's own reading does not take it up either.
    if (!firstSet(environment,
                  {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}))
        return std::nullopt;
    const std::optional<QPair<QString, QString>> bypass = firstSet(environment, {"no_proxy", "NO_PROXY"});
    if (bypass && listedIn(bypass->second, url))
        return ProxyRoute{{QNetworkProxy(QNetworkProxy::NoProxy)}, bypass->first};
    const bool secure = url.scheme() == QLatin1String("https");
    const std::optional<QPair<QString, QString>> named =
        secure ? firstSet(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
               : firstSet(environment, {"http_proxy", "all_proxy", "ALL_PROXY"});
    if (!named)
        return ProxyRoute{{QNetworkProxy(QNetworkProxy::NoProxy)}, QString()};
    return ProxyRoute{{proxyFrom(named->first, named->second)}, named->first};
}

ProxyRoute systemProxies(const QNetworkProxyQuery& query) {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (std::optional<ProxyRoute> route = proxiesFromEnvironment(query.url(), environment))
        return *route;
    const std::optional<QPair<QString, QString>> bypass = firstSet(environment, {"no_proxy", "NO_PROXY"});
    if (bypass && listedIn(bypass->second, query.url()))
        return {{QNetworkProxy(QNetworkProxy::NoProxy)}, bypass->first};
    return {QNetworkProxyFactory::systemProxyForQuery(query), QStringLiteral("the desktop's proxy settings")};
}

} // namespace murlane
