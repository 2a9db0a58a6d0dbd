// Runs the Qt Quick TestCase files under qml/. The set-up hands each file's
// engine the QML modules and a `Fixtures` singleton that makes view-models in
// the states a test asks for.
#include "ViewHarness.h"

#include "ui/QmlModules.h"
#include "ui/components/ConnectionCheck.h"

#include <QQmlEngine>
#include <QtQuickTest>

namespace murlane {

class Fixtures : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A connection check in the named state ("idle", "running", "success",
    // "failure"), carrying `message` when it has finished.
    Q_INVOKABLE murlane::ConnectionCheck* connectionCheck(const QString& state, const QString& message = {}) {
        auto* check = new ConnectionCheck;
        if (state == QLatin1String("running")) {
            check->start();
        } else if (state == QLatin1String("success")) {
            check->succeed(message);
        } else if (state == QLatin1String("failure")) {
            check->fail(message);
        }
        QQmlEngine::setObjectOwnership(check, QQmlEngine::JavaScriptOwnership);
        return check;
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() { ViewHarness::prepareApplication(); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        addQmlImportPath(*engine);
        static const bool registered = [] {
            qmlRegisterSingletonType<Fixtures>(
                "Murlane.Fixtures", 1, 0, "Fixtures",
                [](QQmlEngine*, QJSEngine*) -> QObject* { return new Fixtures; });
            return true;
        }();
        Q_UNUSED(registered)
    }
};

} // namespace murlane

QUICK_TEST_MAIN_WITH_SETUP(qml, murlane::Setup)

#include "tst_qml.moc"
