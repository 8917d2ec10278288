#pragma once

#include "tessra/common/SharedLinkParameters.h"
#include "tessra/common/WebConnection.h"

#include <tessra/foundation/Task.h>
#include <tessra/logging/Logger.h>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

namespace tessra::common {

// The service calls of an upload into a draft shared link: starting the
// multipart upload, the part addresses, the completion and the abort, and
// taking a posted file out of the draft again. The draft is named by its
// identifier as decimal text. Failures throw foundation::TaskError.
class SharedLinkUploadService {
public:
    explicit SharedLinkUploadService(WebConnection connection);

    const WebConnection& connection() const { return m_connection; }

    // The upload key.
    foundation::Task<QString> createUpload(QString sharedLinkID, std::int64_t size) const;
    // An absolute http(s) address (the invalid-URL ZazizoruError otherwise).
    foundation::Task<QUrl> partURL(QString sharedLinkID, QString s3Key, std::uint64_t partNumber) const;
    // The ETags in part order, without quotes.
    foundation::Task<PostedItem> complete(QString sharedLinkID, QString s3Key, QStringList eTags, QString name) const;
    // One attempt; a failure is only logged.
    foundation::Task<void> abort(QString sharedLinkID, QString s3Key) const;
    foundation::Task<void> removePostedItem(std::int64_t sharedLinkID, QString postedItemID) const;

private:
    WebConnection m_connection;
    logging::Logger m_logger;
};

} // namespace tessra::common
