#pragma once

#include "cloud/r2/R2ListingReader.h"

#include <QList>
#include <QString>

#include <optional>

namespace murlane {

// Reads one page of a ListParts reply: each Part's number, ETag and size,
// whether more pages follow, the number the next one starts after and the
// page size the reply states. A new parser for every page.
class R2ListPartsParser : public R2ListingReader {
public:
    struct Part {
        int number = 0;
        QString etag;
        qint64 size = -1;
    };

    // In the order listed.
    QList<Part> parts;
    bool isTruncated = false;
    std::optional<int> nextMarker;
    std::optional<int> maxParts;

    R2ListPartsParser()
        : R2ListingReader(QLatin1StringView("Part")) {}

    static QString unreadableMessage();
    // Logs why a listing is refused (never its body) and throws MurlaneError
    // invalidResponse unreadableMessage().
    [[noreturn]] static void refuse(const char* reason);

    // Reads the page as the listing of upload `uploadID` at `key`. Does not
    // look at the HTTP status: check the reply before parsing. Throws
    // MurlaneError invalidResponse unreadableMessage() for a document whose
    // root is not ListPartsResult, that names no upload or another upload or
    // key, that lists a part no upload can hold (a number outside 1...10,000,
    // a size below 0 or above the largest part, an empty ETag) or whose next
    // marker is not a number of 0 or more; the XML parser's error for one
    // that breaks off after its root. Whether the pages together make a sound
    // listing is the caller's to check.
    void parse(const QByteArray& document, const QString& uploadID, const QString& key);

protected:
    void entryStarted() override;
    void entryField(QStringView name, const QString& text) override;
    void entryEnded() override;
    void topField(QStringView name, const QString& text) override;

private:
    Part m_current;
    std::optional<QString> m_uploadID;
    std::optional<QString> m_key;
    bool m_urlEncoded = false;
    bool m_markerUnreadable = false;
};

} // namespace murlane
