#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace murlane {

class UserDefaults;

// Whether a usable recording webhook is stored. Holds nothing itself: every read
// goes to the "RecordingWebhookURL" setting afresh.
class WebhookSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY changed)
    Q_PROPERTY(QString urlString READ urlString NOTIFY changed)
public:
    static constexpr const char* urlKey = "RecordingWebhookURL";

    // Made once at launch: it also clears the multipart bodies that an earlier run left
    // in `bodyFolder` when it ended during a delivery.
    explicit WebhookSettings(UserDefaults& defaults, QObject* parent = nullptr,
                             const QString& bodyFolder = {});

    // The stored text, trimmed, is an https URL with a host (the scheme written
    // exactly "https").
    bool isConfigured() const;
    // The stored text untrimmed, or "" when nothing is stored.
    QString urlString() const;
    // The address deliveries go to: the stored text trimmed, as isConfigured reads it.
    QUrl webhookURL() const;

    static bool isConfiguredAddress(const QString& text);
    static QUrl addressURL(const QString& text);

public Q_SLOTS:
    // The windows call this after editing the address or the secret.
    void notifyChanged();

Q_SIGNALS:
    void changed();

private:
    UserDefaults& m_defaults;
};

} // namespace murlane
