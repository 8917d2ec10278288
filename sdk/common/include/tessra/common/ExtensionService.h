#pragma once

#include "tessra/common/ItemRecords.h"

#include <tessra/foundation/Error.h>

#include <QString>

#include <functional>
#include <vector>

namespace tessra::common {

// What the File Provider extension answers its host: the running uploads
// and its log. Each reply is called once.
class ExtensionService {
public:
    virtual ~ExtensionService() = default;
    // The transfers whose action is `action` (the type is not looked at).
    virtual void currentTransfers(const QString& type, const QString& action,
        std::function<void(foundation::Result<std::vector<Transfer>>)> reply)
        = 0;
    // The path of the exported log file.
    virtual void exportLog(std::function<void(foundation::Result<QString>)> reply) = 0;
};

// The service on the session bus: one object per listener endpoint, at a
// path of its own on the extension's connection.
namespace ExtensionServiceBus {
inline const QString interfaceName = QStringLiteral("com.harrowfield.tessra.macos.FileProvider.ExtensionService");
inline const QString objectPathPrefix = QStringLiteral("/com/harrowfield/tessra/macos/FileProvider/ExtensionService/");
// In: type, action ("ss"); out: the transfers as (id, parent id, name, action) ("a(ssss)").
inline const QString currentTransfersMethod = QStringLiteral("CurrentTransfers");
// Out: the exported log's path ("s").
inline const QString exportLogMethod = QStringLiteral("ExportLog");
} // namespace ExtensionServiceBus

// The exported log's file name in the app group's container.
inline const QString exportLogFilename = QStringLiteral("TessraFileProvider.log");

} // namespace tessra::common
