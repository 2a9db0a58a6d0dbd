#pragma once

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

class QJSEngine;
class QQmlEngine;

namespace murlane {

// Copying plain text for the views' copy buttons. A copy counts only when
// the clipboard really holds the text afterwards, so a button never shows
// "Copied" for a copy that did not happen.
class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Clipboard(QObject* parent = nullptr);
    static Clipboard* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Replaces the clipboard's contents with `text`; true when it took.
    Q_INVOKABLE static bool copy(const QString& text);
};

} // namespace murlane
