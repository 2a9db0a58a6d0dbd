#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QUrl>

#include <optional>

namespace murlane {

// The proxy for a request, read from the environment as curl reads it:
//
// - no_proxy (or, when unset, NO_PROXY): a comma-separated list of hosts
//   reached directly. "*" names every host; a name also covers the names
//   under it ("example.com" and ".example.com" cover "www.example.com"), in
//   any letter case; an IP address covers itself, and with "/bits" its
//   network ("10.0.0.0/8"). A port after a name is ignored.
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
// desktop's settings decide.
// Throws TransportError (other) naming the variable of a proxy address that
// cannot be used; its value is never shown, as it may hold a password.
std::optional<QList<QNetworkProxy>> proxiesFromEnvironment(const QUrl& url,
                                                           const QProcessEnvironment& environment);

// What HttpClient asks by default: the variables above when any is set,
// otherwise the desktop's proxy settings as Qt reads them (through libproxy:
// GNOME's or KDE's settings, or a proxy auto-configuration), with no_proxy
// applied to them as well.
QList<QNetworkProxy> systemProxies(const QNetworkProxyQuery& query);

} // namespace murlane
