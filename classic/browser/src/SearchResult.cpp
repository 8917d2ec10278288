/*
 * Turns the JSON answer of a search into an unchanging, shared list of items kept with the search
 * term and the reported total, and can render it all as readable text.
 */
#include <tessra/classic_browser/SearchResult.h>

#include <tessra/classic_records/JSONGetters.h>

namespace tessra::classic_browser {

using classic_records::JSONDecodeError;

SearchResult::SearchResult(const foundation::Value& json, QString term)
{
    const foundation::Dictionary* answer = json.asDictionary();
    if (answer == nullptr) {
        throw JSONDecodeError::invalidFormat(json);
    }
    // total_count is taken as reported and is not compared with the number of entries.
    const qint64 total = classic_records::intValue(*answer, QStringLiteral("total_count"));
    const std::vector<foundation::Dictionary> entries
        = classic_records::dictionaryArrayValue(*answer, QStringLiteral("entries"));
    // Nothing is kept until every read has succeeded.
    totalCount_ = total;
    term_ = std::move(term);
    std::vector<classic_records::QRVItem> items;
    items.reserve(entries.size());
    for (const foundation::Dictionary& entry : entries) {
        items.push_back(classic_records::QRVItem::fromDictionary(entry));
    }
    // The list is filled locally and then shared as const, so holders of the pointer can't change
    // it for one another.
    items_ = std::make_shared<const std::vector<classic_records::QRVItem>>(std::move(items));
}

QString SearchResult::description() const
{
    // The term is substituted last, so a %1 inside it stays as typed.
    QString text = QStringLiteral("<SearchResult :{ totalCount=%1, term=%2, ").arg(totalCount_).arg(term_);
    if (items_->empty()) {
        return text + QStringLiteral("items= {empty}}>");
    }
    text += QStringLiteral("\nitems= {\n");
    for (const classic_records::QRVItem& item : *items_) {
        text += QLatin1Char('\t') + item.description();
    }
    return text + QStringLiteral("} }>");
}

} // namespace tessra::classic_browser
