#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace tessra::network {

struct HttpHeader {
    QByteArray name;
    QByteArray value;
    bool operator==(const HttpHeader&) const = default;
};

// Headers in the order sent or received; names keep their case.
using HttpHeaders = QList<HttpHeader>;

// The first value of `name`, compared without regard to case.
std::optional<QByteArray> headerValue(const HttpHeaders& headers, QByteArrayView name);

} // namespace tessra::network
