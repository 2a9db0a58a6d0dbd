#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace murlane {

// The program's settings: a small typed key-value store kept in one JSON file,
// "settings.json" in the config folder (see AppPaths::configFolder()).
//
// Rules the callers rely on:
// - Every value has one of six types: bool, integer (64-bit), double, string,
//   string list or bytes. The type is stored with the value, so "true" the
//   string and true the bool, or 3 and 3.0, stay apart.
// - An absent key is not an empty value: contains() tells them apart, and an
//   empty string or empty list is stored as such.
// - A typed getter returns std::nullopt when the key is absent or holds a value
//   of another type; there is no conversion between types (an integer is not
//   read as a double, a string "1" is not read as true). type() says what a
//   key holds.
// - Every change is written through at once, atomically (a temporary file that
//   replaces the old one), with mode 0600, so a crash never leaves half a file.
//   Setting a key to the value it already holds writes nothing and emits nothing.
// - valueChanged(key) is emitted after a key was set to a different value or
//   type, or removed.
// - A file that cannot be read as a settings file reads as empty; it is left
//   untouched until the first change, which moves it aside to
//   "settings.json.corrupt" (replacing an older one) before writing the new
//   file, so the user's old bytes are kept rather than silently overwritten.
//   loadFailed() tells whether that happened, loadError() why. Only a regular
//   file is read: a FIFO, socket, device or folder in its place (which would
//   block the start of the program on open()) counts as unreadable.
// - Entries this version does not understand (an unknown type) read as absent
//   but are kept in the file.
//
// The object is not thread-safe; it lives on the GUI thread like the windows
// that read it.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    enum class Type { boolean, integer, real, string, stringList, bytes };

    // A store on its own file; tests and tools name the file themselves.
    explicit UserDefaults(const QString& filePath, QObject* parent = nullptr);
    ~UserDefaults() override;

    // The one store of this process, on standardFilePath(). Settings are the
    // one process-wide state the program keeps; everything else is handed down.
    static UserDefaults& standard();
    // The config folder plus "settings.json".
    static QString standardFilePath();

    QString filePath() const { return m_filePath; }

    bool contains(const QString& key) const;
    std::optional<Type> type(const QString& key) const;
    QStringList keys() const;

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QStringList> stringListValue(const QString& key) const;
    std::optional<QByteArray> bytesValue(const QString& key) const;

    // Each setter returns whether the file now holds the new value. On a failed
    // write the value is still kept in memory for this run and lastError() says
    // why the file could not be written.
    bool setBool(const QString& key, bool value);
    bool setInteger(const QString& key, qint64 value);
    // NaN and infinities cannot be written as JSON; they are refused (false).
    bool setDouble(const QString& key, double value);
    bool setString(const QString& key, const QString& value);
    bool setStringList(const QString& key, const QStringList& value);
    bool setBytes(const QString& key, const QByteArray& value);
    bool remove(const QString& key);

    // Calls fn on context's thread after key changed (see valueChanged); the
    // connection ends with context.
    QMetaObject::Connection onChange(const QString& key, QObject* context, std::function<void()> fn) const;

    // Whether the file existed but could not be read as a settings file.
    bool loadFailed() const { return m_loadFailed; }
    // Why it could not be read, naming the file; empty when it read.
    QString loadError() const { return m_loadError; }
    // Why the last write failed; empty after a successful one.
    QString lastError() const { return m_lastError; }

    static QString typeName(Type type);
    static std::optional<Type> typeFromName(const QString& name);

Q_SIGNALS:
    void valueChanged(const QString& key);

private:
    void load();
    bool store(const QString& key, Type type, const QJsonValue& value);
    bool save();
    std::optional<QJsonValue> valueOf(const QString& key, Type type) const;

    QString m_filePath;
    // Key -> {"type": name, "value": JSON value}; kept raw so that entries of a
    // newer version survive a round trip.
    QJsonObject m_entries;
    bool m_loadFailed = false;
    QString m_loadError;
    bool m_corruptFileMovedAside = false;
    QString m_lastError;
};

} // namespace murlane
