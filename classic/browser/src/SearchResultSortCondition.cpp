/*
 * Orders search result items by name, size, last update or number of comments, in either
 * direction, and keeps that choice in the user defaults. Sorting works on positions: arrangedOrder
 * yields the item index for each row and leaves the items untouched, while arranged uses that
 * order to hand back a rearranged list. load accepts only a complete and well-typed entry, which
 * is the shape save writes.
 */
#include "tessra/classic_browser/SearchResultSortCondition.h"

#include <tessra/classic_texts/LocalizedStrings.h>

#include <algorithm>
#include <numeric>

namespace tessra::classic_browser {

using classic_records::QRVItem;
using foundation::Dictionary;
using foundation::Value;
namespace L = classic_texts::LocalizedStrings;

std::optional<SearchResultSortType> searchResultSortTypeFromRawValue(qint64 rawValue)
{
    if (rawValue < 0 || rawValue > 3) {
        return std::nullopt;
    }
    return static_cast<SearchResultSortType>(rawValue);
}

QString localizedName(SearchResultSortType type)
{
    switch (type) {
    case SearchResultSortType::name:
        return L::searchMenuSortName();
    case SearchResultSortType::size:
        return L::searchMenuSortSize();
    case SearchResultSortType::lastUpdate:
        return L::searchMenuSortLastUpdate();
    case SearchResultSortType::comment:
        return L::searchMenuSortComment();
    }
    return {};
}

SearchResultSortCondition SearchResultSortCondition::load(const foundation::UserDefaults& defaults)
{
    const std::optional<Dictionary> stored = defaults.dictionary(defaultsKey);
    if (!stored) {
        return {};
    }
    const Value* type = stored->find(QStringLiteral("sortType"));
    const Value* ascending = stored->find(QStringLiteral("ascending"));
    const foundation::Number* typeNumber = type != nullptr ? type->asNumber() : nullptr;
    const foundation::Number* ascendingNumber = ascending != nullptr ? ascending->asNumber() : nullptr;
    // Booleans are numbers here too, so a stored true must not pass as a sort type, nor a 1 as a
    // direction. One bad field discards both, and the default condition is returned.
    if (typeNumber == nullptr || typeNumber->isBoolean() || !typeNumber->isInteger() || ascendingNumber == nullptr
        || !ascendingNumber->isBoolean()) {
        return {};
    }
    const auto sortType = searchResultSortTypeFromRawValue(typeNumber->toInt64());
    if (!sortType) {
        return {};
    }
    return { ascendingNumber->toInt64() != 0, *sortType };
}

void SearchResultSortCondition::save(foundation::UserDefaults& defaults) const
{
    defaults.setObject(defaultsKey,
        Value(Dictionary { { QStringLiteral("sortType"), Value::integer(static_cast<qint64>(sortType)) },
            { QStringLiteral("ascending"), Value::boolean(ascending) } }));
    (void)defaults.synchronize();
}

namespace {

// Absent values sort first, as nil does.
template <class T> int compareOptional(const std::optional<T>& left, const std::optional<T>& right)
{
    // An absent left against 5 gives -1, and two absent values give 0 and so count as equal. A
    // descending sort reads the sign the other way and puts absent values last.
    if (!left || !right) {
        return left ? 1 : (right ? -1 : 0);
    }
    return *left < *right ? -1 : (*right < *left ? 1 : 0);
}

} // namespace

std::vector<QRVItem> SearchResultSortCondition::arranged(std::vector<QRVItem> items) const
{
    std::vector<QRVItem> sorted;
    sorted.reserve(items.size());
    // The order is computed once, before the first move, and holds each index once, so no item is
    // read after it was moved from.
    for (std::uint32_t index : arrangedOrder(items)) {
        sorted.push_back(std::move(items[index]));
    }
    return sorted;
}

// Starts from the indices 0, 1, 2 and so on and sorts them by key. Sizes 30, 10, 20 give 1, 2, 0
// ascending and 0, 2, 1 descending.
std::vector<std::uint32_t> SearchResultSortCondition::arrangedOrder(const std::vector<QRVItem>& items) const
{
    // Keys are made once per item, so that the sort itself compares cheaply.
    std::vector<std::uint32_t> order(items.size());
    std::iota(order.begin(), order.end(), 0U);
    const auto sortBy = [&](auto key) {
        using Key = decltype(key(items.front()));
        std::vector<Key> keys;
        keys.reserve(items.size());
        for (const QRVItem& item : items) {
            keys.push_back(key(item));
        }
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t left, std::uint32_t right) {
            const int compared = compareOptional(keys[left], keys[right]);
            // Descending flips the comparison instead of reversing the result, so items with equal
            // keys keep their incoming order both ways.
            return ascending ? compared < 0 : compared > 0;
        });
    };
    if (!items.empty()) {
        switch (sortType) {
        case SearchResultSortType::name:
            sortBy([](const QRVItem& item) -> std::optional<QString> {
                // Folded names compare by code unit, so item10 comes before item2.
                return item.name ? std::optional(item.name->toCaseFolded()) : std::nullopt;
            });
            break;
        case SearchResultSortType::size:
            sortBy([](const QRVItem& item) -> std::optional<double> {
                return item.size ? std::optional(item.size->toDouble()) : std::nullopt;
            });
            break;
        case SearchResultSortType::lastUpdate:
            sortBy([](const QRVItem& item) -> std::optional<qint64> {
                // An invalid date counts as absent.
                return item.modifiedAt && item.modifiedAt->isValid() ? std::optional(item.modifiedAt->toMSecsSinceEpoch())
                                                                     : std::nullopt;
            });
            break;
        case SearchResultSortType::comment:
            // More comments compare as smaller; no comments is none.
            sortBy([](const QRVItem& item) -> std::optional<qint64> {
                // Five comments give -5 and two give -2, so ascending puts the busier item first.
                // An empty or absent list gives 0.
                return -static_cast<qint64>(item.comments ? item.comments->size() : 0);
            });
            break;
        }
    }
    return order;
}

} // namespace tessra::classic_browser
