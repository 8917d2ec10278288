#pragma once

#include <tessra/classic_records/QRVItem.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <memory>
#include <vector>

namespace tessra::classic_browser {

// One answer of the item search: the term as sent, the number of hits the
// service reports (maybe more than the items) and the items in order.
class SearchResult {
public:
    SearchResult() = default;
    // Throws classic_records::JSONDecodeError: invalidFormat for an answer
    // that is no object; missingValue for "total_count", then "entries".
    SearchResult(const foundation::Value& json, QString term);
    SearchResult(qint64 totalCount, QString term, std::vector<classic_records::QRVItem> items)
        : totalCount_(totalCount)
        , term_(std::move(term))
        , items_(std::make_shared<const std::vector<classic_records::QRVItem>>(std::move(items)))
    {
    }

    qint64 totalCount() const { return totalCount_; }
    const QString& term() const { return term_; }
    const std::vector<classic_records::QRVItem>& items() const { return *items_; }
    // The same list, shared: copies of a result share their items.
    const std::shared_ptr<const std::vector<classic_records::QRVItem>>& sharedItems() const { return items_; }
    QString description() const;

private:
    qint64 totalCount_ = 0;
    QString term_;
    std::shared_ptr<const std::vector<classic_records::QRVItem>> items_
        = std::make_shared<const std::vector<classic_records::QRVItem>>();
};

} // namespace tessra::classic_browser
