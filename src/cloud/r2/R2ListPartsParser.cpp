/*
 * Turns one page of a part listing into a list of parts plus its paging fields, and refuses the
 * page unless it belongs to the expected upload. The entry hooks fill one part at a time, while
 * topField keeps what the page says about itself. Neither throws on a bad number: they store a
 * value or flag that parse checks once the whole document has been read.
 */
#include "cloud/r2/R2ListPartsParser.h"

#include "cloud/CloudLogging.h"
#include "cloud/r2/MultipartLimits.h"
#include "model/MurlaneError.h"

#include <limits>

namespace murlane {

namespace {

std::optional<qint64> number(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

QString R2ListPartsParser::unreadableMessage() {
    return QStringLiteral("R2 returned an unreadable list of uploaded parts.");
}

void R2ListPartsParser::refuse(const char* reason) {
    qCWarning(lcCloud) << "A list of uploaded parts was refused:" << reason;
    throw MurlaneError::invalidResponse(unreadableMessage());
}

void R2ListPartsParser::parse(const QByteArray& document, const QString& uploadID, const QString& key) {
    runXMLParser(document, *this, QLatin1StringView("ListPartsResult"), unreadableMessage());
    // An empty listing of some other upload must not read as this one holding nothing.
    if (!m_uploadID || *m_uploadID != uploadID)
        refuse("it lists another upload or names none");
    // Decoding waits until now because EncodingType may follow Key in the document. A page without
    // a key passes on its upload ID alone.
    if (m_key && (m_urlEncoded ? decodeListedKey(*m_key) : *m_key) != key)
        refuse("it lists another object's upload");
    if (m_markerUnreadable)
        refuse("its next marker is not a part number");
    for (const Part& part : std::as_const(parts)) {
        if (!MultipartLimits::isPartNumber(part.number))
            refuse("a part number is outside 1...10,000");
        if (part.size < 0 || part.size > MultipartLimits::largestPartSize)
            refuse("a part size is outside 0...5 GiB");
        if (part.etag.isEmpty())
            refuse("a part has no ETag");
    }
}

void R2ListPartsParser::entryStarted() {
    // Starts from the defaults, so a part that lacks a field fails the checks in parse instead of
    // inheriting the previous part's value.
    m_current = Part{};
}

void R2ListPartsParser::entryField(QStringView name, const QString& text) {
    if (name == QLatin1String("PartNumber")) {
        const std::optional<qint64> value = number(text);
        // The range is tested before narrowing to int; otherwise 4294967297 would wrap to 1 and
        // pass. A bad number becomes 0, which parse refuses.
        m_current.number = value && MultipartLimits::isPartNumber(*value) ? int(*value) : 0;
    } else if (name == QLatin1String("ETag")) {
        m_current.etag = text.trimmed();
    } else if (name == QLatin1String("Size")) {
        // An unreadable size becomes -1 and is refused later, while a true 0 is accepted.
        m_current.size = number(text).value_or(-1);
    }
}

void R2ListPartsParser::entryEnded() {
    parts.append(m_current);
}

void R2ListPartsParser::topField(QStringView name, const QString& text) {
    if (name == QLatin1String("IsTruncated")) {
        isTruncated = text.trimmed() == QLatin1String("true");
    } else if (name == QLatin1String("NextPartNumberMarker") && !text.trimmed().isEmpty()) {
        const std::optional<qint64> value = number(text);
        m_markerUnreadable = !value || *value < 0 || *value > std::numeric_limits<int>::max();
        if (!m_markerUnreadable)
            nextMarker = int(*value);
    } else if (name == QLatin1String("MaxParts")) {
        const std::optional<qint64> value = number(text);
        // An unusable page size is ignored, leaving maxParts unset, and does not cause a refusal.
        if (value && *value > 0 && *value <= std::numeric_limits<int>::max())
            maxParts = int(*value);
    } else if (name == QLatin1String("UploadId")) {
        m_uploadID = text.trimmed();
    } else if (name == QLatin1String("Key")) {
        // A key is taken as it stands: blanks at either end are part of it.
        m_key = text;
    } else if (name == QLatin1String("EncodingType")) {
        m_urlEncoded = text.trimmed() == QLatin1String("url");
    }
}

} // namespace murlane
