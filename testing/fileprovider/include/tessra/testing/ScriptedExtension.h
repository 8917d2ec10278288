/*
 * Test support for driving the in-process system with an extension whose behaviour each test sets
 * through callbacks. A call made on the system reaches the scripted extension, which runs the
 * matching callback or answers "unsupported" at once. The fixture ties the two together, collects
 * contract violations instead of letting them stop the process, and turns handler-style calls into
 * blocking ones. Set the callbacks before making calls, since they are read without a lock.
 */
#pragma once

#include <tessra/testing/InProcessSystem.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/testing/EventLoop.h>

#include <QTemporaryDir>

#include <cstring>
#include <functional>

namespace tessra::fileprovider::testing {

inline ItemPtr plainItem(const QString& identifier, const QString& parent, const QString& name, const UTType& type)
{
    ItemProperties properties;
    properties.identifier = ItemIdentifier(identifier);
    properties.parent = ItemIdentifier(parent);
    properties.filename = name;
    properties.contentType = type;
    return std::make_shared<PlainItem>(std::move(properties));
}

inline ItemPtr file(const QString& identifier, const QString& parent, const QString& name)
{
    return plainItem(identifier, parent, name, UTType::item());
}

inline ItemPtr folder(const QString& identifier, const QString& parent, const QString& name)
{
    return plainItem(identifier, parent, name, UTType::folder());
}

// The bytes are in the machine's own order: 1 gives 01 followed by seven zero bytes on a
// little-endian machine. Compare them only with values made in the same process.
inline QByteArray int64Bytes(std::int64_t value)
{
    QByteArray bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// An extension whose entry points the test scripts; what is not scripted
// answers "unsupported".
class ScriptedExtension : public ReplicatedExtension, public Servicing {
public:
    // A callback takes over the whole duty of the entry point: it must call the handler itself,
    // once per attempt, and return the progress.
    std::function<ProgressPtr(const ItemIdentifier&, Handler<ItemPtr>)> onItem;
    std::function<foundation::Result<std::shared_ptr<Enumerator>>(const ItemIdentifier&)> onEnumerator;
    std::function<ProgressPtr(const ItemIdentifier&, Handler<std::vector<std::shared_ptr<ServiceSource>>>)> onServices;
    // Atomic so that a test can read the count while another thread invalidates.
    std::atomic<int> invalidations { 0 };

    void invalidate() override { ++invalidations; }
    ProgressPtr item(const ItemIdentifier& identifier, const Request&, Handler<ItemPtr> completion) override
    {
        if (onItem)
            return onItem(identifier, std::move(completion));
        return unsupported(completion);
    }
    ProgressPtr fetchContents(const ItemIdentifier&, const std::optional<ItemVersion>&, const Request&,
        Handler<FetchedContents> completion) override
    {
        return unsupported(completion);
    }
    ProgressPtr createItem(ItemPtr, ItemFields, std::optional<QString>, CreateItemOptions, const Request&,
        Handler<ItemAnswer> completion) override
    {
        return unsupported(completion);
    }
    ProgressPtr modifyItem(ItemPtr, const ItemVersion&, ItemFields, std::optional<QString>, ModifyItemOptions,
        const Request&, Handler<ItemAnswer> completion) override
    {
        return unsupported(completion);
    }
    ProgressPtr deleteItem(const ItemIdentifier&, const ItemVersion&, DeleteItemOptions, const Request&,
        Handler<void> completion) override
    {
        return unsupported(completion);
    }
    // Unlike the other entry points this one returns its result directly, so the failure is a
    // return value and no handler is involved.
    foundation::Result<std::shared_ptr<Enumerator>> enumerator(const ItemIdentifier& container, const Request&) override
    {
        if (onEnumerator)
            return onEnumerator(container);
        return errors::cocoaError(errors::CocoaCode::FeatureUnsupported);
    }
    ProgressPtr supportedServiceSources(const ItemIdentifier& identifier,
        Handler<std::vector<std::shared_ptr<ServiceSource>>> completion) override
    {
        if (onServices)
            return onServices(identifier, std::move(completion));
        return unsupported(completion);
    }

private:
    // The handler runs on the calling thread before the progress is returned, so a caller sees the
    // answer before it holds the progress.
    template <class T> static ProgressPtr unsupported(Handler<T>& completion)
    {
        completion(errors::cocoaError(errors::CocoaCode::FeatureUnsupported));
        return foundation::Progress::create();
    }
};

// A fresh in-process system over temporary folders, installed as the
// current one, with the scripted extension for every domain.
struct SystemFixture {
    // Member order matters: the folder must exist before the system's options take paths from it,
    // and it is removed only after the system is gone.
    QTemporaryDir scratch;
    std::shared_ptr<ScriptedExtension> extension = std::make_shared<ScriptedExtension>();
    InProcessSystem system { InProcessSystem::Options {
        .visibleRoot = scratch.filePath(QStringLiteral("visible")),
        .temporaryRoot = scratch.filePath(QStringLiteral("tmp")),
        .servicePeer = { QStringLiteral("com.harrowfield.tessra.macos"), 1000 },
        .answerTimeout = std::chrono::seconds(5),
        .maximumPages = 50 } };
    ScopedSystem installed { system };
    std::vector<QString> violations;
    std::mutex violationsMutex;

    SystemFixture()
    {
        // Every domain gets the same object, even after an invalidation, so callbacks and the
        // invalidation count carry over.
        system.setExtensionFactory([this](const Domain&) { return extension; });
        system.journal().setViolationHandler([this](const QString& message) {
            // A violation is reported on whichever thread broke the rule, so a test should hold
            // this mutex too while calls may still be running.
            std::lock_guard lock(violationsMutex);
            violations.push_back(message);
        });
    }

    // Adds a domain through the manager and waits for the answer.
    foundation::Result<void> add(const QString& identifier)
    {
        return wait<void>([&](Handler<void> done) { Manager::addDomain(Domain(identifier, QString()), done); });
    }

    template <class T> static foundation::Result<T> wait(const std::function<void(Handler<T>)>& operation)
    {
        struct Answer {
            std::mutex mutex;
            std::condition_variable condition;
            std::optional<foundation::Result<T>> result;
        };
        // Shared with the handler so that an answer arriving after the timeout still writes to
        // live memory.
        auto answer = std::make_shared<Answer>();
        operation([answer](foundation::Result<T> result) {
            std::lock_guard lock(answer->mutex);
            answer->result.emplace(std::move(result));
            answer->condition.notify_all();
        });
        // Locked only after the operation has been started: a handler called synchronously takes
        // the same mutex and would deadlock otherwise. The predicate below then finds that early
        // answer without waiting.
        std::unique_lock lock(answer->mutex);
        if (!answer->condition.wait_for(lock, std::chrono::seconds(5), [&] { return answer->result.has_value(); }))
            return foundation::Error(QStringLiteral("Test"), -1);
        return *answer->result;
    }
};

} // namespace tessra::fileprovider::testing
