/*
 * Stands in for the real extension behind the same five interfaces while holding no state of its
 * own: no connection, domain or queue. The system can therefore call it like a working extension
 * and gets a refusal through whichever channel the method has. Some methods answer through a
 * completion handler, the enumerator through its return value. The order of calls does not matter,
 * since no call leaves anything behind for the next.
 */
#pragma once

#include <tessra/fileprovider/Extension.h>

namespace tessra::file_provider {

// What a domain gets when the extension could not start: every entry point
// answers "not authenticated" (-1000), which sends the user to sign in again,
// and nothing reaches the service.
class UnavailableExtension final : public fileprovider::ReplicatedExtension,
                                   public fileprovider::Searching,
                                   public fileprovider::Thumbnailing,
                                   public fileprovider::CustomActions,
                                   public fileprovider::Servicing {
public:
    // Empty because the class has no fields, so there is nothing to stop or release.
    void invalidate() override { }
    // The kind of error matters here: "no such item" would make the system drop the item, while
    // "not authenticated" leaves it in place until the user has signed in.
    fileprovider::ProgressPtr item(const fileprovider::ItemIdentifier& identifier, const fileprovider::Request& request,
        fileprovider::Handler<fileprovider::ItemPtr> completion) override;
    fileprovider::ProgressPtr fetchContents(const fileprovider::ItemIdentifier& identifier,
        const std::optional<fileprovider::ItemVersion>& version, const fileprovider::Request& request,
        fileprovider::Handler<fileprovider::FetchedContents> completion) override;
    fileprovider::ProgressPtr createItem(fileprovider::ItemPtr itemTemplate, fileprovider::ItemFields fields,
        std::optional<QString> contents, fileprovider::CreateItemOptions options, const fileprovider::Request& request,
        fileprovider::Handler<fileprovider::ItemAnswer> completion) override;
    fileprovider::ProgressPtr modifyItem(fileprovider::ItemPtr item, const fileprovider::ItemVersion& baseVersion,
        fileprovider::ItemFields changedFields, std::optional<QString> contents, fileprovider::ModifyItemOptions options,
        const fileprovider::Request& request, fileprovider::Handler<fileprovider::ItemAnswer> completion) override;
    fileprovider::ProgressPtr deleteItem(const fileprovider::ItemIdentifier& identifier,
        const fileprovider::ItemVersion& baseVersion, fileprovider::DeleteItemOptions options,
        const fileprovider::Request& request, fileprovider::Handler<void> completion) override;
    // There is no completion handler here, so the refusal travels in the returned Result.
    foundation::Result<std::shared_ptr<fileprovider::Enumerator>> enumerator(
        const fileprovider::ItemIdentifier& container, const fileprovider::Request& request) override;
    // Unlike enumerator(), the return type has no room for an error.
    std::shared_ptr<fileprovider::SearchEnumerator> searchEnumerator(const fileprovider::SearchRequest& request) override;
    // Two callbacks come in: one for single thumbnails and one that ends the whole request.
    fileprovider::ProgressPtr fetchThumbnails(std::vector<fileprovider::ItemIdentifier> identifiers,
        fileprovider::ThumbnailSize size, PerThumbnail perThumbnail, fileprovider::Handler<void> completion) override;
    fileprovider::ProgressPtr performAction(const QString& actionIdentifier,
        std::vector<fileprovider::ItemIdentifier> identifiers, fileprovider::Handler<void> completion) override;
    fileprovider::ProgressPtr supportedServiceSources(const fileprovider::ItemIdentifier& identifier,
        fileprovider::Handler<std::vector<std::shared_ptr<fileprovider::ServiceSource>>> completion) override;
};

} // namespace tessra::file_provider
