/*
 * Reads and writes JSON fields strictly, reporting every misfit as a JsonDecodeError that carries
 * the path of the bad value. Bytes become a document, then an object, from which the typed readers
 * take one key each. The required readers reach requireValue(), directly or through another
 * reader, while the optional ones turn a missing or null value into nullopt. Dates and UUIDs are
 * read as strings first and then matched against one exact shape, so the parsers return nullopt
 * and their callers add the key to the error.
 */
#include "model/JsonCoding.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace murlane {

namespace {

// Key "sendToWebhook" with reason "missing" gives: The data is not in the expected format
// ("sendToWebhook": missing). An empty key, meaning the whole document, leaves only the reason.
QString describe(const QString& key, const QString& reason) {
    const QString detail = key.isEmpty() ? reason : QStringLiteral("\"%1\": %2").arg(key, reason);
    return QStringLiteral("The data is not in the expected format (%1).").arg(detail);
}

} // namespace

// The base class is initialised first, so describe() reads both strings before they are moved into
// the members.
JsonDecodeError::JsonDecodeError(QString key, QString reason)
    : UserReadableError(describe(key, reason))
    , m_key(std::move(key))
    , m_reason(std::move(reason)) {}

// Paths grow from the inside out, one call per enclosing object. "owner" inside "actionItems[2]"
// becomes "actionItems[2].owner"; a path starting with "[" is joined without a dot; an empty one
// becomes the outer key itself. The message is built anew from the longer path.
JsonDecodeError JsonDecodeError::nestedIn(const QString& outerKey) const {
    if (m_key.isEmpty())
        return {outerKey, m_reason};
    const QString separator = m_key.startsWith(u'[') ? QString() : QStringLiteral(".");
    return {outerKey + separator + m_key, m_reason};
}

namespace json {

namespace {

// Digits at [from, from + count) as a number, or -1 when any is not a digit.
int digitsAt(QStringView text, qsizetype from, qsizetype count) {
    // Lets parseDate() ask for fixed positions without checking the length of the text first.
    if (from + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        // Only ASCII digits count, and a sign is refused, so -1 can never be a parsed value.
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

bool charAt(QStringView text, qsizetype at, char16_t expected) {
    return at < text.size() && text[at].unicode() == expected;
}

QString typeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    // Undefined is what QJsonObject::value() returns for a key that is not there.
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("missing");
}

// Being noreturn, it lets the readers go straight on to the conversion after their type check.
[[noreturn]] void throwWrongType(QLatin1StringView key, const QJsonValue& value, const char* expected) {
    throw JsonDecodeError(
        QString(key),
        QStringLiteral("expected %1, found %2").arg(QLatin1StringView(expected), typeName(value)));
}

// The value of a required key; missing and null both fail.
QJsonValue requireValue(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value))
        throw JsonDecodeError(QString(key), QStringLiteral("missing"));
    return value;
}

} // namespace

QString dateText(const QDateTime& date) {
    // Converted first, because Qt::ISODate ends the text with "Z" only for a UTC time. The time is
    // then rebuilt without milliseconds, so 09:30:00.900 is written as 09:30:00, cut and not
    // rounded.
    QDateTime utc = date.toUTC();
    const QTime time = utc.time();
    utc.setTime(QTime(time.hour(), time.minute(), time.second()));
    return utc.toString(Qt::ISODate);
}

std::optional<QDateTime> parseDate(QStringView text, FractionalSeconds fraction) {
    // The fields sit at fixed places: in "2026-03-01T09:30:00Z" the year starts at 0, the hour at
    // 11 and the second at 17, which leaves index 19 for the fraction or the zone.
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || !charAt(text, 4, u'-') ||
        !charAt(text, 7, u'-') || !charAt(text, 10, u'T') || !charAt(text, 13, u':') ||
        !charAt(text, 16, u':'))
        return std::nullopt;

    qsizetype at = 19;
    int milliseconds = 0;
    if (charAt(text, at, u'.')) {
        if (fraction == FractionalSeconds::rejected)
            return std::nullopt;
        ++at;
        const qsizetype first = at;
        int scale = 100;
        // Each digit weighs a tenth of the one before: ".25" gives 200 + 50 = 250 ms. After the
        // third digit scale is 0, so ".123456" gives 123 and the remaining digits are only stepped
        // over.
        while (at < text.size() && text[at].isDigit() && text[at].unicode() < 128) {
            milliseconds += scale * int(text[at].unicode() - u'0');
            scale /= 10;
            ++at;
        }
        // A point needs at least one digit after it.
        if (at == first)
            return std::nullopt;
    } else if (fraction == FractionalSeconds::required) {
        return std::nullopt;
    }

    int offsetSeconds = 0;
    if (charAt(text, at, u'Z')) {
        ++at;
    } else if (charAt(text, at, u'+') || charAt(text, at, u'-')) {
        const int sign = charAt(text, at, u'-') ? -1 : 1;
        const int offsetHours = digitsAt(text, at + 1, 2);
        const int offsetMinutes = digitsAt(text, at + 4, 2);
        if (offsetHours < 0 || offsetHours > 23 || !charAt(text, at + 3, u':') || offsetMinutes < 0 ||
            offsetMinutes > 59)
            return std::nullopt;
        // The offset is how far local time is ahead of UTC and is subtracted below:
        // "11:30:00+02:00" gives 7200 seconds and becomes 09:30:00 UTC.
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Refuses anything left after the zone, such as a trailing space.
    if (at != text.size())
        return std::nullopt;

    const QDate date(year, month, day);
    const QTime time(hour, minute, second, milliseconds);
    // The digits may still name no real moment: 30 February, hour 24 and second 60 are refused
    // here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    // An offset can carry a date of year 1 or 9999 past what the writer spells.
    const int utcYear = utc.date().year();
    // "0001-01-01T00:30:00+01:00" falls before year 1 once converted. Qt has no year 0, so the
    // year is then negative.
    if (utcYear < 1 || utcYear > 9999)
        return std::nullopt;
    return utc;
}

QString uuidText(const QUuid& uuid) {
    // QUuid spells its digits in lower case, hence the conversion.
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(QStringView text) {
    if (text.size() != 36)
        return std::nullopt;
    // The shape is checked by hand, because QUuid::fromString() also takes forms such as one with
    // braces.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (hyphenPlace ? c != u'-' : !hex)
            return std::nullopt;
    }
    const QUuid uuid = QUuid::fromString(text);
    // fromString() returns the null UUID on failure, so a null result counts only when the text
    // spells exactly that UUID.
    if (uuid.isNull() && text != QLatin1StringView("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return uuid;
}

QJsonDocument documentFromBytes(const QByteArray& bytes) {
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The key stays empty, as the fault lies in the document and not in one value; nestedIn() can
    // still put an outer key there.
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodeError(QString(), QStringLiteral("not JSON: %1").arg(error.errorString()));
    return document;
}

QJsonObject objectFromBytes(const QByteArray& bytes) {
    const QJsonDocument document = documentFromBytes(bytes);
    if (!document.isObject())
        throw JsonDecodeError(QString(), QStringLiteral("the document is not a JSON object"));
    return document.object();
}

QByteArray prettyBytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QByteArray compactBytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString requireString(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = requireValue(object, key);
    if (!value.isString())
        throwWrongType(key, value, "a string");
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isString())
        throwWrongType(key, value, "a string");
    return value.toString();
}

bool requireBool(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = requireValue(object, key);
    if (!value.isBool())
        throwWrongType(key, value, "a boolean");
    return value.toBool();
}

qint64 requireInt64(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = requireValue(object, key);
    if (!value.isDouble())
        throwWrongType(key, value, "an integer");
    // toInteger() falls back to its argument for fractions and values out of
    // range; two different fallbacks tell that apart from a real value.
    const qint64 first = value.toInteger(0);
    const qint64 second = value.toInteger(1);
    // 42 gives 42 twice and passes, as do a real 0 and a real 1; 1.5 gives 0 and then 1 and is
    // refused.
    if (first != second)
        throw JsonDecodeError(QString(key), QStringLiteral("not a whole number in the 64-bit range"));
    return first;
}

std::optional<qint64> optionalInt64(const QJsonObject& object, QLatin1StringView key) {
    if (isAbsent(object.value(key)))
        return std::nullopt;
    return requireInt64(object, key);
}

qint64 requireDuration(const QJsonObject& object, QLatin1StringView key) {
    // Only the sign is forgiven: -5 reads as 0, while 1.5 or a string still throws.
    return durationNumber(requireInt64(object, key));
}

QUuid requireUuid(const QJsonObject& object, QLatin1StringView key) {
    const QString text = requireString(object, key);
    if (const std::optional<QUuid> uuid = parseUuid(text))
        return *uuid;
    throw JsonDecodeError(QString(key), QStringLiteral("\"%1\" is not a UUID").arg(text));
}

QDateTime requireDate(const QJsonObject& object, QLatin1StringView key) {
    const QString text = requireString(object, key);
    // Uses the default FractionalSeconds::rejected, so "2026-03-01T09:30:00.5Z" throws here.
    if (const std::optional<QDateTime> date = parseDate(text))
        return *date;
    throw JsonDecodeError(QString(key), QStringLiteral("\"%1\" is not an ISO 8601 date-time").arg(text));
}

std::optional<QDateTime> optionalDate(const QJsonObject& object, QLatin1StringView key) {
    const std::optional<QString> text = optionalString(object, key);
    if (!text)
        return std::nullopt;
    if (const std::optional<QDateTime> date = parseDate(*text))
        return date;
    // A text that is present but malformed throws; only a missing or null value is absent.
    throw JsonDecodeError(QString(key), QStringLiteral("\"%1\" is not an ISO 8601 date-time").arg(*text));
}

QJsonObject requireObject(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = requireValue(object, key);
    if (!value.isObject())
        throwWrongType(key, value, "an object");
    return value.toObject();
}

std::optional<QJsonObject> optionalObject(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isObject())
        throwWrongType(key, value, "an object");
    return value.toObject();
}

std::optional<QJsonArray> optionalArray(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isArray())
        throwWrongType(key, value, "an array");
    return value.toArray();
}

// An empty array gives an empty list, distinct from nullopt for an absent key.
std::optional<QStringList> optionalStringList(const QJsonObject& object, QLatin1StringView key) {
    const std::optional<QJsonArray> array = optionalArray(object, key);
    if (!array)
        return std::nullopt;
    QStringList list;
    list.reserve(array->size());
    for (qsizetype i = 0; i < array->size(); ++i) {
        const QJsonValue element = array->at(i);
        // One bad element, null included, fails the whole list, and the error names its zero-based
        // place: the third element under "tags" is reported as "tags[2]".
        if (!element.isString())
            throw JsonDecodeError(QStringLiteral("%1[%2]").arg(QString(key)).arg(i),
                                  QStringLiteral("expected a string, found %1").arg(typeName(element)));
        list.append(element.toString());
    }
    return list;
}

} // namespace json
} // namespace murlane
