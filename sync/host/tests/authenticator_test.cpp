// The sign-in state against the fake service, with the test's own keychain
// and shared defaults.
#include "CommonFixture.h"

#include "tessra/sync_host/Authenticator.h"

#include <tessra/common/TessraError.h>

namespace tessra::sync_host {
namespace {

using common::Credential;
using common::TessraError;
using common::TessraErrorCase;
using common::testing::Answer;
using common::testing::s;

// Takes an Authenticator through sign-in, two-step retry, renewal and failure, and checks what
// each leaves behind. It shares the test's defaults, keychain manager and OAuth client, so
// whatever a test writes to one of them is what the authenticator reads. authenticate() turns the
// asynchronous sign-in into a plain result. The outcome is then read from context(), the two
// stores, the OAuth client and the service's request log. The context stays in force once it is
// set, so a test that changes the stores afterwards drops it with setContext(std::nullopt) to have
// them read again.
class AuthenticatorTest : public common::testing::CommonFixture {
protected:
    void SetUp() override
    {
        // Has to come first: the next line dereferences the defaults, keychain manager and OAuth
        // client, which this class does not create itself.
        CommonFixture::SetUp();
        authenticator = std::make_unique<Authenticator>(*defaults, *keychainManager, *oauth);
    }

    // Blocks until the sign-in answers, and also checks that the answer came on the main thread.
    // If no answer arrives, the expectations fail and the caller gets an error of domain "test"
    // and code 0 instead of an empty optional, so the test can go on to report it.
    foundation::Result<void> authenticate(const QString& account, const QString& password,
        const std::optional<QString>& enterprise = std::nullopt, const std::optional<QString>& onetime = std::nullopt)
    {
        Answer<void> answer;
        authenticator->authenticate(account, password, enterprise, onetime, answer.block());
        EXPECT_TRUE(answer.wait());
        EXPECT_TRUE(answer.onMainThread);
        return answer.result.value_or(foundation::Result<void>(foundation::Error(s("test"), 0)));
    }

    std::unique_ptr<Authenticator> authenticator;
};

TEST_F(AuthenticatorTest, IsAuthenticatedNeedsAnAccountWithAStoredPassword)
{
    EXPECT_FALSE(authenticator->isAuthenticated());
    defaults->setAccount(s("alice"));
    EXPECT_FALSE(authenticator->isAuthenticated()) << "no password stored";
    EXPECT_FALSE(authenticator->context());

    // The password is filed under the account name, so this string has to equal the one set in the
    // defaults above.
    ASSERT_TRUE(keychainManager->savePassword(s("alice-secret-pw"), s("alice")).ok());
    EXPECT_TRUE(authenticator->isAuthenticated()) << "no credential is no failure";
    // The context was still empty two checks ago; the isAuthenticated() call just above built it
    // from the stores.
    ASSERT_TRUE(authenticator->context());
    EXPECT_EQ(authenticator->context()->account, s("alice"));
    EXPECT_EQ(authenticator->context()->domain, host);
    EXPECT_FALSE(authenticator->context()->enterprise);
    EXPECT_FALSE(authenticator->context()->credential);

    // A present context is enough: the unreadable credential is not read.
    ASSERT_TRUE(keychain.set(security::SharedKeychain::credentialItem(prefix, host), "garbage").ok());
    EXPECT_TRUE(authenticator->isAuthenticated());
    // Without a context the next call has to go back to the keychain, where it now meets the
    // unreadable bytes.
    authenticator->setContext(std::nullopt);
    EXPECT_FALSE(authenticator->isAuthenticated()) << "an unreadable credential reads as signed out";
    EXPECT_FALSE(authenticator->context());

    // Puts a readable credential where the garbage was; the context is still empty, so the next
    // isAuthenticated() picks it up.
    const Credential stored = signIn(alice, s("alice"));
    EXPECT_TRUE(authenticator->isAuthenticated());
    EXPECT_EQ(authenticator->context()->credential, stored);
}

TEST_F(AuthenticatorTest, ASignInStoresCredentialAccountAndPassword)
{
    // Signs in with an e-mail address although the service knows the user as "alice". The
    // credential carries the service's login, while the account and the password's key keep the
    // text as typed.
    const auto done = authenticate(s("alice@example.com"), s("alice-secret-pw"), s("acme"));
    ASSERT_TRUE(done.ok()) << done.error().description().toStdString();
    const auto stored = keychainManager->credential(host);
    // The result wraps an optional: ok() also holds when nothing is stored, so both are checked
    // before the double dereference.
    ASSERT_TRUE(stored.ok() && stored.value());
    EXPECT_EQ(stored.value()->login(), s("alice"));
    EXPECT_EQ(oauth->credential(), stored.value()) << "later calls carry the new credential";
    EXPECT_EQ(defaults->account(), s("alice@example.com"));
    EXPECT_EQ(keychainManager->password(s("alice@example.com")).value(), s("alice-secret-pw"));
    ASSERT_TRUE(authenticator->context());
    EXPECT_EQ(authenticator->context()->enterprise, s("acme"));
    EXPECT_EQ(authenticator->context()->credential, stored.value());
    // The enterprise typed at sign-in travels in the token request as its "team" field.
    EXPECT_EQ(service.requestLog().last("POST", s("/oauth/token"))->jsonBody().value(s("team")).toString(), s("acme"));
}

TEST_F(AuthenticatorTest, TheTwoFactorRetryReplacesTheContext)
{
    const qint64 otto = service.directory()
                            .addUser({ .enterpriseId = acme,
                                .login = s("otto"),
                                .password = s("otto-secret-pw"),
                                .twoStep = tessra::testing::TwoStepVerification::EmailCode })
                            .id;
    // The password is right, yet the attempt ends in an error: it only makes the service mail a
    // code, which the second attempt passes on.
    const auto first = authenticate(s("otto"), s("otto-secret-pw"));
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(TessraError::from(first.error())->kind, TessraErrorCase::onetimePasswordIssued);
    ASSERT_TRUE(authenticator->context());
    EXPECT_FALSE(authenticator->context()->credential) << "a failed sign-in leaves the context without credential";
    // The account reaches the defaults only when a sign-in succeeds, so the unfinished first step
    // leaves none there.
    EXPECT_FALSE(defaults->account());

    const auto code = service.lastMailedOnetimeToken(otto);
    ASSERT_TRUE(code);
    const auto second = authenticate(s("otto"), s("otto-secret-pw"), std::nullopt, *code);
    ASSERT_TRUE(second.ok()) << second.error().description().toStdString();
    EXPECT_EQ(authenticator->context()->account, s("otto"));
    EXPECT_TRUE(authenticator->context()->credential);
}

TEST_F(AuthenticatorTest, ADomainWithoutBackendSendsNothing)
{
    // Set after SetUp() built the authenticator, so this also shows that the domain is read at the
    // time of the call.
    defaults->setDomain(s("nowhere.example"));
    const auto done = authenticate(s("alice"), s("alice-secret-pw"));
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().domain(), common::tessraBackendErrorDomain);
    ASSERT_TRUE(authenticator->context());
    // The context is filled in before the backend is looked up, so it names the domain even though
    // nothing was sent.
    EXPECT_EQ(authenticator->context()->domain, s("nowhere.example"));
    EXPECT_FALSE(authenticator->context()->credential);
    EXPECT_TRUE(service.requestLog().matching("POST", s("/oauth/token")).isEmpty());
}

TEST_F(AuthenticatorTest, ARenewedCredentialIsStoredWithAnEmptyContext)
{
    const auto signedIn = authenticate(s("alice"), s("alice-secret-pw"));
    ASSERT_TRUE(signedIn.ok());
    Answer<Credential> renewed;
    // The refresh token comes from the context that the sign-in filled; the assertion above keeps
    // this line from dereferencing an empty one.
    authenticator->credential(authenticator->context()->credential->refreshToken(), renewed.block());
    ASSERT_TRUE(renewed.wait());
    ASSERT_TRUE(renewed.ok()) << renewed.result->error().description().toStdString();
    // Storing a bare credential replaces the whole context: alice's account and password from the
    // sign-in give way to empty strings.
    ASSERT_TRUE(authenticator->store(renewed.result->value()).ok());
    const AuthenticationContext& context = *authenticator->context();
    EXPECT_EQ(context.account, QString());
    EXPECT_EQ(context.password, QString());
    // An empty optional would not compare equal to QString(), so this tells an empty enterprise
    // from a missing one.
    EXPECT_EQ(context.enterprise, QString()) << "present but empty";
    EXPECT_EQ(context.credential, renewed.result->value());
    EXPECT_EQ(keychainManager->credential(host).value(), renewed.result->value());

    // With the keychain locked, store() has to report the error; the failure is lifted again
    // afterwards so that later keychain calls are not refused.
    keychain.setFailure(security::KeychainErrorKind::Locked);
    EXPECT_FALSE(authenticator->store(renewed.result->value()).ok());
    keychain.setFailure(std::nullopt);
}

TEST(AuthenticatorErrors, DescriptionsAreTheirOwnOrThePlatformDefault)
{
    // One case brings its own sentence; the other has none and falls back to the platform's, built
    // from the type's name and the case's number, here 1. The apostrophe in that sentence is the
    // typographic one.
    EXPECT_EQ(makeError(AuthenticatorError::storageTypeUnsupported).localizedDescription(), s("Unsupported storage type."));
    EXPECT_EQ(makeError(AuthenticationContextError::credentialEmpty).localizedDescription(),
        s("The operation couldn’t be completed. (Tessra.AuthenticationContextError error 1.)"));
}

} // namespace
} // namespace tessra::sync_host
