#pragma once

#include "cloud/r2/R2ListingReader.h"

#include <QList>
#include <QPair>
#include <QString>

namespace murlane {

// Reads one page of a ListMultipartUploads reply: each Upload's Key and
// UploadId, whether more pages follow and where the next one starts. Keys are
// asked for url-encoded, so a key with any character survives the XML; a
// reply that does not say it encoded them (a service that ignores the
// request) is read as it stands. A new parser for every page.
class R2OpenUploadsParser : public R2ListingReader {
public:
    // (key, upload id) of each upload, in the order listed.
    QList<QPair<QString, QString>> uploads;
    bool isTruncated = false;
    QString nextKeyMarker;
    QString nextUploadIDMarker;

    R2OpenUploadsParser()
        : R2ListingReader(QLatin1StringView("Upload")) {}

    static QString unreadableMessage();
    // Logs why a listing is refused (never its body) and throws MurlaneError
    // invalidResponse unreadableMessage().
    [[noreturn]] static void refuse(const char* reason);

    // Does not look at the HTTP status: check the reply before parsing. A
    // document whose root is not ListMultipartUploadsResult throws
    // MurlaneError invalidResponse unreadableMessage(); one that breaks off
    // after its root, the XML parser's error.
    void parse(const QByteArray& document);

protected:
    void entryStarted() override;
    void entryField(QStringView name, const QString& text) override;
    void entryEnded() override;
    void topField(QStringView name, const QString& text) override;

private:
    QPair<QString, QString> m_current;
    bool m_urlEncoded = false;
};

} // namespace murlane
