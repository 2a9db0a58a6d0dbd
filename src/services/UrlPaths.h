#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace murlane {

// `base` with each component added as one more path segment. Components are
// percent-encoded so that a value from a server (a job id) stays one segment.
inline QUrl appendingPathComponents(const QUrl& base, const QStringList& components) {
    QUrl url = base;
    QString path = url.path(QUrl::FullyEncoded);
    for (const QString& component : components) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += QString::fromLatin1(QUrl::toPercentEncoding(component));
    }
    url.setPath(path, QUrl::StrictMode);
    return url;
}

// `base` with a relative path of fixed segments such as "v2/transcript".
inline QUrl appendingPath(const QUrl& base, const QString& relativePath) {
    return appendingPathComponents(base, relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts));
}

} // namespace murlane
