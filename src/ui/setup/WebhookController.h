#pragma once

#include "ui/components/ConnectionCheck.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQmlIntegration>

namespace murlane {

class HttpClient;
class RecordingChoices;
class SecretStore;
class UserDefaults;
class WebhookSettings;

// The recording webhook as both setup windows edit it: whether new calls are
// delivered (the default call preference "sendToWebhook"), the HTTPS address,
// the optional bearer secret and the "connection.test" event.
//
// The address is stored trimmed, so what is shown, stored, tested and
// delivered to is one and the same text. A test answers for the address and
// secret it was started with: an edit while it runs drops its outcome.
class WebhookController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window's controller makes its webhook controller")
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(QString secret READ secret WRITE setSecret NOTIFY secretChanged)
    // The stored address is an https URL with a host.
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY addressChanged)
    // Delivery is off, or on with a usable address: the onboarding may go on.
    Q_PROPERTY(bool isReady READ isReady NOTIFY readyChanged)
    Q_PROPERTY(murlane::ConnectionCheck* check READ check CONSTANT)
    // The keyring's sentence while it cannot store the secret; "" otherwise.
    Q_PROPERTY(QString keyringMessage READ keyringMessage NOTIFY keyringMessageChanged)

public:
    WebhookController(RecordingChoices& choices, WebhookSettings& settings, UserDefaults& defaults,
                      SecretStore& secrets, HttpClient& http, QObject* parent = nullptr);

    bool isEnabled() const;
    void setEnabled(bool enabled);
    QString address() const;
    // Stores the text trimmed of white space and line breaks.
    void setAddress(const QString& text);
    QString secret() const;
    // A blank secret deletes the stored one; one with a line break or another
    // control character is not stored, and the check says so.
    void setSecret(const QString& text);
    bool isConfigured() const;
    bool isReady() const { return !isEnabled() || isConfigured(); }
    ConnectionCheck* check() const { return m_check; }
    QString keyringMessage() const { return m_keyringMessage; }

    // Posts the "connection.test" event to the stored address.
    Q_INVOKABLE void test();

Q_SIGNALS:
    void enabledChanged();
    void addressChanged();
    void secretChanged();
    void readyChanged();
    void keyringMessageChanged();
    // A test's outcome was dropped because the address or secret changed.
    void staleResultDropped();

private:
    QCoro::Task<void> runTest(quint64 generation);
    void edited();
    void noteKeyring();

    RecordingChoices& m_choices;
    WebhookSettings& m_settings;
    UserDefaults& m_defaults;
    SecretStore& m_secrets;
    HttpClient* m_http;
    ConnectionCheck* m_check;
    quint64 m_generation = 0;
    QString m_keyringMessage;
};

} // namespace murlane
