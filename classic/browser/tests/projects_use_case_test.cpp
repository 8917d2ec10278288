#include "BrowserFixture.h"

#include "tessra/classic_browser/ProjectsUseCase.h"

#include <tessra/classic_records/QRVEnterprise.h>

namespace tessra::classic_browser {
namespace {

using namespace testing;
using classic_records::GroupsManager;
using classic_records::QRVGroup;
using classic_records::QRVUsersManager;
using classic_records::QRVVolume;

class ProjectsUseCaseTest : public BrowserFixture {
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        auto& directory = service.directory();
        // The order of these two calls matters: the answer is expected to list Plans before
        // Budget.
        directory.addProject(alice, { .name = s("acme-Plans"), .nameWithoutPrefix = s("Plans") });
        directory.addProject(alice, { .name = s("acme-Budget"), .nameWithoutPrefix = s("Budget") });
        directory.addGroup({ .enterpriseId = acme, .name = s("sales"), .commonName = s("Sales") });
        directory.addUser({ .enterpriseId = acme, .login = s("bob") });
        useCase = std::make_unique<ProjectsUseCase>(client.get(), &cache, &groups);
    }

    // Runs once and waits for the completion.
    std::optional<ProjectsResult> runOnce()
    {
        std::optional<ProjectsResult> result;
        int calls = 0;
        useCase->run([&](ProjectsResult answer) {
            ++calls;
            result = std::move(answer);
        });
        EXPECT_TRUE(processEventsUntil([&] { return calls > 0; }));
        EXPECT_TRUE(tessra::testing::processRequestsOf(*client));
        EXPECT_EQ(calls, 1);
        return result;
    }

    // Flattens each volume to one comparable string, "home:alice-home/alice" for a home volume and
    // "acme-Plans/Plans" for a project. A missing field shows as "?", an empty one as nothing, so
    // the two stay apart.
    static QStringList names(const std::vector<QRVVolume>& volumes)
    {
        QStringList list;
        for (const QRVVolume& volume : volumes) {
            list.append((volume.homeVolume ? s("home:") : s("")) + volume.name.value_or(s("?")) + u'/'
                + volume.nameWithoutPrefix.value_or(s("?")));
        }
        return list;
    }

    // The use case gets the addresses of both caches. Members are destroyed in reverse order, so
    // it has to stay declared after them to go first.
    QRVUsersManager cache;
    GroupsManager groups;
    std::unique_ptr<ProjectsUseCase> useCase;
};

TEST_F(ProjectsUseCaseTest, FillsTheCachesAndAnswersTheHomeVolumeFirst)
{
    const auto result = runOnce();
    ASSERT_TRUE(result);
    const auto* volumes = std::get_if<std::vector<QRVVolume>>(&*result);
    ASSERT_NE(volumes, nullptr);
    EXPECT_EQ(names(*volumes), (QStringList { "home:alice-home/alice", "acme-Plans/Plans", "acme-Budget/Budget" }));
    ASSERT_TRUE(cache.me());
    EXPECT_EQ(cache.me()->login, s("alice"));
    ASSERT_TRUE(cache.currentEnterprise());
    EXPECT_EQ(cache.currentEnterprise()->identifier->toInt64(), acme);
    ASSERT_EQ(groups.groups().size(), 1u);
    EXPECT_EQ(groups.groups().at(0).commonName, s("Sales"));
    ASSERT_TRUE(cache.users());
    // The two users are alice, who comes with the fixture, and bob from SetUp.
    EXPECT_EQ(cache.users()->size(), 2u);

    // One request each, in order, the user asked with its field option.
    QStringList paths;
    for (const auto& request : service.requestLog().all()) {
        paths.append(request.path);
    }
    // Comparing the whole list pins the order and also rules out any extra or repeated request.
    EXPECT_EQ(paths,
        (QStringList { "/api/v1/users/me", "/api/v1/enterprises/current",
            s("/api/v1/enterprises/%1/groups").arg(acme), "/api/v1/users" }));
    EXPECT_EQ(service.requestLog().all().at(0).query.queryItemValue(s("fields_option")), s("comment_count_only"));
}

// Partner and visitor get no home volume although their cloudHome is set, and no warning either. A
// member with an empty cloudHome gets the warning, while one with an empty login still gets a home
// volume, just with an empty shown name. No volumes at all is still a success with an empty list.
TEST_F(ProjectsUseCaseTest, HomeVolumeByUserKind)
{
    struct Case {
        const char* name;
        QString role;
        QString cloudHome;
        QString login;
        bool projects;
        QStringList expected;
        bool warns;
    };
    const std::vector<Case> cases {
        { "partner", s("partner"), s("p-home"), s("pat"), true, { "p-Plans/Plans" }, false },
        { "visitor without projects", s("visitor"), s("v-home"), s("vic"), false, {}, false },
        { "member without cloud home", s("member"), s(""), s("max"), true, { "p-Plans/Plans" }, true },
        { "member without login", s("member"), s("m-home"), s(""), false, { "home:m-home/" }, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto& user = service.directory().addUser(
            { .enterpriseId = acme, .login = test.login, .role = test.role, .cloudHome = test.cloudHome });
        if (test.projects) {
            service.directory().addProject(user.id, { .name = s("p-Plans"), .nameWithoutPrefix = s("Plans") });
        }
        // The new token makes this pass's user the one the service answers for. Client and use
        // case stay the same, so this also covers repeated runs of one use case.
        client->setCredential(zvwsdk::ZVWOAuthCredential(service.issueAccessToken(user.id), s("r"),
            QDateTime::currentDateTimeUtc().addSecs(3600), test.login));
        // Created inside the loop, right before the run, so each pass sees only its own log lines.
        LogCapture log;
        const auto result = runOnce();
        ASSERT_TRUE(result);
        const auto* volumes = std::get_if<std::vector<QRVVolume>>(&*result);
        ASSERT_NE(volumes, nullptr);
        EXPECT_EQ(names(*volumes), test.expected);
        const QStringList warnings = log.texts(logging::Level::Warning);
        // QStringList::contains compares whole entries, so this text has to match the logged
        // message letter for letter.
        EXPECT_EQ(warnings.contains(s("[ProjectFetcher][run(completion:)] Could not create the home volume beacase "
                                      "user.cloudHome is nil.")),
            test.warns);
    }
}

TEST_F(ProjectsUseCaseTest, AFailedStepEndsTheRunWithTheServiceTextAndKeepsEarlierWrites)
{
    struct Case {
        const char* path;
        bool meWritten;
        bool enterpriseWritten;
    };
    for (const Case& test : std::vector<Case> { { "/api/v1/users/me", false, false },
             { "/api/v1/enterprises/current", true, false }, { "/api/v1/enterprises/{x}/groups", true, true },
             { "/api/v1/users", true, true } }) {
        SCOPED_TRACE(test.path);
        // A new cache for each case: with a shared one, the user written in an earlier pass would
        // break the cases that expect nothing written.
        QRVUsersManager fresh;
        useCase = std::make_unique<ProjectsUseCase>(client.get(), &fresh, &groups);
        // Cleared so that the last entry read below belongs to this pass.
        service.requestLog().clear();
        // The fault is used up by one request, so in later passes this step succeeds and the run
        // gets as far as the next failing path. The {x} takes the place of the enterprise number.
        service.faults().add("GET", s(test.path), Fault::errorAnswer(500, s("internal_error"), s("Down.")).times(1));
        const auto result = runOnce();
        ASSERT_TRUE(result);
        const auto* error = std::get_if<ProjectsUseCaseError>(&*result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, ProjectsUseCaseError::Kind::alert);
        EXPECT_EQ(error->message, s("Down."));
        EXPECT_EQ(bool(fresh.me()), test.meWritten);
        EXPECT_EQ(bool(fresh.currentEnterprise()), test.enterpriseWritten);
        EXPECT_FALSE(fresh.users());
        const auto& last = service.requestLog().all().last();
        // Only the part after the last slash is compared, because {x} never equals the real
        // number: ".../{x}/groups" gives "groups". If the last logged request ends with it, the
        // run stopped at the failing step.
        EXPECT_TRUE(last.path.endsWith(QString::fromUtf8(test.path).section(u'/', -1))) << "no later request";
    }

    // Without a service text, the fixed one.
    useCase = std::make_unique<ProjectsUseCase>(client.get(), &cache, &groups);
    // An HTML body carries no service message, so the alert has to fall back to its fixed text.
    service.faults().add("GET", s("/api/v1/users/me"), Fault::scriptedAnswer(502, "<html>proxy</html>").times(1));
    const auto proxied = runOnce();
    const auto* error = std::get_if<ProjectsUseCaseError>(&*proxied);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, ProjectsUseCaseError::Kind::alert);
    EXPECT_EQ(error->message, s("An error occurred while getting project information."));
}

TEST_F(ProjectsUseCaseTest, UnusableAnswers)
{
    // Groups that are not all dictionaries, or none, keep the groups held and
    // the run goes on to the users.
    for (const char* body : { R"({"total_count": 2, "entries": [{"id": 1}, 7]})", R"({"total_count": 0, "entries": []})" }) {
        SCOPED_TRACE(body);
        QRVGroup held;
        held.commonName = s("Held");
        groups.setGroups({ held });
        service.faults().add("GET", s("/api/v1/enterprises/{x}/groups"), Fault::scriptedAnswer(200, body).times(1));
        const auto result = runOnce();
        ASSERT_TRUE(result);
        EXPECT_TRUE(std::holds_alternative<std::vector<QRVVolume>>(*result));
        ASSERT_EQ(groups.groups().size(), 1u);
        EXPECT_EQ(groups.groups().at(0).commonName, s("Held"));
    }

    // An answer that is no object, a list without entries, no users: no records.
    struct Case {
        const char* path;
        const char* body;
    };
    // These all arrive with status 200, so the run fails on content alone and reports jsonDecode,
    // not alert. An empty user list ends the run, unlike the empty group list above.
    for (const Case& test : std::vector<Case> { { "/api/v1/users/me", "[1, 2]" },
             { "/api/v1/enterprises/current", "\"acme\"" }, { "/api/v1/users", R"({"total_count": 0})" },
             { "/api/v1/users", R"({"total_count": 0, "entries": []})" },
             { "/api/v1/users", R"({"total_count": 1, "entries": ["bob"]})" } }) {
        SCOPED_TRACE(std::string(test.path) + " " + test.body);
        service.faults().add("GET", s(test.path), Fault::scriptedAnswer(200, test.body).times(1));
        const auto result = runOnce();
        ASSERT_TRUE(result);
        const auto* error = std::get_if<ProjectsUseCaseError>(&*result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, ProjectsUseCaseError::Kind::jsonDecode);
    }
}

TEST_F(ProjectsUseCaseTest, ReleasedUseCaseCompletesNeverAndAsksNoMore)
{
    service.faults().add("GET", s("/api/v1/enterprises/current"), Fault::delayedAnswer(300ms));
    int calls = 0;
    useCase->run([&](ProjectsResult) { ++calls; });
    ASSERT_TRUE(processEventsUntil([&] { return requestsTo("/enterprises/current") == 1; }));
    useCase.reset();
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(requestsTo("/users"), 0);
}

TEST(ProjectsRepositoryTest, FilterByShownNameIgnoringCaseAndComposition)
{
    const auto volume = [](const char* shown, bool home = false) {
        QRVVolume v;
        v.homeVolume = home;
        v.nameWithoutPrefix = QString::fromUtf8(shown);
        return v;
    };
    ProjectsRepository repository;
    repository.setVolumes({ volume("x", true), volume("Sales Plans"), volume("budget"), volume("Cafe\u0301") });
    EXPECT_EQ(repository.filtered().size(), 4u) << "an empty filter shows all";
    struct Case {
        const char* filter;
        QStringList shown;
    };
    for (const Case& test : std::vector<Case> { { "PLAN", { "Sales Plans" } }, { "my fold", { "x" } },
             { "caf\u00e9", { "Cafe\u0301" } }, { "nothing", {} } }) {
        repository.setFilterString(QString::fromUtf8(test.filter));
        QStringList shown;
        for (const QRVVolume& v : repository.filtered()) {
            shown.append(*v.nameWithoutPrefix);
        }
        EXPECT_EQ(shown, test.shown) << test.filter;
    }
    // A reload is filtered too.
    repository.setFilterString(s("bud"));
    repository.setVolumes({ volume("budget 2"), volume("other") });
    ASSERT_EQ(repository.filtered().size(), 1u);
    EXPECT_EQ(repository.filtered().at(0).nameWithoutPrefix, s("budget 2"));
}

TEST(JsonDictionariesTest, AllOrNothing)
{
    using foundation::Array;
    using foundation::Dictionary;
    using foundation::Value;
    // An empty array is a valid result of size 0. One string among dictionaries gives no result at
    // all, not a shorter list, so callers can tell "none" from "unusable".
    EXPECT_EQ(jsonDictionaries(Array {})->size(), 0u);
    EXPECT_EQ(jsonDictionaries(Array { std::vector<Value> { Value(Dictionary {}), Value(Dictionary {}) } })->size(), 2u);
    EXPECT_FALSE(jsonDictionaries(Array { std::vector<Value> { Value(Dictionary {}), Value(s("x")) } }));
}

} // namespace
} // namespace tessra::classic_browser
