#pragma once

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

class QProcess;

namespace murlane {

// Whether the desktop asks programs to keep motion down: GNOME's
// "enable-animations" (org.gnome.desktop.interface), which Universal
// Access' "Reduce Animation" and the "Animations" switch both write.
// It is read by the gsettings tool in a process of its own, so neither the
// GUI thread waits on it nor does the program need GLib's settings at build
// time. Whatever stops the read (no gsettings, no GNOME schema, an answer
// it does not know) leaves animations on, as every desktop without the
// setting expects.
//
// MURLANE_REDUCE_MOTION=1 (or 0) in the environment decides instead of the
// desktop, for a desktop without the setting or a test.
class MotionPreference : public QObject {
    Q_OBJECT
public:
    struct Source {
        QString program = QStringLiteral("gsettings");
        // The environment the override is read from and gsettings runs in.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    };

    explicit MotionPreference(QObject* parent = nullptr);
    explicit MotionPreference(Source source, QObject* parent = nullptr);
    ~MotionPreference() override;

    // True while motion should be kept down. False until the first read has
    // ended, unless the environment decides.
    bool isReduced() const { return m_reduced; }
    // Asks the desktop again (its setting may have changed while the user
    // was elsewhere); a read still running is left to finish instead.
    void refresh();

    // The override's words: 1/true/yes/on and 0/false/no/off; none for
    // anything else, which leaves the decision to the desktop.
    static std::optional<bool> parseOverride(const QString& value);
    // gsettings' answer for a boolean key; none when it is not one.
    static std::optional<bool> parseBoolean(const QByteArray& output);

Q_SIGNALS:
    void reducedChanged();
    // A read of the desktop's setting has ended, whatever it said.
    void readFinished();

private:
    void finishRead(std::optional<bool> animationsEnabled);

    Source m_source;
    std::optional<bool> m_override;
    QPointer<QProcess> m_read;
    bool m_reduced = false;
};

} // namespace murlane
