#pragma once

#include "model/StorageMode.h"
#include "ui/components/ConnectionCheck.h"
#include "ui/setup/SetupWindow.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QtQmlIntegration>

namespace murlane {

class CloudStorageManager;
class SecretStore;
class UserDefaults;

// Where meetings are stored, as both setup windows edit it: the choice
// between Murlane Cloud (Google sign-in through the cloud storage manager)
// and the user's own R2 bucket (four values, stored on every edit exactly as
// typed, and a connection test). Every edit counts at once for the whole
// program; the controller keeps only the test's state.
//
// A test answers for the values it was started with: an edit made while it
// runs makes its result stale, and a stale result is dropped, so the row and
// the onboarding's "R2ConnectionVerified" never vouch for values that were
// not tested.
//
// A typed or pasted value that holds a line break or another control
// character is not stored: it would go into the requests' headers. The test
// row says which value was refused until that field is typed again, and no
// test runs meanwhile.
class StorageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window's controller makes its storage controller")

    // The program's storage, as the cloud storage manager holds it.
    Q_PROPERTY(murlane::StorageMode mode READ mode NOTIFY modeChanged)
    // A Murlane Cloud session token is stored (whatever the mode).
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY configurationChanged)
    Q_PROPERTY(QString managedEmail READ managedEmail NOTIFY managedEmailChanged)
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY isSigningInChanged)
    // The cloud storage manager's account and calendar line; "" when none.
    // While a sign-in waits on a page no browser opened, why and what to do.
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    // That page, for the user to copy into a browser; "" otherwise.
    Q_PROPERTY(QString signInAddress READ signInAddress NOTIFY statusMessageChanged)
    // The chosen mode has what it needs: all four R2 values, or a session.
    Q_PROPERTY(bool isStorageConfigured READ isStorageConfigured NOTIFY configurationChanged)
    Q_PROPERTY(QString r2AccountID READ r2AccountID WRITE setR2AccountID NOTIFY r2ValuesChanged)
    Q_PROPERTY(QString r2Bucket READ r2Bucket WRITE setR2Bucket NOTIFY r2ValuesChanged)
    Q_PROPERTY(QString r2AccessKeyID READ r2AccessKeyID WRITE setR2AccessKeyID NOTIFY r2ValuesChanged)
    Q_PROPERTY(
        QString r2SecretAccessKey READ r2SecretAccessKey WRITE setR2SecretAccessKey NOTIFY r2ValuesChanged)
    Q_PROPERTY(murlane::ConnectionCheck* r2Check READ r2Check CONSTANT)
    // The onboarding's memory of a passed test of the stored values.
    Q_PROPERTY(bool r2Verified READ isR2Verified NOTIFY r2VerifiedChanged)
    // The values are complete and no test runs.
    Q_PROPERTY(bool canTestR2 READ canTestR2 NOTIFY canTestR2Changed)
    // The onboarding may leave its storage step: configured, and in R2 mode
    // a passed test.
    Q_PROPERTY(bool isReady READ isReady NOTIFY readyChanged)
    // The keyring's sentence while it cannot store the R2 keys; "" otherwise.
    Q_PROPERTY(QString keyringMessage READ keyringMessage NOTIFY keyringMessageChanged)

public:
    static constexpr const char* r2VerifiedKey = "R2ConnectionVerified";
    static constexpr const char* r2AccountIDKey = "R2AccountID";
    static constexpr const char* r2BucketKey = "R2Bucket";

    StorageController(SetupWindow window, CloudStorageManager& cloud, UserDefaults& defaults,
                      SecretStore& secrets, QObject* parent = nullptr);

    SetupWindow window() const { return m_window; }
    StorageMode mode() const;
    bool isSignedIn() const;
    QString managedEmail() const;
    bool isSigningIn() const;
    QString statusMessage() const;
    QString signInAddress() const;
    bool isStorageConfigured() const;
    QString r2AccountID() const;
    QString r2Bucket() const;
    QString r2AccessKeyID() const;
    QString r2SecretAccessKey() const;
    ConnectionCheck* r2Check() const { return m_r2Check; }
    bool isR2Verified() const;
    bool canTestR2() const;
    bool isReady() const;
    QString keyringMessage() const { return m_keyringMessage; }

    // Each stores the text as typed (a blank key deletes it) and makes the
    // last test's outcome void; a text with a control character is refused.
    void setR2AccountID(const QString& text);
    void setR2Bucket(const QString& text);
    void setR2AccessKeyID(const QString& text);
    void setR2SecretAccessKey(const QString& text);

    // Switches the program's storage; choosing the current mode does nothing.
    Q_INVOKABLE void selectMode(murlane::StorageMode mode);
    // Google sign-in through Murlane Cloud; the outcome arrives through the
    // cloud storage manager's published values.
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void signOut();
    // Tests the stored R2 values: a multipart upload, read-back and delete.
    // The settings window tests incomplete values too (the test then fails
    // and says so); the onboarding only complete ones.
    Q_INVOKABLE void testR2();
    // When the onboarding is shown: a remembered passed test of values still
    // complete shows as passed.
    Q_INVOKABLE void restoreVerifiedState();

Q_SIGNALS:
    void modeChanged();
    void managedEmailChanged();
    void isSigningInChanged();
    void statusMessageChanged();
    void configurationChanged();
    void r2ValuesChanged();
    void r2VerifiedChanged();
    void canTestR2Changed();
    void readyChanged();
    void keyringMessageChanged();
    // A test's outcome was dropped because the values changed while it ran.
    void staleR2ResultDropped();

private:
    enum class R2Field { accountID, bucket, accessKeyID, secretAccessKey };

    // Whether the typed text may be stored; a refusal is noted and shown.
    bool accept(R2Field field, const QString& text);
    QString refusal() const;
    QCoro::Task<void> runR2Test(quint64 generation);
    void valuesEdited();
    void noteKeyring();
    void setR2Verified(bool verified);
    QString setting(const char* key) const;

    SetupWindow m_window;
    CloudStorageManager& m_cloud;
    UserDefaults& m_defaults;
    SecretStore& m_secrets;
    ConnectionCheck* m_r2Check;
    // Raised by every edit and every test; a test's outcome counts only while
    // it is still the current one.
    quint64 m_generation = 0;
    QString m_keyringMessage;
    // The fields whose last edit was refused, with the sentence for each.
    QMap<R2Field, QString> m_refused;
};

} // namespace murlane
