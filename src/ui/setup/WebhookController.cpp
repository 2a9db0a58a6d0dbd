/*
 * Passes the webhook's switch, address and secret straight through to the shared stores and posts
 * a test event on request. The values are read back from those stores; the controller itself keeps
 * the keyring's sentence, the check and a generation counter. Change signals for the three values
 * are relayed from the stores, so an edit made elsewhere reaches the window the same way. Storing
 * a different address or setting a secret raises the counter, and a running test compares it after
 * its wait to learn whether its outcome still counts.
 */
#include "ui/setup/WebhookController.h"

#include "core/HttpHeaders.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "core/UserReadableError.h"
#include "recorder/RecordingChoices.h"
#include "services/WebhookDeliveryService.h"
#include "services/WebhookSettings.h"
#include "ui/setup/SetupLogging.h"

#include <QPointer>
#include <QUrl>

namespace murlane {

WebhookController::WebhookController(RecordingChoices& choices, WebhookSettings& settings,
                                     UserDefaults& defaults, SecretStore& secrets, HttpClient& http,
                                     QObject* parent)
    : QObject(parent)
    , m_choices(choices)
    , m_settings(settings)
    , m_defaults(defaults)
    , m_secrets(secrets)
    , m_http(&http)
    , m_check(new ConnectionCheck(this)) {
    // This fires for a change of any call preference the signal reports, so a listener must read
    // the flag again rather than assume it flipped.
    connect(&m_choices, &RecordingChoices::callPreferencesChanged, this, &WebhookController::enabledChanged);
    connect(&m_settings, &WebhookSettings::changed, this, &WebhookController::addressChanged);
    connect(&m_secrets, &SecretStore::itemChanged, this, [this](const QString& account) {
        if (account == SecretAccount::webhookSecret)
            Q_EMIT secretChanged();
    });
    connect(&m_secrets, &SecretStore::availabilityChanged, this, &WebhookController::noteKeyring);
    // Readiness depends on both the switch and the address, so either change announces it. Turning
    // delivery off makes the controller ready even with an empty address.
    connect(this, &WebhookController::enabledChanged, this, &WebhookController::readyChanged);
    connect(this, &WebhookController::addressChanged, this, &WebhookController::readyChanged);
}

bool WebhookController::isEnabled() const {
    return m_choices.callPreferences().sendToWebhook;
}

void WebhookController::setEnabled(bool enabled) {
    CallPreferences preferences = m_choices.callPreferences();
    if (preferences.sendToWebhook == enabled)
        return;
    // Only this flag changes; the other three defaults are written back as they are.
    preferences.sendToWebhook = enabled;
    m_choices.setCallPreferences(preferences);
}

QString WebhookController::address() const {
    return m_settings.urlString();
}

void WebhookController::setAddress(const QString& text) {
    // A pasted address often carries a line break; the delivery would trim
    // it anyway, so the stored text is the one that is delivered to.
    const QString trimmed = text.trimmed();
    // Compared before the write, because address() reads the stored text and would afterwards
    // equal the new one. Pasting the stored address again with a trailing line break trims to the
    // same text, so a running test and its shown result stay.
    const bool changed = trimmed != address();
    m_defaults.setString(QString::fromLatin1(WebhookSettings::urlKey), trimmed);
    m_settings.notifyChanged();
    if (changed)
        edited();
}

QString WebhookController::secret() const {
    return m_secrets.read(SecretAccount::webhookSecret);
}

void WebhookController::setSecret(const QString& text) {
    // The secret goes into the deliveries' Authorization header.
    if (holdsControlCharacter(text)) {
        // The order matters: edited() resets the check, so it must come before fail() or it would
        // wipe the sentence. It also voids a running test, whose success would otherwise replace
        // the refusal. The previously stored secret stays as it was.
        edited();
        m_check->fail(tr("The secret holds a line break or another control character and was not saved. "
                         "Paste the secret alone."));
        return;
    }
    m_secrets.write(text, SecretAccount::webhookSecret);
    noteKeyring();
    m_settings.notifyChanged();
    edited();
}

bool WebhookController::isConfigured() const {
    return m_settings.isConfigured();
}

void WebhookController::edited() {
    ++m_generation;
    m_check->reset();
}

void WebhookController::noteKeyring() {
    const QString message = m_secrets.isAvailable() ? QString() : m_secrets.availabilityMessage();
    if (message == m_keyringMessage)
        return;
    m_keyringMessage = message;
    Q_EMIT keyringMessageChanged();
}

// A second call while a test runs is ignored. An edit resets the check, so a new test may start
// before the old one has answered: with a first test at 1, an edit at 2 and a second test at 3,
// the first finds 1 != 3 and is dropped.
void WebhookController::test() {
    if (m_check->state() == ConnectionCheck::State::Running)
        return;
    const quint64 generation = ++m_generation;
    m_check->start();
    runTest(generation);
}

// The coroutine starts at once and runs on after test() drops the returned task. Until the first
// wait nothing can have changed, so the address check reports without asking for the generation.
QCoro::Task<void> WebhookController::runTest(quint64 generation) {
    const QPointer<WebhookController> self(this);
    const QString stored = address().trimmed();
    const QUrl url(stored, QUrl::StrictMode);
    if (stored.isEmpty() || !url.isValid()) {
        qCInfo(lcSetup) << "The webhook test did not run: the address is not valid";
        m_check->fail(tr("Enter a valid HTTPS webhook URL."));
        co_return;
    }
    // The exception is kept rather than handled in the catch block, so that success and failure
    // both pass the two checks below before touching the row.
    std::exception_ptr failure;
    try {
        const WebhookDeliveryService delivery(stored, secret(), m_http);
        co_await delivery.sendTestEvent();
    } catch (...) {
        failure = std::current_exception();
    }
    // The window may have closed during the wait. This must come before the generation check,
    // which already reads a member.
    if (!self)
        co_return;
    if (generation != m_generation) {
        Q_EMIT staleResultDropped();
        co_return;
    }
    if (failure) {
        const QString message = userReadableText(failure);
        qCInfo(lcSetup).noquote() << "The webhook test failed:" << message;
        m_check->fail(message);
    } else
        m_check->succeed(tr("Webhook accepted the test event"));
}

} // namespace murlane
