#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>

namespace murlane {

// The way to a request's address: the proxies to try, the first usable one
// taken (none, or a NoProxy: directly), and where they were set, for the
// messages that blame a proxy: the variable ("https_proxy") or "the
// desktop's proxy settings".
struct ProxyRoute {
    QList<QNetworkProxy> proxies;
    QString setBy;
};

// The proxy for a request, read from the environment as curl 7.88 reads it,
// but for no_proxy entries that curl misreads (marked "curl:" below):
//
// - no_proxy (or, when unset or empty, NO_PROXY): the hosts reached
//   directly, separated by commas, spaces or both.
//   - "*" names every host, alone or among others (curl: only alone).
//   - A name covers itself and the names under it ("example.com" and
//     ".example.com" cover "www.example.com", not "notexample.com"), in
//     any letter case, a final dot ignored; "*.example.com" is no pattern.
//   - An IP address covers itself, IPv6 bare or in brackets, and with
//     "/bits" its network ("10.0.0.0/8", "fe80::/10"). A name never covers
//     an address, nor an address a name. (curl: an IPv6 entry only as the
//     bare text of the address, no brackets, no network.)
//   - A port after an entry ("example.com:8443", "10.1.2.3:8080",
//     "[::1]:8080") limits it to that port: the address's own, or 80/443
//     for http/https. (curl: an entry with a port matches nothing.)
// - the proxy: for http, http_proxy (HTTP_PROXY is not read, as curl does
//   not); for https, https_proxy or else HTTPS_PROXY; for both, all_proxy or
//   else ALL_PROXY when the scheme's own is unset or empty.
// - its address: "http://", "socks5://" (the host name resolved here) or
//   "socks5h://" (resolved by the proxy), "http://" when no scheme is given,
//   port 1080 when none is, a user name and password in it sent to the
//   proxy. Any other kind (https://, socks4://) is refused: the request
//   fails and goes nowhere else.
//
// None when no proxy variable (HTTP_PROXY included) is set at all: the
// desktop's settings decide. The route names the variable it read.
// Throws TransportError (other) naming the variable of a proxy address that
// cannot be used; its value is never shown, as it may hold a password.
std::optional<ProxyRoute> proxiesFromEnvironment(const QUrl& url, const QProcessEnvironment& environment);

// What HttpClient asks by default: the variables above when any is set,
// otherwise the desktop's proxy settings as Qt reads them (through libproxy:
// GNOME's or KDE's settings, or a proxy auto-configuration), with no_proxy
// applied to them as well.
ProxyRoute systemProxies(const QNetworkProxyQuery& query);

} // namespace murlane
