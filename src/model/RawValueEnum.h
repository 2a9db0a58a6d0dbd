#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <concepts>
#include <optional>
#include <utility>

namespace murlane {

// Each enumeration that is persisted by name specialises this with its one
// table from case to string (`entries`, in case order). A specialisation may
// also say `listsAllCases = true` to offer allCases().
template <typename E> struct RawValueTable;

template <typename E>
concept RawValueEnum = std::is_enum_v<E> && requires {
    { RawValueTable<E>::entries.size() } -> std::convertible_to<std::size_t>;
};

template <RawValueEnum E> QString rawValue(E value) {
    for (const auto& [entryCase, text] : RawValueTable<E>::entries) {
        if (entryCase == value)
            return QString::fromLatin1(text);
    }
    // Unreachable for a valid case; an out-of-range cast gets no name.
    return {};
}

// The case whose raw value is exactly `raw` (case-sensitive), or none.
template <RawValueEnum E> std::optional<E> fromRawValue(QStringView raw) {
    for (const auto& [entryCase, text] : RawValueTable<E>::entries) {
        if (raw == QLatin1StringView(text))
            return entryCase;
    }
    return std::nullopt;
}

template <RawValueEnum E>
requires RawValueTable<E>::listsAllCases QList<E> allCases() {
    QList<E> cases;
    cases.reserve(qsizetype(RawValueTable<E>::entries.size()));
    for (const auto& entry : RawValueTable<E>::entries)
        cases.append(entry.first);
    return cases;
}

// Equal cases hash like their raw values, so a set of cases and a set of
// their names agree. (No default seed: Qt's own one-argument adapter would
// then make every call ambiguous.)
template <RawValueEnum E> size_t qHash(E value, size_t seed) noexcept {
    return qHash(rawValue(value), seed);
}

} // namespace murlane
