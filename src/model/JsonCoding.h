#pragma once

#include "core/UserReadableError.h"

#include "model/RawValueEnum.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <optional>

namespace murlane {

// A JSON document that does not fit the record being read: a required key is
// missing or null, a value has the wrong type, a UUID or date is malformed or
// an enumeration holds an unknown name. `key()` is the path of the offending
// value inside the document ("preferences.sendToWebhook",
// "insights.actionItems[2].owner"); empty for the document itself. The user
// reads which value was wrong and why.
class JsonDecodeError : public UserReadableError {
public:
    JsonDecodeError(QString key, QString reason);

    const QString& key() const { return m_key; }
    const QString& reason() const { return m_reason; }

    // The same error, seen from the object that holds `outerKey`.
    JsonDecodeError nestedIn(const QString& outerKey) const;

private:
    QString m_key;
    QString m_reason;
};

// The strict readers and writers that every model record uses. The rules:
// a required key that is missing or null fails; an optional one that is
// missing or null is absent; a value of another JSON type fails; keys a
// record does not know are ignored; absent optionals are never written.
namespace json {

// Dates: ISO 8601 internet date-time. Written in UTC with whole seconds and
// "Z" ("2026-03-01T09:30:00Z"); a fraction of a second is dropped.
QString dateText(const QDateTime& date);

// Whether a date text may carry a fraction of a second. The meeting files,
// manifests and cloud replies use whole seconds only: a fraction there means
// the text was written by something else, and such a document does not read.
enum class FractionalSeconds { rejected, required };

// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+HH:MM"/"-HH:MM" offset
// (converted to UTC). A text without a zone is refused rather than guessed
// as local time. Returns nullopt when the text is not of that form, and when
// the date in UTC falls outside the years 1 to 9999 ("9999-12-31T23:00:00-05:00"):
// dateText() could not write such a date back, and a record read with it
// would lose the date on its next save.
std::optional<QDateTime> parseDate(QStringView text,
                                   FractionalSeconds fraction = FractionalSeconds::rejected);

// UUIDs: written as 36 hyphenated hexadecimal characters in upper case;
// read in either case, in exactly that shape (no braces).
QString uuidText(const QUuid& uuid);
std::optional<QUuid> parseUuid(QStringView text);

// The object held by a JSON document's bytes; throws JsonDecodeError when
// the bytes are not JSON or the top level is not an object.
QJsonObject objectFromBytes(const QByteArray& bytes);
// Any JSON document; JsonDecodeError when the bytes are not JSON.
QJsonDocument documentFromBytes(const QByteArray& bytes);
// Pretty-printed (indented) bytes; QJsonObject keeps its keys sorted.
QByteArray prettyBytes(const QJsonObject& object);
QByteArray compactBytes(const QJsonObject& object);

// Strict readers. Each throws JsonDecodeError naming `key`.
QString requireString(const QJsonObject& object, QLatin1StringView key);
std::optional<QString> optionalString(const QJsonObject& object, QLatin1StringView key);
bool requireBool(const QJsonObject& object, QLatin1StringView key);
// A JSON number holding a whole value within the signed 64-bit range.
qint64 requireInt64(const QJsonObject& object, QLatin1StringView key);
std::optional<qint64> optionalInt64(const QJsonObject& object, QLatin1StringView key);
// A length in whole seconds: an integer as requireInt64(); a negative one
// (a clock that went backwards, another tool's file) reads as 0.
qint64 requireDuration(const QJsonObject& object, QLatin1StringView key);
// The length written for a duration: never below 0.
inline qint64 durationNumber(qint64 seconds) {
    return seconds < 0 ? 0 : seconds;
}
QUuid requireUuid(const QJsonObject& object, QLatin1StringView key);
QDateTime requireDate(const QJsonObject& object, QLatin1StringView key);
std::optional<QDateTime> optionalDate(const QJsonObject& object, QLatin1StringView key);
QJsonObject requireObject(const QJsonObject& object, QLatin1StringView key);
std::optional<QJsonObject> optionalObject(const QJsonObject& object, QLatin1StringView key);
std::optional<QJsonArray> optionalArray(const QJsonObject& object, QLatin1StringView key);
// A list of strings; every element must be a string.
std::optional<QStringList> optionalStringList(const QJsonObject& object, QLatin1StringView key);

// Whether `value` counts as absent: a missing key or an explicit null.
inline bool isAbsent(const QJsonValue& value) {
    return value.isUndefined() || value.isNull();
}

template <RawValueEnum E> std::optional<E> optionalEnum(const QJsonObject& object, QLatin1StringView key) {
    const std::optional<QString> text = optionalString(object, key);
    if (!text)
        return std::nullopt;
    if (const std::optional<E> value = fromRawValue<E>(*text))
        return value;
    throw JsonDecodeError(QString(key), QStringLiteral("\"%1\" is not a known value").arg(*text));
}

template <RawValueEnum E> E requireEnum(const QJsonObject& object, QLatin1StringView key) {
    if (isAbsent(object.value(key)))
        throw JsonDecodeError(QString(key), QStringLiteral("missing"));
    return *optionalEnum<E>(object, key);
}

// Runs `read` on a nested value and puts `key` in front of any failure path.
template <typename Read> auto nested(const QString& key, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const JsonDecodeError& error) {
        throw error.nestedIn(key);
    }
}

// The record of type T held under `key`, which must be an object; failures
// inside it name their path from `key` on.
template <typename T> T requireRecord(const QJsonObject& object, QLatin1StringView key) {
    const QJsonObject inner = requireObject(object, key);
    return nested(QString(key), [&] { return T::fromJson(inner); });
}

// Writers for the optional fields: nothing is written for an absent value.
inline void insertOptional(QJsonObject& object, QLatin1StringView key, const std::optional<QString>& value) {
    if (value)
        object.insert(key, *value);
}
inline void insertOptional(QJsonObject& object, QLatin1StringView key,
                           const std::optional<QDateTime>& value) {
    if (value)
        object.insert(key, dateText(*value));
}
template <RawValueEnum E>
void insertOptional(QJsonObject& object, QLatin1StringView key, const std::optional<E>& value) {
    if (value)
        object.insert(key, rawValue(*value));
}

} // namespace json
} // namespace murlane
