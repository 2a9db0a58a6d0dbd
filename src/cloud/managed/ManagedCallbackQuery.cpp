#include "cloud/managed/ManagedCallbackQuery.h"

#include <QStringList>

namespace murlane {

std::optional<QString> firstQueryValue(const QUrl& url, const QString& name) {
    if (!url.hasQuery())
        return std::nullopt;
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        const QString key = QUrl::fromPercentEncoding((equals < 0 ? item : item.left(equals)).toUtf8());
        if (key != name)
            continue;
        if (equals < 0)
            return std::nullopt;
        QString value = item.mid(equals + 1);
        // A plus stands for itself in a URL query, as the browser and the service send it.
        return QUrl::fromPercentEncoding(value.toUtf8());
    }
    return std::nullopt;
}

} // namespace murlane
