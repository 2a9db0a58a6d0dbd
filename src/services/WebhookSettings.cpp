#include "services/WebhookSettings.h"

#include "core/UserDefaults.h"
#include "services/WebhookDeliveryService.h"

namespace murlane {

WebhookSettings::WebhookSettings(UserDefaults& defaults, QObject* parent, const QString& bodyFolder)
    : QObject(parent)
    , m_defaults(defaults) {
    // Those bodies hold transcripts and recordings; nothing else would ever remove them.
    WebhookDeliveryService::removeLeftoverBodyFiles(
        bodyFolder.isEmpty() ? WebhookDeliveryService::bodyFolder() : bodyFolder);
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(urlKey))
            Q_EMIT changed();
    });
}

bool WebhookSettings::isConfigured() const {
    return isConfiguredAddress(urlString());
}

QString WebhookSettings::urlString() const {
    return m_defaults.stringValue(QString::fromLatin1(urlKey)).value_or(QString());
}

QUrl WebhookSettings::webhookURL() const {
    return addressURL(urlString());
}

QUrl WebhookSettings::addressURL(const QString& text) {
    return QUrl(text.trimmed(), QUrl::StrictMode);
}

bool WebhookSettings::isConfiguredAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    const QUrl url = addressURL(trimmed);
    // QUrl lower-cases the scheme it parses, so the letter case is read from the text.
    return url.isValid() && url.scheme() == QLatin1String("https") &&
           trimmed.startsWith(QLatin1String("https:")) && !url.host().isEmpty();
}

void WebhookSettings::notifyChanged() {
    Q_EMIT changed();
}

} // namespace murlane
