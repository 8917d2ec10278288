/*
 * Checks the web address made for an item and the two actions that use it: copying it, and copying
 * and opening it. The first test calls the address function directly. The others send an action
 * through the system to a started extension, while recorders stand in for the pasteboard and the
 * URL opener and keep what reaches them. A copied address is also fetched from the test service,
 * to show that it leads to the item's page.
 */
#include "ExtensionFixture.h"

#include "tessra/file_provider/CustomActions.h"

#include <tessra/appkit/Pasteboard.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/system/URLOpener.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::processEventsUntil;

TEST(ItemWebURL, MyFolderIsWrittenZeroOthersUnchanged)
{
    EXPECT_EQ(itemWebURL(s("tessra.example.com"), fp::ItemIdentifier(s("01")))->toString(), s("https://tessra.example.com/f/0"));
    EXPECT_EQ(itemWebURL(s("tessra.example.com"), fp::ItemIdentifier(s("4711")))->toString(),
        s("https://tessra.example.com/f/4711"));
    // A domain no backend has keeps its port: the page is where the service is.
    EXPECT_EQ(itemWebURL(s("files.example.com:8443"), fp::ItemIdentifier(s("9")))->toString(),
        s("https://files.example.com:8443/f/9"));
    // A slash inside an id must not start a new path segment, so it is encoded: "a/b" becomes
    // "a%2Fb". The fully encoded form is compared because it shows the escape.
    EXPECT_EQ(itemWebURL(s("tessra.example.com"), fp::ItemIdentifier(s("a/b")))->toString(QUrl::FullyEncoded),
        s("https://tessra.example.com/f/a%2Fb"));
    EXPECT_FALSE(itemWebURL(s("bad host!"), fp::ItemIdentifier(s("9"))));
    // In a URL the text before an "@" is user information, so "evil" would not be part of the
    // host. Such a domain gives no address at all.
    EXPECT_FALSE(itemWebURL(s("evil@tessra.example.com"), fp::ItemIdentifier(s("9"))));
    EXPECT_FALSE(itemWebURL(s("tessra.example.com"), fp::ItemIdentifier(s(""))));
}

class CustomActions : public ExtensionFixture {
public:
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        ASSERT_TRUE(start());
    }

    // Waits for the answer in the event loop. A call that stays unanswered fails the test and
    // returns a Test.NoAnswer error.
    foundation::Result<void> perform(const QString& action, std::vector<fp::ItemIdentifier> identifiers)
    {
        auto call = system.performAction(domain, action, std::move(identifiers));
        EXPECT_TRUE(processEventsUntil([&] { return call.isAnswered(); }));
        return call.isAnswered() ? call.result() : foundation::Result<void>(foundation::Error(s("Test.NoAnswer"), 1));
    }

    appkit::RecordingPasteboard pasteboard;
    // Holds a reference to the recorder above, so it must be declared after it: members are
    // destroyed in reverse order, and the recorder has to outlive it. The same goes for the opener
    // below.
    appkit::ScopedPasteboard installedPasteboard { pasteboard };
    system::RecordingURLOpener opener;
    system::ScopedURLOpener installedOpener { opener };
};

TEST_F(CustomActions, CopyTakesTheFirstItemAndOpenAlsoOpensIt)
{
    // Two items are passed, but just the first is copied; its id "01" appears as "/f/0".
    ASSERT_TRUE(perform(actions::copyURL, { fp::ItemIdentifier(s("01")), fp::ItemIdentifier(report) }).ok());
    // The domain's backend gives the scheme and the port.
    const QString web = service.webBase().toString();
    EXPECT_EQ(pasteboard.strings, std::vector<QString> { web + s("/f/0") });
    EXPECT_EQ(pasteboard.clears, 1);
    EXPECT_TRUE(opener.opened.empty());

    ASSERT_TRUE(perform(actions::copyAndOpenURL, { fp::ItemIdentifier(report) }).ok());
    // Equality with a single string shows that the address copied before was replaced, not added
    // to.
    EXPECT_EQ(pasteboard.strings, std::vector<QString> { web + s("/f/") + report });
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened.front().toString(), web + s("/f/") + report);
    // What was copied opens the item's page.
    QNetworkAccessManager browser;
    // The caller owns the reply. Being declared after the manager, it is deleted first.
    std::unique_ptr<QNetworkReply> page(browser.get(QNetworkRequest(opener.opened.front())));
    ASSERT_TRUE(processEventsUntil([&] { return page->isFinished(); }));
    EXPECT_EQ(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_TRUE(page->readAll().contains("<h1>report.txt</h1>"));
    // The counter-check: an unknown id gives 404, so the 200 above does depend on the item.
    std::unique_ptr<QNetworkReply> missing(browser.get(QNetworkRequest(QUrl(web + s("/f/999999")))));
    ASSERT_TRUE(processEventsUntil([&] { return missing->isFinished(); }));
    EXPECT_EQ(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    EXPECT_TRUE(lines(logging::Level::Info)
                    .contains(s("actionIdentifier: ") + actions::copyAndOpenURL + s(" onItemsWithIdentifiers: [\"") + report
                        + s("\"]")));
}

TEST_F(CustomActions, UnknownActionsAndCopiesWithoutItemsAreUnsupported)
{
    const auto unsupported = fp::errors::cocoaError(fp::errors::CocoaCode::FeatureUnsupported);
    // The upper-case row shows that action names are compared with regard to case. The last two
    // rows name known actions but pass no items.
    for (const auto& [action, items] : std::vector<std::pair<QString, std::vector<fp::ItemIdentifier>>> {
             { actions::copyURL.toUpper(), { fp::ItemIdentifier(report) } },
             { s("com.example.other"), { fp::ItemIdentifier(report) } },
             { actions::copyURL, {} },
             { actions::copyAndOpenURL, {} },
         }) {
        SCOPED_TRACE(action.toStdString());
        const auto answer = perform(action, items);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), unsupported);
    }
    EXPECT_TRUE(pasteboard.strings.empty());
    // A refused action must not even clear the pasteboard, so what was copied earlier stays.
    EXPECT_EQ(pasteboard.clears, 0);
    EXPECT_TRUE(opener.opened.empty());
}
