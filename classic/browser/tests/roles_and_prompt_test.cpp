/*
 * Checks three independent pieces: the mapping between raw numbers and volume roles, the
 * placeholder node shown while loading, and the prompt that asks for a folder name. The prompt
 * asks its delegate for a suggestion when it is shown, and on a button or Return it first sets its
 * own answer and then calls the delegate, which reads the answer back through name().
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/Node.h"
#include "tessra/classic_browser/SuggestFolderNameViewController.h"
#include "tessra/classic_browser/VolumeUserRole.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tessra::classic_browser {
namespace {

using testing::s;

TEST(VolumeUserRoleTest, RawValuesNamesAndMemberListOrder)
{
    // role is empty and name null for numbers outside -1 to 5; name is read only when a role came
    // back.
    struct Case {
        qint64 raw;
        std::optional<VolumeUserRole> role;
        const char* name;
    };
    for (const Case& test : std::vector<Case> { { 0, VolumeUserRole::owner, "Owner" },
             { 1, VolumeUserRole::manager, "Manager" }, { 2, VolumeUserRole::editor, "Editor" },
             { 3, VolumeUserRole::viewer, "Viewer" }, { 4, VolumeUserRole::previewer, "Previewer" },
             { 5, VolumeUserRole::uploader, "Uploader" }, { -1, VolumeUserRole::unknown, "Unknown" },
             { 6, std::nullopt, nullptr }, { -2, std::nullopt, nullptr } }) {
        const auto role = volumeUserRoleFromRawValue(test.raw);
        EXPECT_EQ(role, test.role) << test.raw;
        if (role) {
            EXPECT_EQ(rawValue(*role), test.raw);
            EXPECT_EQ(localizedName(*role), s(test.name));
        }
    }
    // The member list puts uploader (5) before previewer (4), so it cannot be produced by sorting
    // the raw values.
    EXPECT_EQ(memberListRoleOrder[4], VolumeUserRole::uploader);
    EXPECT_EQ(memberListRoleOrder[5], VolumeUserRole::previewer);
    EXPECT_EQ(std::count(memberListRoleOrder.begin(), memberListRoleOrder.end(), VolumeUserRole::unknown), 0);
}

TEST(NodeTest, LoadingPlaceholder)
{
    const Node row(s("12"), s("Docs"), Node::Type::folder, false);
    EXPECT_EQ(row.ID(), s("12"));
    EXPECT_EQ(row.type(), Node::Type::folder);
    const Node loading = Node::loadingPlaceholder();
    EXPECT_TRUE(loading.isLoading());
    EXPECT_EQ(loading.title(), s("Loading..."));
    EXPECT_EQ(loading.type(), Node::Type::file);
}

class RecordingPromptDelegate : public QObject, public SuggestFolderNameViewControllerDelegate {
public:
    std::optional<QString> suggestion;
    QStringList calls;

    std::optional<QString> suggestedName() const override { return suggestion; }
    void cancelButtonClick(SuggestFolderNameViewController& prompt) override
    {
        calls.append(s("cancel:") + prompt.name().value_or(s("<none>")));
    }
    void createButtonClick(SuggestFolderNameViewController& prompt) override
    {
        calls.append(s("create:") + prompt.name().value_or(s("<none>")) + u'@' + prompt.parentID().value_or(s("")));
    }
};

TEST(SuggestFolderNameViewControllerTest, AnswersByButtonAndReturn)
{
    auto prompt = SuggestFolderNameViewController::instantiate();
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(SuggestFolderNameViewController::instantiate()) << "the layout serves every conflict";
    RecordingPromptDelegate delegate;
    // Must be set before the prompt is shown, which is when the name field is filled.
    delegate.suggestion = s("Docs 2");
    prompt->setDelegate(&delegate);
    prompt->setParentID(s("77"));
    prompt->setURL(QUrl::fromLocalFile(s("/tmp/Docs")));
    QWidget* view = prompt->view();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_EQ(prompt->nameField()->text(), s("Docs 2"));

    QTest::mouseClick(prompt->createButton(), Qt::LeftButton);
    prompt->nameField()->setText(s(""));
    QTest::keyClick(prompt->nameField(), Qt::Key_Return);
    QTest::mouseClick(prompt->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(delegate.calls, (QStringList { "create:Docs 2@77", "create:@77", "cancel:<none>" }));
    EXPECT_FALSE(prompt->name());

    // Without a delegate only the answer changes; no suggestion keeps the text.
    prompt->setDelegate(nullptr);
    prompt->nameField()->setText(s("kept"));
    // Showing the prompt again is what would refill the field from a suggestion.
    view->hide();
    view->show();
    EXPECT_EQ(prompt->nameField()->text(), s("kept"));
    prompt->create();
    EXPECT_EQ(prompt->name(), s("kept"));
    EXPECT_EQ(delegate.calls.size(), 3);
}

} // namespace
} // namespace tessra::classic_browser
