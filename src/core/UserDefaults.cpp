/*
 * Keeps typed settings in memory as raw JSON entries and writes the whole set to disk when one
 * changes. The constructor loads the file once; after that the typed getters go through valueOf()
 * and type(), which check an entry's stated type against its value, and the setters go through
 * store(), which updates memory, saves and then emits valueChanged. A failed load leaves the
 * entries empty and raises a flag that save() reads, so the old file is moved aside before a new
 * one takes its place. Entries that fail the check are hidden from the getters but written back
 * with the rest.
 */
#include "core/UserDefaults.h"

#include "core/AppPaths.h"
#include "core/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

namespace murlane {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "murlane.core.settings")

const QString typeKey = QStringLiteral("type");
const QString valueKey = QStringLiteral("value");

// Whether a raw JSON value is a valid value of the given type.
bool holds(UserDefaults::Type type, const QJsonValue& value) {
    switch (type) {
    case UserDefaults::Type::boolean:
        return value.isBool();
    // toInteger returns its argument when the number is no 64-bit integer, so two different
    // defaults expose that: 2.5 gives 1 and 0, while 7 gives 7 both times.
    case UserDefaults::Type::integer:
        // A fraction or a number outside the 64-bit range is not an integer.
        return value.isDouble() && value.toInteger(1) == value.toInteger(0);
    // Whole numbers pass too, as JSON has a single number type; only the stored type name keeps a
    // double 3 apart from an integer 3.
    case UserDefaults::Type::real:
        return value.isDouble();
    case UserDefaults::Type::string:
        return value.isString();
    case UserDefaults::Type::stringList: {
        if (!value.isArray())
            return false;
        const QJsonArray array = value.toArray();
        // True for an empty array as well, so a stored empty list stays a valid value.
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue& item) { return item.isString(); });
    }
    case UserDefaults::Type::bytes:
        // Decodes strictly just to validate. This is what lets bytesValue() decode later without
        // checking for errors.
        return value.isString() && QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                                  QByteArray::AbortOnBase64DecodingErrors)
                                           .decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    }
    return false;
}

} // namespace

UserDefaults::UserDefaults(const QString& filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(filePath) {
    load();
}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
    // Built on the first call, so the file is not read until something asks for the settings.
    static UserDefaults instance(standardFilePath());
    return instance;
}

QString UserDefaults::standardFilePath() {
    return AppPaths::configFolder() + QStringLiteral("/settings.json");
}

// These names are written into the settings file. Changing one would make existing entries of that
// type read as absent.
QString UserDefaults::typeName(Type type) {
    switch (type) {
    case Type::boolean:
        return QStringLiteral("bool");
    case Type::integer:
        return QStringLiteral("integer");
    case Type::real:
        return QStringLiteral("double");
    case Type::string:
        return QStringLiteral("string");
    case Type::stringList:
        return QStringLiteral("stringList");
    case Type::bytes:
        return QStringLiteral("bytes");
    }
    return {};
}

std::optional<UserDefaults::Type> UserDefaults::typeFromName(const QString& name) {
    // Searches through typeName() so both directions share one spelling. A new type must be added
    // to this list too, or its entries would never be recognised.
    for (Type type :
         {Type::boolean, Type::integer, Type::real, Type::string, Type::stringList, Type::bytes}) {
        if (typeName(type) == name)
            return type;
    }
    return std::nullopt;
}

void UserDefaults::load() {
    const RegularFile::Contents contents = RegularFile::read(m_filePath);
    // A missing file is no failure: the entries stay empty and the flag stays down, so save() has
    // nothing to move aside.
    if (contents.status == RegularFile::Status::missing)
        return;
    if (contents.status != RegularFile::Status::read) {
        // Unreadable is treated like corrupt: start empty, keep the file until a
        // change has to be written.
        m_loadFailed = true;
        m_loadError = contents.status == RegularFile::Status::notRegular
                          ? tr("The settings file %1 is %2, not a regular file; it was not read.")
                                .arg(m_filePath, contents.error)
                          : tr("The settings file %1 could not be read: %2").arg(m_filePath, contents.error);
        qCWarning(lcSettings).noquote() << m_loadError;
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(contents.bytes, &error);
    // Valid JSON whose top level is not an object, such as [1, 2], is refused as well.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_loadFailed = true;
        m_loadError = tr("The settings file %1 is not a settings file; it was not read.").arg(m_filePath);
        return;
    }
    m_entries = document.object();
}

bool UserDefaults::contains(const QString& key) const {
    return type(key).has_value();
}

// The check behind all reads: the entry must be an object, its type name known, and its value
// valid for that type. An entry of type "integer" with the value 2.5 therefore has no type and
// reads as absent.
std::optional<UserDefaults::Type> UserDefaults::type(const QString& key) const {
    const QJsonValue entry = m_entries.value(key);
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject object = entry.toObject();
    const auto entryType = typeFromName(object.value(typeKey).toString());
    if (!entryType || !holds(*entryType, object.value(valueKey)))
        return std::nullopt;
    return entryType;
}

QStringList UserDefaults::keys() const {
    QStringList result;
    // Walks the raw entries but lists just those that pass the check, so the result can be shorter
    // than what the file holds.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (contains(it.key()))
            result.append(it.key());
    }
    return result;
}

std::optional<QJsonValue> UserDefaults::valueOf(const QString& key, Type wanted) const {
    // An empty optional never equals a type, so absent, invalid and differently typed keys all
    // leave here.
    if (type(key) != wanted)
        return std::nullopt;
    return m_entries.value(key).toObject().value(valueKey);
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const {
    if (const auto value = valueOf(key, Type::boolean))
        return value->toBool();
    return std::nullopt;
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const {
    if (const auto value = valueOf(key, Type::integer))
        return value->toInteger();
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const {
    if (const auto value = valueOf(key, Type::real))
        return value->toDouble();
    return std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
    if (const auto value = valueOf(key, Type::string))
        return value->toString();
    return std::nullopt;
}

std::optional<QStringList> UserDefaults::stringListValue(const QString& key) const {
    if (const auto value = valueOf(key, Type::stringList)) {
        QStringList list;
        const QJsonArray array = value->toArray();
        for (const QJsonValue& item : array)
            list.append(item.toString());
        return list;
    }
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::bytesValue(const QString& key) const {
    if (const auto value = valueOf(key, Type::bytes))
        return QByteArray::fromBase64(value->toString().toLatin1());
    return std::nullopt;
}

QMetaObject::Connection UserDefaults::onChange(const QString& key, QObject* context,
                                               std::function<void()> fn) const {
    return connect(this, &UserDefaults::valueChanged, context,
                   [key, fn = std::move(fn)](const QString& changed) {
                       // The signal fires for any changed key, so the connection filters for its
                       // own.
                       if (changed == key)
                           fn();
                   });
}

bool UserDefaults::setBool(const QString& key, bool value) {
    return store(key, Type::boolean, value);
}

bool UserDefaults::setInteger(const QString& key, qint64 value) {
    return store(key, Type::integer, QJsonValue(value));
}

bool UserDefaults::setDouble(const QString& key, double value) {
    if (!std::isfinite(value))
        return false;
    return store(key, Type::real, value);
}

bool UserDefaults::setString(const QString& key, const QString& value) {
    return store(key, Type::string, value);
}

bool UserDefaults::setStringList(const QString& key, const QStringList& value) {
    return store(key, Type::stringList, QJsonArray::fromStringList(value));
}

bool UserDefaults::setBytes(const QString& key, const QByteArray& value) {
    return store(key, Type::bytes, QString::fromLatin1(value.toBase64()));
}

bool UserDefaults::store(const QString& key, Type type, const QJsonValue& value) {
    const QJsonObject entry{{typeKey, typeName(type)}, {valueKey, value}};
    // Type and value are compared together, so replacing the integer 3 with the double 3.0 still
    // counts as a change and is written.
    if (m_entries.value(key) == entry)
        return true;
    m_entries.insert(key, entry);
    const bool saved = save();
    // Emitted even if the save failed, since the value in memory has changed, and after it, so a
    // listener already sees the new value and lastError().
    Q_EMIT valueChanged(key);
    return saved;
}

bool UserDefaults::remove(const QString& key) {
    // Looks at the raw entries rather than contains(), so an entry that reads as absent can still
    // be deleted.
    if (!m_entries.contains(key))
        return true;
    m_entries.remove(key);
    const bool saved = save();
    Q_EMIT valueChanged(key);
    return saved;
}

bool UserDefaults::save() {
    const QFileInfo info(m_filePath);
    if (!AppPaths::ensurePrivateFolder(info.absolutePath())) {
        m_lastError = tr("Could not create the folder %1.").arg(info.absolutePath());
        return false;
    }
    // The second flag limits this to one successful move. After it, the path belongs to the file
    // written here, and moving again would delete the user's old bytes kept aside.
    if (m_loadFailed && !m_corruptFileMovedAside) {
        // Keep the unreadable file for the user instead of replacing it unseen.
        const QString aside = m_filePath + QStringLiteral(".corrupt");
        // QFile::rename does not overwrite, so an older copy has to go first or the move would
        // fail.
        QFile::remove(aside);
        // If the file has vanished since it was loaded, there is nothing to keep and the save goes
        // on.
        if (QFile::exists(m_filePath) && !QFile::rename(m_filePath, aside)) {
            m_lastError = tr("Could not move the unreadable settings file %1 aside.").arg(m_filePath);
            return false;
        }
        m_corruptFileMovedAside = true;
    }
    // A link in place of the settings file would carry the write to wherever
    // it points: the file is replaced instead (mode 0600 from the start, so the
    // settings are never readable by others), and the link's target keeps its
    // bytes.
    const QFileInfo existing(m_filePath);
    // Read before the write: afterwards the path is no longer a link, and the warning below could
    // not name the target.
    const QString linkTarget = existing.isSymLink() ? existing.symLinkTarget() : QString();
    if (const std::optional<QString> failure =
            RegularFile::replace(m_filePath, QJsonDocument(m_entries).toJson(QJsonDocument::Indented))) {
        m_lastError = tr("Could not write the settings file %1: %2").arg(m_filePath, *failure);
        return false;
    }
    if (!linkTarget.isEmpty())
        qCWarning(lcSettings).noquote()
            << QStringLiteral("The settings file %1 was a link to %2; the link was replaced by the "
                              "settings file itself and %2 was left as it was.")
                   .arg(m_filePath, linkTarget);
    m_lastError.clear();
    return true;
}

} // namespace murlane
