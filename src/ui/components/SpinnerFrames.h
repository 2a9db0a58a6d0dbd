#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QtQmlIntegration>

class QJSEngine;
class QQmlEngine;

namespace murlane {

// The frames of the text spinner and which one is due at a moment. The frame
// comes from the absolute time, not from when a spinner appeared, so every
// spinner on screen shows the same frame and a new one joins the running
// sequence.
class SpinnerFrames : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList frames READ frames CONSTANT)
    // Milliseconds between two frames.
    Q_PROPERTY(int interval READ interval CONSTANT)

public:
    explicit SpinnerFrames(QObject* parent = nullptr);
    static SpinnerFrames* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Ten Braille patterns, one full cycle every 0.8 s.
    static QStringList frames();
    static int interval() { return 80; }
    // Index of the frame due at `at`: whole 0.08 s steps since
    // 2001-01-01 00:00:00 UTC, modulo the number of frames.
    static int frameIndexAt(const QDateTime& at, int frameCount);

    Q_INVOKABLE QString frameAt(const QDateTime& at) const;
};

} // namespace murlane
