#pragma once

#include <tessra/classic_records/QRVEvent.h>

#include <QString>

#include <optional>

namespace tessra::classic_event_texts {

// Whether the event's row may be picked to open the item it names. Every
// refusal but a trash event's logs the event at debug level.
bool allowsActions(const classic_records::QRVEvent& event);

// The item a picked row opens: the destination of a move or rename, else the
// event's item; none when that item or its identifier is missing.
std::optional<QString> targetItemID(const classic_records::QRVEvent& event);

} // namespace tessra::classic_event_texts
