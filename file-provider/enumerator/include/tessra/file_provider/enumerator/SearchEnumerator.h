#pragma once

#include <tessra/common/ItemRecords.h>
#include <tessra/common/WebConnection.h>
#include <tessra/fileprovider/Extension.h>
#include <tessra/logging/Logger.h>

#include <memory>

namespace tessra::file_provider {

// One hit of a search, as the system shows it: every hit is plain data.
class TessraSearchResult final : public fileprovider::SearchResult {
public:
    explicit TessraSearchResult(const common::ZVWItem& item);

    fileprovider::ItemIdentifier itemIdentifier() const override { return m_identifier; }
    QString filename() const override { return m_filename; }
    std::optional<fileprovider::UTType> contentType() const override;
    std::optional<std::int64_t> documentSize() const override { return m_size; }
    std::optional<QDateTime> creationDate() const override { return m_date; }
    std::optional<QDateTime> contentModificationDate() const override { return m_date; }
    std::optional<QDateTime> lastUsedDate() const override { return m_date; }

private:
    fileprovider::ItemIdentifier m_identifier;
    QString m_filename;
    std::optional<std::int64_t> m_size;
    std::optional<QDateTime> m_date;
};

// Asks the service once, for the first page of hits, whatever page the
// system starts at; an invalidated search still reports its end.
class SearchEnumerator final : public fileprovider::SearchEnumerator, public std::enable_shared_from_this<SearchEnumerator> {
public:
    SearchEnumerator(common::WebConnection connection, QString query);

    void invalidate() override;
    void enumerateSearchResults(std::shared_ptr<fileprovider::SearchObserver> observer, const fileprovider::Page& page) override;

private:
    logging::Logger m_logger;
    common::WebConnection m_connection;
    QString m_query;
};

} // namespace tessra::file_provider
