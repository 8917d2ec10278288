/*
 * Tests the sign-in view from a failing lookup to the end of its request, first against an
 * in-process system and then through the program itself. The fixture joins an extension with
 * scripted failures, a system holding one domain and a presenter that creates the view controller.
 * A lookup failing as not authenticated brings up the view and stays unanswered until the request
 * is completed, which runs it again, or cancelled, which fails it. Later tests cover controllers
 * without a request, the program's output and exit status, and its command line.
 */
#include <tessra/file_provider_action/ActionProgram.h>
#include <tessra/file_provider_action/ActionViewController.h>
#include <tessra/file_provider_action/AuthenticationViewController.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/testing/InProcessActionPresenter.h>
#include <tessra/testing/ChildProcess.h>
#include <tessra/testing/EventLoop.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <unistd.h>

using namespace tessra::fileprovider;
using tessra::file_provider_action::ActionProgram;
using tessra::file_provider_action::ActionViewController;
using tessra::file_provider_action::AuthenticationViewController;
using tessra::foundation::Error;
using tessra::foundation::Progress;
using tessra::testing::processEventsUntil;

namespace {

const QString domainId = QStringLiteral("tessra.example.com");

// An extension whose item lookups fail as the test says, once each, in turn.
class SignInExtension final : public ReplicatedExtension {
public:
    std::vector<Error> failures;
    // Counts lookups and also picks the failure to give. Atomic, because lookups and the test's
    // reads may happen on different threads.
    std::atomic<int> lookups { 0 };

    void invalidate() override { }
    ProgressPtr item(const ItemIdentifier& identifier, const Request&, Handler<ItemPtr> completion) override
    {
        // The number is taken before posting, so the order of the calls, not of the queued tasks,
        // decides which failure each gets. With one failure listed, lookup 0 fails and lookup 1
        // finds the item.
        const int lookup = lookups++;
        // The task holds a bare this, so the extension must outlive it.
        tessra::foundation::globalQueue().post([this, lookup, identifier, completion] {
            if (lookup < static_cast<int>(failures.size())) {
                completion(failures[lookup]);
                return;
            }
            ItemProperties properties;
            properties.identifier = identifier;
            properties.parent = ItemIdentifier::rootContainer();
            properties.filename = QStringLiteral("Project");
            completion(ItemPtr(std::make_shared<PlainItem>(properties)));
        });
        return Progress::create();
    }
    ProgressPtr fetchContents(const ItemIdentifier&, const std::optional<ItemVersion>&, const Request&, Handler<FetchedContents> c) override { return refuse(c); }
    ProgressPtr createItem(ItemPtr, ItemFields, std::optional<QString>, CreateItemOptions, const Request&, Handler<ItemAnswer> c) override { return refuse(c); }
    ProgressPtr modifyItem(ItemPtr, const ItemVersion&, ItemFields, std::optional<QString>, ModifyItemOptions, const Request&, Handler<ItemAnswer> c) override { return refuse(c); }
    ProgressPtr deleteItem(const ItemIdentifier&, const ItemVersion&, DeleteItemOptions, const Request&, Handler<void> c) override { return refuse(c); }
    tessra::foundation::Result<std::shared_ptr<Enumerator>> enumerator(const ItemIdentifier&, const Request&) override
    {
        return errors::cocoaError(errors::CocoaCode::FeatureUnsupported);
    }

private:
    // Answers before returning, unlike item, which answers later from the queue. The template
    // serves every completion type because each handler accepts an error.
    template <class T> static ProgressPtr refuse(Handler<T>& completion)
    {
        completion(errors::cocoaError(errors::CocoaCode::FeatureUnsupported));
        return Progress::create();
    }
};

// Gives null when there is no child, more than one, or a child of another type, so callers check
// the count and the type with one assertion.
AuthenticationViewController* onlyChild(ActionExtensionViewController* principal)
{
    const auto children = principal->childViewControllers();
    return children.size() == 1 ? qobject_cast<AuthenticationViewController*>(children.front()) : nullptr;
}

class ActionExtensionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory hands out the fixture's own extension, so a test can script its failures and
        // count its lookups.
        system.setExtensionFactory([this](const Domain&) { return extension; });
        std::atomic<bool> added { false };
        system.addDomain(Domain(domainId, QStringLiteral("Tessra")), [&](tessra::foundation::Result<void> result) { added = result.ok(); });
        // The completion writes to a local by reference, so SetUp must not go on before it has
        // run.
        ASSERT_TRUE(processEventsUntil([&] { return added.load(); }));
    }

    // A lookup that fails with "not authenticated" and the view it brings up.
    AuthenticationViewController* signInView(Call<ItemPtr>& call)
    {
        // The call is stored in the caller's variable because it is still waiting for its answer
        // when the view is returned.
        call = system.item(domainId, ItemIdentifier(QStringLiteral("7")));
        // Waits for exactly one presentation, so an earlier one must be gone before this is used
        // again. A timeout gives null.
        if (!processEventsUntil([&] { return presenter.presentations().size() == 1; }))
            return nullptr;
        return onlyChild(presenter.presentations().front()->principal());
    }

    // Declared before the system, whose folders lie inside it, so that it is destroyed after the
    // system.
    QTemporaryDir scratch;
    std::shared_ptr<SignInExtension> extension = std::make_shared<SignInExtension>();
    InProcessSystem system { InProcessSystem::Options { .visibleRoot = scratch.filePath(QStringLiteral("visible")),
        .temporaryRoot = scratch.filePath(QStringLiteral("tmp")),
        .servicePeer = {},
        .answerTimeout = std::chrono::seconds(5),
        .maximumPages = 10 } };
    // Authenticate's sign-in: what it was given, and the answer it gives (none: success).
    QStringList signIns;
    std::optional<QString> signInFailure;
    // Read when the presenter creates a controller, so a test sets it before the lookup that
    // brings up the view.
    bool signInOffered = false;
    InProcessActionPresenter presenter { system, [this] {
        if (!signInOffered)
            return std::make_unique<ActionViewController>();
        return std::make_unique<ActionViewController>(
            [this](const QString& domain, const QString& user, const QString& password,
                std::function<void(std::optional<QString>)> done) {
                signIns << domain + QStringLiteral(" ") + user + QStringLiteral(" ") + password;
                // Answers inside the call, so the form is already updated when the simulated click
                // returns. The failure is read at that moment, and a test can change it between
                // two clicks.
                done(signInFailure);
            });
    } };
    Call<ItemPtr> call { nullptr, nullptr };
};

TEST_F(ActionExtensionTest, ANotAuthenticatedLookupShowsTheSignInViewWithTheDomainIdentifier)
{
    extension->failures = { errors::fileProviderError(errors::FileProviderCode::NotAuthenticated) };
    auto* view = signInView(call);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->domainField()->text(), domainId) << "the identifier, never the display name";
    EXPECT_TRUE(view->usernameField()->text().isEmpty());
    EXPECT_EQ(view->passwordField()->echoMode(), QLineEdit::Password);
    auto* window = presenter.presentations().front()->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Sign in to ") + domainId);
    // Holds because the container's layout has no margins and the form is its only child.
    EXPECT_EQ(view->view()->geometry(), view->view()->parentWidget()->rect()) << "the sign-in view fills the extension's view";
    EXPECT_FALSE(call.isAnswered()) << "the lookup waits for the request";
    ASSERT_EQ(system.authentications().size(), 1u);
    EXPECT_TRUE(errors::is(system.authentications()[0].error, errors::FileProviderCode::NotAuthenticated));
}

TEST_F(ActionExtensionTest, OtherErrorsFailTheCallWithoutAViewButThePrincipalShowsTheSameViewForAnyError)
{
    // An unreachable server cannot be helped by signing in, so the system passes this error
    // straight to the caller.
    extension->failures = { errors::fileProviderError(errors::FileProviderCode::ServerUnreachable) };
    auto lookup = system.item(domainId, ItemIdentifier(QStringLiteral("7")));
    ASSERT_TRUE(lookup.waitForAnswer());
    EXPECT_TRUE(errors::is(lookup.result().error(), errors::FileProviderCode::ServerUnreachable));
    EXPECT_TRUE(presenter.presentations().empty());

    // The principal ignores which error it is given. The cases vary the error and the context's
    // domain, and only the domain may change what the form shows.
    struct Case {
        const char* name;
        Error error;
        QString domain;
    };
    const Case cases[] = {
        { "sign-in error", errors::fileProviderError(errors::FileProviderCode::NotAuthenticated), domainId },
        { "unrelated error", Error(QStringLiteral("SomeDomain"), 42), domainId },
        { "no domain in the context", errors::fileProviderError(errors::FileProviderCode::NoSuchItem), QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand, without the system, which would not bring up a view for an unreachable
        // server.
        ActionExtensionPresentation presentation(std::make_unique<ActionViewController>(), std::make_shared<ActionExtensionContext>(c.domain));
        presentation.presentError(c.error);
        auto* view = onlyChild(presentation.principal());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->domainField()->text(), c.domain);
        // Each preparation adds one more view.
        presentation.principal()->prepareForError(c.error);
        // One child comes from presentError and the second from the direct call; earlier forms are
        // not replaced.
        EXPECT_EQ(presentation.principal()->childViewControllers().size(), 2u);
    }
}

TEST_F(ActionExtensionTest, CancelEndsTheRequestAndTheWaitingCallFailsAsCancelled)
{
    extension->failures = { errors::fileProviderError(errors::FileProviderCode::NotAuthenticated) };
    auto* view = signInView(call);
    ASSERT_NE(view, nullptr);
    // Kept in a local so that its state can still be read after the request has ended and the view
    // has gone.
    auto context = system.authentications().at(0).context;
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(call.waitForAnswer());
    EXPECT_TRUE(errors::is(call.result().error(), errors::CocoaCode::UserCancelled));
    EXPECT_EQ(context->state(), ActionExtensionContext::State::Cancelled);
    ASSERT_TRUE(context->cancellationError());
    EXPECT_EQ(context->cancellationError()->domain(), QStringLiteral("NSCocoaErrorDomain"));
    // The code that UserCancelled stands for in the Cocoa error domain. The number is written out
    // because it also crosses the process boundary as text.
    EXPECT_EQ(context->cancellationError()->code(), 3072);
    EXPECT_TRUE(context->cancellationError()->userInfo().isEmpty());
    EXPECT_TRUE(processEventsUntil([&] { return presenter.presentations().empty(); })) << "the view goes";
    // Cancelling must not run the lookup again: the first one stays the only one.
    EXPECT_EQ(extension->lookups.load(), 1);
}

// The default-made controller has no sign-in callable, so authenticate returns before it disables
// the button or touches the request.
TEST_F(ActionExtensionTest, WithoutASignInAuthenticateLeavesTheViewAndTheRequestOpen)
{
    extension->failures = { errors::fileProviderError(errors::FileProviderCode::NotAuthenticated) };
    auto* view = signInView(call);
    ASSERT_NE(view, nullptr);
    QTest::keyClicks(view->usernameField(), QStringLiteral("someone"));
    QTest::keyClicks(view->passwordField(), QStringLiteral("secret"));
    QTest::mouseClick(view->authenticateButton(), Qt::LeftButton);
    // Gives queued work a chance to run, so that a change arriving late would be seen by the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->usernameField()->text(), QStringLiteral("someone"));
    EXPECT_EQ(view->passwordField()->text(), QStringLiteral("secret"));
    EXPECT_EQ(system.authentications().at(0).context->state(), ActionExtensionContext::State::Open);
    EXPECT_TRUE(presenter.presentations().front()->window()->isVisible());
    EXPECT_FALSE(call.isAnswered());
}

TEST_F(ActionExtensionTest, AuthenticateSignsInAndASuccessCompletesTheRequestSoTheCallRunsAgain)
{
    // Both are set before the lookup: the first chooses the controller with a sign-in, the second
    // makes its first answer a refusal.
    signInOffered = true;
    signInFailure = QStringLiteral("Sign in as demo.");
    extension->failures = { errors::fileProviderError(errors::FileProviderCode::NotAuthenticated) };
    auto* view = signInView(call);
    ASSERT_NE(view, nullptr);
    QTest::keyClicks(view->usernameField(), QStringLiteral("someone"));
    QTest::keyClicks(view->passwordField(), QStringLiteral("secret"));
    QTest::mouseClick(view->authenticateButton(), Qt::LeftButton);
    // The fixture joins domain, user and password with spaces, so this one string checks all three
    // arguments and that a single sign-in was made.
    EXPECT_EQ(signIns, QStringList { domainId + QStringLiteral(" someone secret") });
    // A refusal is told in the view, which stays with the request open.
    EXPECT_TRUE(view->messageLabel()->isVisibleTo(view->view()));
    EXPECT_EQ(view->messageLabel()->text(), QStringLiteral("Sign in as demo."));
    EXPECT_TRUE(view->authenticateButton()->isEnabled());
    EXPECT_EQ(system.authentications().at(0).context->state(), ActionExtensionContext::State::Open);

    // No failure now means success. The second click sends the same field texts, which the refusal
    // left in place.
    signInFailure.reset();
    QTest::mouseClick(view->authenticateButton(), Qt::LeftButton);
    ASSERT_TRUE(call.waitForAnswer());
    EXPECT_EQ(system.authentications().at(0).context->state(), ActionExtensionContext::State::Completed);
    EXPECT_TRUE(call.result().ok()) << "the lookup ran again after the sign-in";
    // Lookup 0 used up the only scripted failure, and completing the request caused lookup 1,
    // which succeeded. The refused sign-in caused none.
    EXPECT_EQ(extension->lookups.load(), 2);
}

TEST_F(ActionExtensionTest, ACompletedRequestRetriesTheCallAndClosingTheWindowCancels)
{
    extension->failures = { errors::fileProviderError(errors::FileProviderCode::NotAuthenticated) };
    ASSERT_NE(signInView(call), nullptr);
    // Completes the request directly, without the form, to show that completion alone is what runs
    // the call again.
    system.authentications().at(0).context->completeRequest();
    ASSERT_TRUE(call.waitForAnswer());
    ASSERT_TRUE(call.result().ok()) << "the lookup ran again and found the item";
    EXPECT_EQ(extension->lookups.load(), 2);
    // The first window has to be gone before signInView is used again, since it waits for exactly
    // one presentation.
    EXPECT_TRUE(processEventsUntil([&] { return presenter.presentations().empty(); }));

    // Failures are picked by lookup number. Numbers 0 and 1 are spent, so the next lookup is
    // number 2 and needs a third entry to fail.
    extension->failures = { errors::fileProviderError(errors::FileProviderCode::NotAuthenticated),
        errors::fileProviderError(errors::FileProviderCode::NotAuthenticated),
        errors::fileProviderError(errors::FileProviderCode::NotAuthenticated) };
    extension->lookups = 2;
    Call<ItemPtr> second { nullptr, nullptr };
    ASSERT_NE(signInView(second), nullptr);
    // Closing the window counts as cancelling: the waiting call gets the same error as from the
    // Cancel button.
    presenter.presentations().front()->window()->close();
    ASSERT_TRUE(second.waitForAnswer());
    EXPECT_TRUE(errors::is(second.result().error(), errors::CocoaCode::UserCancelled));
}

TEST(AuthenticationViewTest, ButtonsWithoutAnActionParentDoNothing)
{
    // Without a parent controller both button handlers return at their first check, so the view
    // stays open.
    AuthenticationViewController standalone;
    standalone.view()->show();
    QTest::mouseClick(standalone.cancelButton(), Qt::LeftButton);
    QTest::mouseClick(standalone.authenticateButton(), Qt::LeftButton);
    EXPECT_TRUE(standalone.view()->isVisible());

    // A principal that was never handed a request.
    ActionViewController principal;
    principal.prepareForError(Error(QStringLiteral("SomeDomain"), 1));
    auto* child = onlyChild(&principal);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->domainField()->text().isEmpty());
    QTest::mouseClick(child->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(principal.extensionContext(), nullptr);
}

TEST(ActionProgramTest, TheProgramShowsTheDomainAndExitsCancelledOnCancel)
{
    const Error error = errors::fileProviderError(errors::FileProviderCode::NotAuthenticated);
    // The arguments come from the same helper the system side can use, so building and reading the
    // command line are tested together.
    auto program = ActionProgram::start(action_program::arguments({ domainId, error }));
    ASSERT_TRUE(program.ok());
    // Set up before the click, because a spy records only signals sent after it was made.
    QSignalSpy finished(program.value().get(), &ActionProgram::finished);
    auto* view = onlyChild(program.value()->presentation().principal());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->domainField()->text(), domainId);

    // The system side reads the cancellation error from the program's output.
    QTemporaryFile output;
    ASSERT_TRUE(output.open());
    // Text still buffered from earlier would otherwise be written to the temporary file once the
    // descriptor is redirected.
    std::fflush(stdout);
    // A copy of the real standard output, needed to put it back after the program has written to
    // the file.
    const int savedOutput = ::dup(STDOUT_FILENO);
    ASSERT_GE(savedOutput, 0);
    ASSERT_GE(::dup2(output.handle(), STDOUT_FILENO), 0);
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    // The result is kept and asserted only after standard output is restored; a failed assertion
    // here would leave the test run writing to the file.
    const bool ended = processEventsUntil([&] { return finished.count() == 1; });
    // Pushes buffered output into the file while the descriptor still points there.
    std::fflush(stdout);
    ::dup2(savedOutput, STDOUT_FILENO);
    ::close(savedOutput);
    ASSERT_TRUE(ended);
    EXPECT_EQ(finished.at(0).at(0).toInt(), static_cast<int>(action_program::Cancelled));
    output.seek(0);
    // The whole output is one line, the error's domain and code with a space between, so anything
    // extra printed by the program fails here.
    EXPECT_EQ(output.readAll(), "NSCocoaErrorDomain 3072\n");
}

TEST(ActionProgramTest, CommandLinesAreReadStrictly)
{
    // An empty domain and a negative code must both survive being written as arguments and read
    // back.
    const auto round = action_program::parse(action_program::arguments({ QString(), Error(QStringLiteral("D"), -7) }));
    ASSERT_TRUE(round.ok());
    EXPECT_TRUE(round->domainIdentifier.isEmpty()) << "no domain is the default domain";
    EXPECT_EQ(round->error, Error(QStringLiteral("D"), -7));

    // In turn: nothing at all, a domain without an error, a code that is not a number, an option
    // without its value, and an unknown option after a valid error.
    const QStringList bad[] = {
        {},
        { QStringLiteral("--domain"), domainId },
        { QStringLiteral("--error-domain"), QStringLiteral("D"), QStringLiteral("--error-code"), QStringLiteral("x") },
        { QStringLiteral("--error-domain"), QStringLiteral("D"), QStringLiteral("--error-code") },
        { QStringLiteral("--error-domain"), QStringLiteral("D"), QStringLiteral("--error-code"), QStringLiteral("1"),
            QStringLiteral("--shell"), QStringLiteral("rm") },
    };
    for (const auto& arguments : bad) {
        SCOPED_TRACE(qPrintable(arguments.join(u' ')));
        EXPECT_FALSE(action_program::parse(arguments).ok());
    }

    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/TessraFileProviderAction");
    auto environment = QProcessEnvironment::systemEnvironment();
    // Lets the program start where there is no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The option lacks its value, so the real program must end by itself with the usage status.
    const auto run = tessra::testing::runChildProcess(program, { QStringLiteral("--domain") }, {}, environment);
    ASSERT_TRUE(run.finished) << "the program must be built beside the test";
    EXPECT_EQ(run.exitCode, static_cast<int>(action_program::UsageError));
    EXPECT_TRUE(run.standardError.contains("usage:"));
}

} // namespace
