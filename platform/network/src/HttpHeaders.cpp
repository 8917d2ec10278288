/*
 * Looks up a header by name, ignoring case; the first match wins, and nullopt means there is none.
 */
#include "tessra/network/HttpHeaders.h"

namespace tessra::network {

std::optional<QByteArray> headerValue(const HttpHeaders& headers, QByteArrayView name)
{
    for (const HttpHeader& header : headers) {
        if (QByteArrayView(header.name).compare(name, Qt::CaseInsensitive) == 0) {
            return header.value;
        }
    }
    return std::nullopt;
}

} // namespace tessra::network
