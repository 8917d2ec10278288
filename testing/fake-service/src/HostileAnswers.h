#pragma once

#include "HttpEndpoint.h"
#include "tessra/testing/FaultTable.h"

#include <QByteArray>

class QTcpSocket;

namespace tessra::testing {

// The route's listing answer changed as a hostile listing fault says: the
// page of "entries" (the first one in the body) gets the made-up and raw
// entries before its own, and "total_count" after it the fault's total.
// Answers other than a 200 listing stay as they are.
HttpAnswer hostileListing(HttpAnswer answer, const Fault& fault);

// 200 with a listing `bytes` long (its "entries" empty, the rest blanks),
// written as the socket takes it so that the fake never holds it.
void writeHugeBody(QTcpSocket* socket, HttpEndpoint& endpoint, qint64 bytes, bool closeAfter);

} // namespace tessra::testing
