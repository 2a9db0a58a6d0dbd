#include "core/ProxyEnvironment.h"

#include "core/HttpClient.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>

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

bool listedIn(const QString& list, const QString& requestHost) {
    const QString host = comparable(requestHost);
    const QHostAddress address(host);
    for (QString entry : list.split(QLatin1Char(','))) {
        entry = entry.trimmed();
        if (entry == QLatin1String("*"))
            return true;
        if (entry.isEmpty())
            continue;
        // An IPv6 address is bracketed when a port follows it; a name's port is dropped.
        if (entry.startsWith(QLatin1Char('[')))
            entry = entry.left(entry.indexOf(QLatin1Char(']')) + 1);
        else if (entry.count(QLatin1Char(':')) == 1)
            entry = entry.left(entry.indexOf(QLatin1Char(':')));
        entry = comparable(entry);
        if (!address.isNull()) {
            const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
            if (entry.contains(QLatin1Char('/'))
                    ? subnet.first.isNull() == false && address.isInSubnet(subnet)
                    : QHostAddress(entry) == address)
                return true;
            continue;
        }
        while (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (!entry.isEmpty() && (host == entry || host.endsWith(QLatin1Char('.') + entry)))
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

std::optional<QList<QNetworkProxy>> proxiesFromEnvironment(const QUrl& url,
                                                           const QProcessEnvironment& environment) {
    // HTTP_PROXY counts as set, so that Qt's own reading does not take it up either.
    if (!firstSet(environment,
                  {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}))
        return std::nullopt;
    const std::optional<QPair<QString, QString>> bypass = firstSet(environment, {"no_proxy", "NO_PROXY"});
    if (bypass && listedIn(bypass->second, url.host()))
        return QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)};
    const bool secure = url.scheme() == QLatin1String("https");
    const std::optional<QPair<QString, QString>> named =
        secure ? firstSet(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
               : firstSet(environment, {"http_proxy", "all_proxy", "ALL_PROXY"});
    if (!named)
        return QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)};
    return QList<QNetworkProxy>{proxyFrom(named->first, named->second)};
}

QList<QNetworkProxy> systemProxies(const QNetworkProxyQuery& query) {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (std::optional<QList<QNetworkProxy>> proxies = proxiesFromEnvironment(query.url(), environment))
        return *proxies;
    const std::optional<QPair<QString, QString>> bypass = firstSet(environment, {"no_proxy", "NO_PROXY"});
    if (bypass && listedIn(bypass->second, query.url().host()))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return QNetworkProxyFactory::systemProxyForQuery(query);
}

} // namespace murlane
