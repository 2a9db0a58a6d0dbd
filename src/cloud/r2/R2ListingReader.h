#pragma once

#include "cloud/r2/R2XmlReader.h"

#include <QLatin1StringView>
#include <QStringList>

namespace murlane {

// Reads an S3 listing: its entries (each element named `entry`), field by
// field, and the fields at its top level, each with its text as written.
class R2ListingReader : public R2XmlReader {
public:
    void startElement(QStringView name) override;
    void characters(QStringView text) override;
    void endElement(QStringView name) override;

protected:
    explicit R2ListingReader(QLatin1StringView entry)
        : m_entry(entry) {}

    virtual void entryStarted() = 0;
    virtual void entryField(QStringView name, const QString& text) = 0;
    virtual void entryEnded() = 0;
    virtual void topField(QStringView name, const QString& text) = 0;

private:
    QLatin1StringView m_entry;
    // The open elements, the root first.
    QStringList m_path;
    QString m_text;
};

} // namespace murlane
