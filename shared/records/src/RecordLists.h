#pragma once

#include <tessra/values/QRVValueTransformer.h>

#include <optional>
#include <type_traits>
#include <vector>

namespace tessra::classic_records::detail {

// The records built from the dictionaries of `array`, in order. An element
// that is not a dictionary is skipped with the transformer's warning; a
// builder that refuses an entry (std::nullopt) skips it too.
template <class Record, class Build> std::vector<Record> recordsFromArray(const foundation::Array& array, Build build)
{
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(array.size()));
    for (const foundation::Value& element : array) {
        std::optional<foundation::Dictionary> dictionary = values::QRVValueTransformer::dictionaryFromObject(&element);
        if (!dictionary) {
            continue;
        }
        if constexpr (std::is_same_v<std::invoke_result_t<Build, foundation::Dictionary>, std::optional<Record>>) {
            if (std::optional<Record> record = build(*dictionary)) {
                records.push_back(std::move(*record));
            }
        } else {
            records.push_back(build(*dictionary));
        }
    }
    return records;
}

template <class Record> std::vector<Record> recordsFromArray(const foundation::Array& array)
{
    return recordsFromArray<Record>(array, [](const foundation::Dictionary& d) { return Record::fromDictionary(d); });
}

// The list for fields that stay absent unless an array of records was found.
template <class Record>
std::optional<std::vector<Record>> nonEmptyRecords(const std::optional<foundation::Array>& array)
{
    if (!array || array->isEmpty()) {
        return std::nullopt;
    }
    std::vector<Record> records = recordsFromArray<Record>(*array);
    if (records.empty()) {
        return std::nullopt;
    }
    return records;
}

template <class Record> std::optional<std::vector<Record>> nonEmptyRecords(const foundation::Value* object)
{
    return nonEmptyRecords<Record>(values::QRVValueTransformer::arrayFromObject(object));
}

} // namespace tessra::classic_records::detail
