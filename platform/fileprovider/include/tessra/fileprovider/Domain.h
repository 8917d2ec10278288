#pragma once

#include <QString>

namespace tessra::fileprovider {

// A place the system shows in the file manager, served by one extension.
// Two domains are the same domain when their identifiers are equal.
class Domain {
public:
    Domain(QString identifier, QString displayName)
        : identifier_(std::move(identifier))
        , displayName_(std::move(displayName))
    {
    }

    const QString& identifier() const { return identifier_; }
    const QString& displayName() const { return displayName_; }
    bool supportsStringSearchRequest() const { return supportsStringSearchRequest_; }
    void setSupportsStringSearchRequest(bool supports) { supportsStringSearchRequest_ = supports; }
    // The connection state when the system handed out this object (a snapshot).
    bool isDisconnected() const { return isDisconnected_; }
    void setDisconnected(bool disconnected) { isDisconnected_ = disconnected; }

private:
    QString identifier_;
    QString displayName_;
    bool supportsStringSearchRequest_ = false;
    bool isDisconnected_ = false;
};

// How a domain is removed: with all its local copies, or keeping the files
// whose changes were not sent yet.
enum class DomainRemovalMode { RemoveAll = 0, PreserveDirtyUserData = 1 };

} // namespace tessra::fileprovider
