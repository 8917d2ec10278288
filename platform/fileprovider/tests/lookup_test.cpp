/*
 * Exercises the lookups a manager offers between item identifiers and paths, plus its requests to
 * the system, its temporary folder and its services. The fixture registers one domain and fills
 * its replica with a small tree, and the tests then ask through the manager and compare the
 * answers with that tree. The calls answer through handlers, which the wait helper turns into
 * results that can be checked in line. The tables mix valid input with identifiers and paths that
 * have to be refused, so a change in validation shows up as one named case.
 */
#include <tessra/testing/ScriptedExtension.h>

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

using namespace tessra::fileprovider;
using namespace tessra::fileprovider::testing;
using tessra::foundation::Progress;
using tessra::foundation::Result;

namespace {

const QString domainId = QStringLiteral("tessra.example.com");

// SystemFixture supplies the system, the scripted extension, the scratch folder and the add and
// wait helpers; this class adds a manager and a filled replica on top.
class LookupTest : public ::testing::Test, public SystemFixture {
protected:
    // Builds root > p1 "Project" > f2 "Folder" > d3 "Doc.txt", and two items that cannot have a
    // path. The domain is added first because the manager and the replica entries refer to it.
    void SetUp() override
    {
        ASSERT_TRUE(add(domainId).ok());
        manager = Manager::forDomain(Domain(domainId, QString()));
        ASSERT_NE(manager, nullptr);
        system.putInReplica(domainId, folder(QStringLiteral("p1"), ItemIdentifier::rootContainer().text(), QStringLiteral("Project")));
        system.putInReplica(domainId, folder(QStringLiteral("f2"), QStringLiteral("p1"), QStringLiteral("Folder")));
        system.putInReplica(domainId, file(QStringLiteral("d3"), QStringLiteral("f2"), QStringLiteral("Doc.txt")));
        // Joined without a check, this name would give "/Project/..", which is the domain root
        // itself.
        system.putInReplica(domainId, file(QStringLiteral("up"), QStringLiteral("p1"), QStringLiteral("..")));
        // No item "nowhere" is put in the replica, so the walk up from this one breaks off before
        // it reaches the root.
        system.putInReplica(domainId, file(QStringLiteral("orphan"), QStringLiteral("nowhere"), QStringLiteral("Lost")));
        root = system.domainRootPath(domainId);
    }

    // Wraps the asynchronous lookup so that a test can read its outcome as a plain result.
    Result<QString> pathOf(const QString& identifier)
    {
        return wait<QString>([&](Handler<QString> done) { manager->userVisiblePath(ItemIdentifier(identifier), done); });
    }
    // The call is static and gets no domain, so the domain has to be worked out from the path
    // alone.
    Result<UserVisibleItem> itemAt(const QString& path)
    {
        return wait<UserVisibleItem>([&](Handler<UserVisibleItem> done) { Manager::identifierForUserVisibleFile(path, done); });
    }

    std::shared_ptr<Manager> manager;
    // Carries no trailing slash: the tables append "/Project" to it, and the root container's own
    // path must equal it exactly.
    QString root;
};

TEST_F(LookupTest, PathsOfItemsStayUnderTheDomainRoot)
{
    struct Case {
        QString identifier;
        // An empty string and no value differ here: the first expects the root itself, the second
        // expects an error.
        std::optional<QString> path; // relative to the root; none: an error
    };
    const Case cases[] = {
        { ItemIdentifier::rootContainer().text(), QString() },
        { QStringLiteral("p1"), QStringLiteral("/Project") },
        { QStringLiteral("d3"), QStringLiteral("/Project/Folder/Doc.txt") },
        { QString(), std::nullopt },
        { QStringLiteral("p1/../.."), std::nullopt },
        { QStringLiteral("d3") + QChar(u'\0'), std::nullopt },
        { QStringLiteral("unknown"), std::nullopt },
        { QStringLiteral("up"), std::nullopt },     // its name would leave its folder
        { QStringLiteral("orphan"), std::nullopt }, // its parent is unknown
        { ItemIdentifier::trashContainer().text(), std::nullopt },
    };
    for (const auto& c : cases) {
        // The trace is a C string and stops at a NUL, so a failure of the "d3" plus NUL case is
        // labelled just "d3", like the plain one.
        SCOPED_TRACE(qPrintable(c.identifier));
        const auto path = pathOf(c.identifier);
        if (c.path) {
            // A fatal check, since the value is read next; it also leaves the test, so later cases
            // do not run after a failure here.
            ASSERT_TRUE(path.ok());
            EXPECT_EQ(path.value(), root + *c.path);
        } else {
            ASSERT_FALSE(path.ok());
            // Malformed, unknown and unreachable identifiers must give the same code, so callers
            // need to handle just one.
            EXPECT_TRUE(errors::is(path.error(), errors::FileProviderCode::NoSuchItem));
        }
    }
}

TEST_F(LookupTest, PathsNameTheirItems)
{
    struct Case {
        QString path; // appended to the root
        std::optional<QString> identifier;
    };
    // Dot segments are allowed as long as the result stays under the root:
    // "/Project/./Folder/../Folder/Doc.txt" reduces to the plain path of d3, while "/../elsewhere"
    // climbs out and must fail.
    const Case cases[] = {
        { QString(), ItemIdentifier::rootContainer().text() },
        { QStringLiteral("/Project/Folder/Doc.txt"), QStringLiteral("d3") },
        { QStringLiteral("/Project/./Folder/../Folder/Doc.txt"), QStringLiteral("d3") },
        { QStringLiteral("/Project/Missing"), std::nullopt },
        { QStringLiteral("/../elsewhere"), std::nullopt },
        { QStringLiteral("/Project/Folder/Doc.txt") + QChar(u'\0'), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.path));
        const auto found = itemAt(root + c.path);
        if (c.identifier) {
            ASSERT_TRUE(found.ok());
            EXPECT_EQ(found->identifier.text(), *c.identifier);
            // The path alone has to lead back to the right domain as well as to the right item.
            EXPECT_EQ(found->domainIdentifier, domainId);
        } else {
            EXPECT_FALSE(found.ok());
        }
    }
    EXPECT_FALSE(itemAt(QStringLiteral("Project/Folder")).ok()) << "a relative path names nothing";
}

TEST_F(LookupTest, TheRootLevelAncestorIsTheItemRightUnderTheRoot)
{
    struct Case {
        QString identifier;
        std::optional<QString> ancestor;
    };
    // From d3 the walk goes d3, f2, p1 and stops at p1, whose parent is the root. An item already
    // at that level is its own answer, and the root has none.
    const Case cases[] = {
        { QStringLiteral("d3"), QStringLiteral("p1") },
        { QStringLiteral("p1"), QStringLiteral("p1") },
        { ItemIdentifier::rootContainer().text(), std::nullopt },
        { QStringLiteral("orphan"), std::nullopt },
        { QStringLiteral("a/b"), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.identifier));
        const auto ancestor = wait<ItemIdentifier>(
            [&](Handler<ItemIdentifier> done) { manager->rootLevelAncestor(ItemIdentifier(c.identifier), done); });
        if (c.ancestor) {
            ASSERT_TRUE(ancestor.ok());
            EXPECT_EQ(ancestor->text(), *c.ancestor);
        } else {
            EXPECT_FALSE(ancestor.ok());
        }
    }
}

// The order of the calls matters: the removal in the middle splits the requests into those that
// succeed and those that must fail, and the records are read at the end.
TEST_F(LookupTest, TheManagerRecordsWhatItAsksOfTheSystem)
{
    EXPECT_TRUE(wait<void>([&](Handler<void> done) { manager->signalEnumerator(ItemIdentifier::workingSet(), done); }).ok());
    EXPECT_TRUE(wait<void>([&](Handler<void> done) { manager->disconnect(QStringLiteral("Terminate"), {}, done); }).ok());
    EXPECT_TRUE(wait<void>([&](Handler<void> done) { manager->waitForChangesOnItemsBelow(ItemIdentifier(QStringLiteral("p1")), done); }).ok());
    EXPECT_TRUE(wait<std::optional<QString>>([&](Handler<std::optional<QString>> done) {
        Manager::removeDomain(manager->domain(), DomainRemovalMode::PreserveDirtyUserData, done);
    }).ok());
    EXPECT_EQ(extension->invalidations.load(), 0) << "no extension was made, so none is invalidated";
    // Gone now: the next requests for the domain fail.
    EXPECT_FALSE(wait<void>([&](Handler<void> done) { manager->disconnect(QStringLiteral("Again"), DisconnectOption::Temporary, done); }).ok());
    EXPECT_FALSE(wait<std::optional<QString>>([&](Handler<std::optional<QString>> done) {
        Manager::removeDomain(manager->domain(), DomainRemovalMode::RemoveAll, done);
    }).ok());

    // The records include refused requests: two disconnections and two removals are listed
    // although the second of each failed.
    ASSERT_EQ(system.enumeratorSignals().size(), 1u);
    EXPECT_EQ(system.enumeratorSignals()[0].container, ItemIdentifier::workingSet());
    const auto disconnections = system.disconnections();
    ASSERT_EQ(disconnections.size(), 2u);
    EXPECT_EQ(disconnections[0].reason, QStringLiteral("Terminate"));
    // The first disconnection passed empty braces, which must arrive as an empty option set.
    EXPECT_EQ(disconnections[0].options, DisconnectOptions());
    EXPECT_EQ(disconnections[1].options, DisconnectOptions(DisconnectOption::Temporary));
    const auto removals = system.removals();
    ASSERT_EQ(removals.size(), 2u);
    EXPECT_EQ(removals[0].mode, DomainRemovalMode::PreserveDirtyUserData);
    EXPECT_EQ(removals[1].mode, DomainRemovalMode::RemoveAll);
}

TEST_F(LookupTest, DomainsNeedAFolderSafeIdentifierAndGetAPrivateTemporaryFolder)
{
    // The identifier becomes a folder name below "tmp/", so it has to be exactly one path
    // component: ".." would name the scratch folder itself, and "a/b" a nested one.
    for (const QString& bad : { QString(), QStringLiteral(".."), QStringLiteral("a/b") }) {
        SCOPED_TRACE(qPrintable(bad));
        EXPECT_FALSE(add(bad).ok());
    }
    const auto temporary = manager->temporaryDirectory();
    ASSERT_TRUE(temporary.ok());
    EXPECT_EQ(temporary.value(), scratch.filePath(QStringLiteral("tmp/") + domainId));
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(temporary.value()).constData(), &status), 0);
    // The mask drops the file type bits from the mode; what is left must grant access to the owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // A manager is handed out even for a domain that was not added; the refusal comes when its
    // temporary folder is asked for.
    EXPECT_FALSE(Manager::forDomain(Domain(QStringLiteral("unknown"), QString()))->temporaryDirectory().ok());

    EXPECT_TRUE(wait<void>([](Handler<void> done) { Manager::removeAllDomains(done); }).ok());
    EXPECT_TRUE(system.domains().empty());
}

// Uses no fixture, so no system is set up and the manager has nothing to talk to.
TEST(ManagerWithoutSystemTest, AnswersProviderNotFound)
{
    EXPECT_EQ(Manager::forDomain(Domain(domainId, QString())), nullptr);
    const auto added = SystemFixture::wait<void>([](Handler<void> done) { Manager::addDomain(Domain(domainId, QString()), done); });
    ASSERT_FALSE(added.ok());
    EXPECT_TRUE(errors::is(added.error(), errors::FileProviderCode::ProviderNotFound));
    // Built directly, because forDomain gives null here and could not be used to reach the method.
    EXPECT_FALSE(Manager(Domain(domainId, QString())).temporaryDirectory().ok());
}

// A service that lets in only the host program.
class HostOnlySource final : public ServiceSource {
public:
    class Endpoint final : public ServiceEndpoint {
    public:
        // Decides per connection from the peer's bundle identifier: a match gets a new object,
        // anything else an authentication error.
        Result<std::shared_ptr<ServiceObject>> acceptConnection(const ServicePeer& peer) override
        {
            if (peer.bundleIdentifier != QStringLiteral("com.harrowfield.tessra.macos"))
                return errors::fileProviderError(errors::FileProviderCode::NotAuthenticated);
            return std::make_shared<ServiceObject>();
        }
    };
    // This name is the key under which the source is found in the service map.
    QString serviceName() const override { return QStringLiteral("com.harrowfield.tessra.extension-service"); }
    std::shared_ptr<ServiceEndpoint> makeListenerEndpoint() override { return std::make_shared<Endpoint>(); }
};

TEST_F(LookupTest, ServicesOfTheItemAtAPathConnectWithTheCheckedPeer)
{
    // Answers before it returns its progress, so the caller has to cope with a completion that
    // runs inside the call.
    extension->onServices = [](const ItemIdentifier&, Handler<std::vector<std::shared_ptr<ServiceSource>>> completion) {
        completion(std::vector<std::shared_ptr<ServiceSource>> { std::make_shared<HostOnlySource>() });
        return Progress::create();
    };
    const auto services = wait<ServiceMap>([&](Handler<ServiceMap> done) { Manager::servicesForItemAtPath(root, done); });
    ASSERT_TRUE(services.ok());
    ASSERT_EQ(services->count(QStringLiteral("com.harrowfield.tessra.extension-service")), 1u);
    const auto connected = wait<std::shared_ptr<ServiceObject>>([&](Handler<std::shared_ptr<ServiceObject>> done) {
        // The test names no peer itself, so success shows that the one presented on its behalf
        // carries the identifier the endpoint expects.
        services->at(QStringLiteral("com.harrowfield.tessra.extension-service"))->connect(done);
    });
    ASSERT_TRUE(connected.ok());
    EXPECT_NE(connected.value(), nullptr);
    EXPECT_FALSE(wait<ServiceMap>([&](Handler<ServiceMap> done) { Manager::servicesForItemAtPath(root + QStringLiteral("/None"), done); }).ok());
}

} // namespace
