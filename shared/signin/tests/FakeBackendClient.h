/*
 * Gives tests control over the backend and the task queue. FakeBackendClient notes the calls and
 * queues the callbacks of requests by kind; a test removes an entry with take() and runs the
 * callback it wants, so it decides the order and outcome of answers. serviceError() builds errors
 * whose user info traits() reads back. CollectingExecutor keeps posted tasks until drain() runs
 * them.
 */
#pragma once

#include "tessra/classic_auth/BackendClient.h"

#include <tessra/foundation/TaskExecutor.h>

#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace tessra::classic_auth::testing {

// Test error user-info keys through which a test tells the fake which of the
// library's tests an error passes.
inline const QString fakeTessraCodeKey = QStringLiteral("fake.code");
inline const QString fakeTessraTextKey = QStringLiteral("fake.text");
// This key and the two after it are marks: traits() looks for their presence, not their value.
inline const QString fakeOverlappedKey = QStringLiteral("fake.overlapped");
inline const QString fakeOnetimeKey = QStringLiteral("fake.onetime");
inline const QString fakeDeviceKey = QStringLiteral("fake.device");
// An error in this domain counts as an answer of the service, and its code becomes the
// serviceStatus.
inline const QString fakeServiceDomain = QStringLiteral("tessra.fake-service");

// Records every call; requests stay pending until the test answers them.
class FakeBackendClient final : public BackendClient {
public:
    // One type serves all four queues, with one success member filled per request: success for
    // users and enterprises, emptySuccess for refreshes, credentialSuccess for authentications.
    // The other two are empty, and calling an empty std::function throws.
    struct Pending {
        std::function<void(const foundation::Value&)> success;
        std::function<void()> emptySuccess;
        std::function<void(const OAuthCredential&)> credentialSuccess;
        Failure failure;
    };

    // Keeps the order across all kinds of call. Some entries carry their arguments:
    // setDeviceSecret("d", "u") is noted as "setDeviceSecret:d:u".
    std::vector<QString> calls;
    std::optional<RestClientSettings> settings;
    // Set by the test alone: answering an authentication or a refresh changes neither this nor
    // credential.
    bool authenticated = false;
    std::optional<OAuthCredential> credential;
    std::deque<Pending> authentications;
    std::deque<Pending> users;
    std::deque<Pending> enterprises;
    std::deque<Pending> refreshes;
    std::vector<AuthParameter> parameters;

    void setSettings(const std::optional<RestClientSettings>& newSettings) override
    {
        settings = newSettings;
        calls.push_back(QStringLiteral("setSettings"));
    }
    void setNeedsToPersistentCredential(bool persistent) override
    {
        calls.push_back(QStringLiteral("setNeedsToPersistentCredential:%1").arg(persistent));
    }
    void prepareCredentialFromKeychain() override { calls.push_back(QStringLiteral("prepareCredentialFromKeychain")); }
    void setDeviceSecret(const QString& digest, const QString& uuid) override
    {
        calls.push_back(QStringLiteral("setDeviceSecret:%1:%2").arg(digest, uuid));
    }
    bool isAuthenticated() const override { return authenticated; }

    void authenticate(
        const AuthParameter& parameter, std::function<void(const OAuthCredential&)> success, Failure failure) override
    {
        parameters.push_back(parameter);
        calls.push_back(QStringLiteral("authenticate"));
        // The braces fill Pending by position, so the two empty ones skip success and
        // emptySuccess. Reordering its members would break the four request methods.
        authentications.push_back({ {}, {}, std::move(success), std::move(failure) });
    }
    void currentUser(std::function<void(const foundation::Value&)> success, Failure failure) override
    {
        calls.push_back(QStringLiteral("currentUser"));
        users.push_back({ std::move(success), {}, {}, std::move(failure) });
    }
    void currentEnterprise(std::function<void(const foundation::Value&)> success, Failure failure) override
    {
        calls.push_back(QStringLiteral("currentEnterprise"));
        enterprises.push_back({ std::move(success), {}, {}, std::move(failure) });
    }
    void refreshAccessToken(std::function<void()> success, Failure failure) override
    {
        calls.push_back(QStringLiteral("refreshAccessToken"));
        refreshes.push_back({ {}, std::move(success), {}, std::move(failure) });
    }
    std::optional<OAuthCredential> currentCredential() const override { return credential; }

    BackendErrorTraits traits(const foundation::Error& error) const override
    {
        const foundation::Dictionary& info = error.userInfo();
        const auto flag = [&info](const QString& key) { return info.contains(key); };
        const auto text = [&info](const QString& key) -> std::optional<QString> {
            const foundation::Value* value = info.find(key);
            // A missing key and a value that is not a string both give an empty optional.
            return value && value->isString() ? std::optional<QString>(*value->asString()) : std::nullopt;
        };
        const bool fromService = error.domain() == fakeServiceDomain;
        // Time-out, unknown host, no connection: what the library reports when the service is out of reach.
        const bool transport = error.domain() == urlErrorDomain
            && (error.code() == -1001 || error.code() == -1003 || error.code() == -1009);
        // Filled by position, so the order must follow the declaration of BackendErrorTraits:
        // domain, three marks, code, text, status, transport.
        return { fromService, flag(fakeOverlappedKey), flag(fakeOnetimeKey), flag(fakeDeviceKey),
            text(fakeTessraCodeKey), text(fakeTessraTextKey),
            fromService ? std::optional<qint64>(error.code()) : std::nullopt, transport };
    }

    // Removes the oldest request. The queue must not be empty, since front() on an empty deque is
    // undefined. The entry is gone before the test answers it, so a callback that sends the same
    // kind of request again adds a new entry at the end.
    static Pending take(std::deque<Pending>& queue)
    {
        Pending pending = std::move(queue.front());
        queue.pop_front();
        return pending;
    }
};

// An error of the fake service: its code, and the marks given.
inline foundation::Error serviceError(const std::optional<QString>& code, const QString& description = "described",
    std::initializer_list<QString> marks = {}, const std::optional<QString>& libraryText = std::nullopt,
    qint64 status = 400)
{
    // For example, the code "x" with the mark fakeDeviceKey and the default status gives traits
    // with isDeviceAuthorizationError true, tessraErrorCode "x" and serviceStatus 400. A test of a
    // refused credential has to pass 401 or 403 as the status.
    foundation::Dictionary info { { foundation::Error::localizedDescriptionKey, description } };
    if (code) {
        // inserting() returns the extended dictionary, so the result has to be assigned back.
        info = info.inserting(fakeTessraCodeKey, *code);
    }
    if (libraryText) {
        info = info.inserting(fakeTessraTextKey, *libraryText);
    }
    for (const QString& mark : marks) {
        info = info.inserting(mark, foundation::Value::boolean(true));
    }
    return foundation::Error(fakeServiceDomain, status, info);
}

// Runs posted tasks when the test drains it.
class CollectingExecutor final : public foundation::TaskExecutor {
public:
    void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
    // Runs tasks in the order they were posted, including those posted while it runs, and returns
    // how many ran. With two tasks waiting, of which the first posts a third, the result is 3. A
    // task that always posts itself again would keep it from returning.
    int drain()
    {
        int ran = 0;
        while (!tasks_.empty()) {
            // The task is moved out and its slot removed before it runs, because it may post and
            // so change the deque.
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            task();
            ++ran;
        }
        return ran;
    }

private:
    std::deque<std::function<void()>> tasks_;
};

} // namespace tessra::classic_auth::testing
