#pragma once

#include <tessra/classic_records/QRVItem.h>
#include <tessra/foundation/UserDefaults.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tessra::classic_browser {

enum class SearchResultSortType { name = 0, size = 1, lastUpdate = 2, comment = 3 };

// None outside 0 to 3.
std::optional<SearchResultSortType> searchResultSortTypeFromRawValue(qint64 rawValue);
// "Name", "Size", "Last Update", "Comment".
QString localizedName(SearchResultSortType type);

// How search results are ordered; kept in the user defaults under
// "QRVSearchResultsSortConditionKey" as {"sortType": integer, "ascending": boolean}.
struct SearchResultSortCondition {
    bool ascending = false;
    SearchResultSortType sortType = SearchResultSortType::name;

    static inline const QString defaultsKey = QStringLiteral("QRVSearchResultsSortConditionKey");

    // Name, descending for anything missing or malformed.
    static SearchResultSortCondition load(const foundation::UserDefaults& defaults = foundation::UserDefaults::standard());
    void save(foundation::UserDefaults& defaults = foundation::UserDefaults::standard()) const;

    // The items in this order; equal ones keep their order. Names compare
    // without regard to case, sizes and dates by value (absent first),
    // comments by count with more comments first when ascending.
    std::vector<classic_records::QRVItem> arranged(std::vector<classic_records::QRVItem> items) const;
    // The same as positions into `items`.
    std::vector<std::uint32_t> arrangedOrder(const std::vector<classic_records::QRVItem>& items) const;

    bool operator==(const SearchResultSortCondition&) const = default;
};

} // namespace tessra::classic_browser
