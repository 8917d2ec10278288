/*
 * Stands in for an extension by refusing its requests with a NotAuthenticated error. Calls that
 * take a completion handler are answered through one helper before they return, so a caller may
 * get the answer before it holds the progress object. Enumerators are refused through the return
 * value, and searches only once their results are asked for.
 */
#include "tessra/file_provider/UnavailableExtension.h"

#include <tessra/fileprovider/Errors.h>

namespace tessra::file_provider {

namespace fp = fileprovider;

namespace {

foundation::Error notAuthenticated()
{
    return fp::errors::fileProviderError(fp::errors::FileProviderCode::NotAuthenticated);
}

// A search enumerator is returned as a bare pointer with no place for an error, so the refusal has
// to wait for the observer. The class has no state, which leaves invalidate() nothing to release.
class RefusingSearch final : public fp::SearchEnumerator {
public:
    void invalidate() override { }
    void enumerateSearchResults(std::shared_ptr<fp::SearchObserver> observer, const fp::Page&) override
    {
        observer->finishEnumeratingWithError(notAuthenticated());
    }
};

// Works for any answer type because the error converts to a failed result of T. The new progress
// object only satisfies the signature, as the request is already over.
template <class T> fp::ProgressPtr refuse(fp::Handler<T>& completion)
{
    completion(notAuthenticated());
    return foundation::Progress::create();
}

} // namespace

// The parameters besides the handler are unnamed here and in the similar methods below, because
// the refusal does not depend on them.
fp::ProgressPtr UnavailableExtension::item(const fp::ItemIdentifier&, const fp::Request&, fp::Handler<fp::ItemPtr> completion)
{
    return refuse(completion);
}

fp::ProgressPtr UnavailableExtension::fetchContents(const fp::ItemIdentifier&, const std::optional<fp::ItemVersion>&,
    const fp::Request&, fp::Handler<fp::FetchedContents> completion)
{
    return refuse(completion);
}

fp::ProgressPtr UnavailableExtension::createItem(fp::ItemPtr, fp::ItemFields, std::optional<QString>,
    fp::CreateItemOptions, const fp::Request&, fp::Handler<fp::ItemAnswer> completion)
{
    return refuse(completion);
}

fp::ProgressPtr UnavailableExtension::modifyItem(fp::ItemPtr, const fp::ItemVersion&, fp::ItemFields,
    std::optional<QString>, fp::ModifyItemOptions, const fp::Request&, fp::Handler<fp::ItemAnswer> completion)
{
    return refuse(completion);
}

fp::ProgressPtr UnavailableExtension::deleteItem(const fp::ItemIdentifier&, const fp::ItemVersion&,
    fp::DeleteItemOptions, const fp::Request&, fp::Handler<void> completion)
{
    return refuse(completion);
}

foundation::Result<std::shared_ptr<fp::Enumerator>> UnavailableExtension::enumerator(const fp::ItemIdentifier&, const fp::Request&)
{
    return notAuthenticated();
}

fp::ProgressPtr UnavailableExtension::fetchThumbnails(std::vector<fp::ItemIdentifier> identifiers, fp::ThumbnailSize,
    PerThumbnail perThumbnail, fp::Handler<void> completion)
{
    // Each item is refused before the whole request is, which is the order a real fetch follows.
    // An empty list goes straight to the completion.
    for (const fp::ItemIdentifier& identifier : identifiers) {
        perThumbnail(identifier, std::nullopt, notAuthenticated());
    }
    return refuse(completion);
}

fp::ProgressPtr UnavailableExtension::performAction(const QString&, std::vector<fp::ItemIdentifier>, fp::Handler<void> completion)
{
    return refuse(completion);
}

fp::ProgressPtr UnavailableExtension::supportedServiceSources(
    const fp::ItemIdentifier&, fp::Handler<std::vector<std::shared_ptr<fp::ServiceSource>>> completion)
{
    return refuse(completion);
}

std::shared_ptr<fp::SearchEnumerator> UnavailableExtension::searchEnumerator(const fp::SearchRequest&)
{
    return std::make_shared<RefusingSearch>();
}

} // namespace tessra::file_provider
