/*
 * Runs the whole metadata window against a fake service: loading, read-only display, saving,
 * refused input, failed requests and folders. A test prepares the service's data, opens the
 * window, waits for the load, edits the fields directly and calls saveAction(). It then compares
 * the logged requests, the data the service holds and the alerts shown. Answers arrive through the
 * event loop, so expected results are awaited with processEventsUntil(), while settle() gives
 * unwanted requests or alerts time to appear before they are ruled out.
 */
#include "MetadataFixture.h"

#include <tessra/classic_actions_views/QRVMetadataWindowController.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/NotificationCenter.h>

#include <QApplication>
#include <QTest>

namespace tessra::classic_actions_views::testing {
namespace {

namespace L = classic_texts::LocalizedStrings;

// Counts the calls instead of setting a flag, so a close reported twice fails a comparison with 1
// just as a missing report does.
class RecordingDelegate : public QObject, public QRVMetadataWindowControllerDelegate {
public:
    void metaDataWindowControllerWillClose(QRVMetadataWindowController&) override { ++closed; }
    int closed = 0;
};

// Windows belong to the test bodies and are destroyed before the fixture, so the delegate whose
// address they are given outlives them.
class MetadataWindowTest : public MetadataFixture {
protected:
    // Both paths name the same item, one below the fixture's local folder and one on the service
    // with a leading slash. They are set before updateViews(), which starts the load. The item is
    // not there yet on return, so wait with loaded() before touching the editors.
    std::unique_ptr<QRVMetadataWindowController> open(const QString& localPath, const QString& remotePath)
    {
        auto controller = std::make_unique<QRVMetadataWindowController>(client.get(), manager.get());
        controller->setDelegate(&delegate);
        controller->setUrl(localURL(localPath));
        controller->setRelativePath(remotePath);
        controller->showWindow();
        controller->updateViews();
        return controller;
    }

    // Waits for the load that follows the given number of item reads.
    bool loaded(QRVMetadataWindowController& window, qsizetype reads = 1)
    {
        // The read count is what tells a reload from the load before it: right after a save the
        // old item is still present and the loading view may not be up yet, so the other two
        // conditions could hold too early.
        const bool done = processEventsUntil([&] {
            return itemReads() >= reads && !window.isLoadingViewShown() && window.item().has_value();
        });
        // Runs on after the condition is met, so that a surplus request or alert can show up
        // before the caller counts them.
        settle();
        if (!done) {
            ADD_FAILURE() << "reads " << itemReads() << " alerts " << alerts.shownAlerts().size();
        }
        return done;
    }

    // Reads of plan.pdf with its fields, as a load asks.
    qsizetype itemReads()
    {
        qsizetype found = 0;
        for (const auto& request : service.requestLog().matching("GET", "/api/v1/files/" + fileID)) {
            // Only loads ask for these fields. The existence check made by a save also reads the
            // file but is not counted here, whereas gets() does count it. Decoding fully makes the
            // comparison independent of whether the comma was percent-encoded.
            found += request.query.queryItemValue("fields", QUrl::FullyDecoded) == "path_collection,volumes" ? 1 : 0;
        }
        return found;
    }

    std::vector<QString> alertTexts() const
    {
        std::vector<QString> texts;
        for (const auto& shown : alerts.shownAlerts()) {
            texts.push_back(shown.alert.messageText);
        }
        return texts;
    }

    // The index is the place in the property list: 0 Title, 1 Count, 2 Due, 3 Notes. A larger
    // index throws, and the place must hold an editor, since the pointer is dereferenced.
    QRVPropertyTypeView& row(QRVMetadataWindowController& window, std::size_t index)
    {
        return *window.propertyViewController().rows().at(index);
    }

    RecordingDelegate delegate;
};

TEST_F(MetadataWindowTest, LoadsTheItemWithItsMetadataForAnEditor)
{
    // Stored before open(), so that the window's first and only load already finds it.
    service.directory().itemById(fileID)->tags = { "red", "<b>blue</b>" };
    storeValue(title, "string", "Spring");
    storeValue(count, "integer", 7);
    auto window = open("Plans/plan.pdf", "/Plans/plan.pdf");
    ASSERT_TRUE(loaded(*window));
    EXPECT_EQ(window->window()->windowTitle(), L::metadataWindowTitle() + " | plan.pdf");
    EXPECT_TRUE(window->canEditMetadata());
    EXPECT_FALSE(window->saveButton()->isHidden());
    EXPECT_FALSE(window->cancelButton()->isHidden());
    EXPECT_TRUE(window->closeButton()->isHidden());
    EXPECT_TRUE(window->notPermittedLabel()->isHidden());
    EXPECT_EQ(window->headerViewController().filenameLabel()->text(), "plan.pdf");
    EXPECT_EQ(window->tagViewController().tokenField()->text(), "red, <b>blue</b>");
    EXPECT_TRUE(window->tagViewController().tokenField()->isEnabled());
    ASSERT_EQ(window->propertyViewController().rows().size(), 4u);
    const QStringList names { "Title", "Count", "Due", "Notes" };
    // Due and Notes have no stored value, yet they get their rows, which stay empty.
    const QStringList values { "Spring", "7", "", "" };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(row(*window, i).titleLabel()->text(), names[i]);
        EXPECT_EQ(row(*window, i).currentValue(), values[i]);
        EXPECT_EQ(row(*window, i).titleLabel()->textFormat(), Qt::PlainText);
    }
    EXPECT_TRUE(alerts.shownAlerts().empty());
}

TEST_F(MetadataWindowTest, ALookerSeesOnlyCloseAndTheNoticeWithReadOnlyEditors)
{
    // Signing in comes before open(), so the window is created for this user from the start.
    signInAs(bob, "bob");
    service.directory().itemById(fileID)->tags = { "red" };
    storeValue(title, "string", "Spring");
    auto window = open("Plans/plan.pdf", "/Plans/plan.pdf");
    ASSERT_TRUE(loaded(*window));
    EXPECT_FALSE(window->canEditMetadata());
    EXPECT_TRUE(window->saveButton()->isHidden());
    EXPECT_TRUE(window->cancelButton()->isHidden());
    EXPECT_FALSE(window->closeButton()->isHidden());
    EXPECT_FALSE(window->notPermittedLabel()->isHidden());
    EXPECT_FALSE(window->tagViewController().tokenField()->isEnabled());
    EXPECT_EQ(window->tagViewController().tokenField()->toolTip(), "- red");
    EXPECT_FALSE(row(*window, 0).controlView()->isEnabled());
    EXPECT_EQ(row(*window, 0).controlView()->toolTip(), "Spring");

    window->closeButton()->click();
    // Waits for the window to vanish first, so the delegate's count is read after the close has
    // run its course.
    ASSERT_TRUE(processEventsUntil([&] { return !window->isWindowVisible(); }));
    EXPECT_EQ(delegate.closed, 1);
}

TEST_F(MetadataWindowTest, ASaveSendsExactlyTheChangesAndReloads)
{
    service.directory().itemById(fileID)->tags = { "red" };
    const qint64 titleValue = storeValue(title, "string", "Spring");
    storeValue(count, "integer", 7);
    const qint64 dueValue = storeValue(due, "date", "2024-03-05");
    auto window = open("Plans/plan.pdf", "/Plans/plan.pdf");
    ASSERT_TRUE(loaded(*window));

    // Nothing changed: only the existence check, no request, no reload.
    window->saveAction();
    // The absence of a request cannot be awaited as a condition, so a fixed time passes before the
    // log is read.
    settle(300ms);
    EXPECT_TRUE(changes().isEmpty());
    // One read from the load and one from the existence check; a reload would make it three.
    EXPECT_EQ(gets("/files/" + fileID), 2);
    // A save with nothing to send leaves observing off; the one below, which does send requests,
    // leaves it on.
    EXPECT_FALSE(window->isObserving());

    // Each edit leads to a different request. Changed tags are patched, Title has a stored value
    // and is put under that value's id, the cleared Due is deleted, and Notes had no value and is
    // posted. Count keeps its 7 and is not sent.
    window->tagViewController().tokenField()->setText("red, green");
    static_cast<QRVPropertyStringTypeView&>(row(*window, 0)).textField()->setText("Summer");
    static_cast<QRVPropertyDateTypeView&>(row(*window, 2)).datePicker().clearButton()->click();
    static_cast<QRVPropertyTextTypeView&>(row(*window, 3)).textView()->setPlainText("line one\nline two");
    window->saveAction();
    // The second load is the reload after the save, so the checks below see the finished requests
    // and refreshed editors.
    ASSERT_TRUE(loaded(*window, 2));
    EXPECT_EQ(changes(),
        QStringList({ "DELETE /property_values/" + QString::number(dueValue), "PATCH /files/" + fileID + "/tags",
            "POST /files/" + fileID + "/property_values", "PUT /property_values/" + QString::number(titleValue) }));
    EXPECT_EQ(service.directory().itemById(fileID)->tags, QStringList({ "red", "green" }));
    EXPECT_EQ(storedValue(title).value("string_value"), "Summer");
    EXPECT_TRUE(storedValue(due).isEmpty());
    EXPECT_EQ(storedValue(notes).value("text_value"), "line one\nline two");
    // The reload shows what the service holds.
    EXPECT_EQ(window->tagViewController().tokenField()->text(), "red, green");
    EXPECT_EQ(row(*window, 3).currentValue(), "line one\nline two");
    EXPECT_TRUE(window->isObserving());
    EXPECT_TRUE(alerts.shownAlerts().empty());

    // Removing every tag sends an empty list.
    window->tagViewController().tokenField()->setText(" , ");
    window->saveAction();
    ASSERT_TRUE(loaded(*window, 3));
    EXPECT_TRUE(service.directory().itemById(fileID)->tags.isEmpty());
}

TEST_F(MetadataWindowTest, InvalidInputIsRefusedWithOneAlertAndNothingIsSent)
{
    auto window = open("Plans/plan.pdf", "/Plans/plan.pdf");
    ASSERT_TRUE(loaded(*window));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        const char* what;
        QString tags;
        QString title;
        QString count;
        QString alert;
    };
    // Tags are checked first, so the first case reports only the emoji although its 51-character
    // title is too long as well. In the last case the tag sits exactly at the limit of 190 and
    // passes, while both property failures share one alert, each on a line ending in a break.
    const Case cases[] = {
        { "emoji tag, before the properties", "ok, a" + emoji, QString(51, u'x'), {},
            L::metadataAlertTagInvalidChar(emoji) },
        { "long tag", QString(191, u't'), {}, {}, L::metadataAlertTagInvalidLength(190) },
        { "two properties", QString(190, u't'), QString(51, u'x'), "1234567890",
            L::metadataAlertPropertyInvalidLength("Title", 50) + "\n"
                + L::metadataAlertPropertyInvalidLengthDigit("Count", 9) + "\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->tagViewController().tokenField()->setText(c.tags);
        static_cast<QRVPropertyStringTypeView&>(row(*window, 0)).textField()->setText(c.title);
        static_cast<QRVPropertyStringTypeView&>(row(*window, 1)).textField()->setText(c.count);
        // The cases share one window and its alerts add up, so the count is taken anew before each
        // save.
        const std::size_t before = alerts.shownAlerts().size();
        window->saveAction();
        ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == before + 1; }));
        EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, c.alert);
    }
    settle();
    // Validation comes before any traffic: after three refused saves the log holds only the read
    // of the first load.
    EXPECT_TRUE(changes().isEmpty());
    EXPECT_EQ(gets("/files/" + fileID), 1) << "not even the existence check";
}

TEST_F(MetadataWindowTest, EachFailedRequestGivesOneAlertAndTheDrainReloadsOnce)
{
    storeValue(title, "string", "Spring");
    const qint64 countValue = storeValue(count, "integer", 7);
    auto window = open("Plans/plan.pdf", "/Plans/plan.pdf");
    ASSERT_TRUE(loaded(*window));
    // Fails only the first tag request. Its message, "down", is expected as the second line of the
    // alert.
    service.faults().add("PATCH", "/api/v1/files/{id}/tags", Fault::errorAnswer(500, "internal_error", "down").times(1));
    // Gone meanwhile: the deletion answers 404.
    service.directory().itemById(fileID)->propertyValues.removeIf(
        [&](const tessra::testing::FakePropertyValue& value) { return value.id == countValue; });
    window->tagViewController().tokenField()->setText("new");
    static_cast<QRVPropertyStringTypeView&>(row(*window, 0)).textField()->setText("Summer");
    // The window still knows the value that the service has just lost, so clearing the field asks
    // for a deletion that cannot succeed.
    static_cast<QRVPropertyStringTypeView&>(row(*window, 1)).textField()->clear();
    window->saveAction();
    ASSERT_TRUE(loaded(*window, 2));
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 2; }));
    settle(300ms);
    std::vector<QString> texts = alertTexts();
    // The two failures may come back in either order, so both lists are sorted before they are
    // compared.
    std::sort(texts.begin(), texts.end());
    std::vector<QString> expected { L::metadataAlertTagOperation() + "\ndown",
        L::metadataAlertPropertyOperation("Count") + "\nNo such property value." };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
    // Three requests were sent and two of them failed, yet the item was read just once more, after
    // the first load.
    EXPECT_EQ(itemReads(), 2) << "one reload";
    EXPECT_EQ(storedValue(title).value("string_value"), "Summer") << "the other request is unaffected";
    // The typed "new" is gone: the reload replaces the failed edit with the service's own tags, of
    // which there are none.
    EXPECT_TRUE(window->tagViewController().tokenField()->text().isEmpty());

    // A failure of another window's request shows here too; an unknown operation has no title.
    foundation::NotificationCenter::defaultCenter().post(classic_actions::metadataOperationDidFailNotification, nullptr,
        foundation::Dictionary { { "operation", QStringLiteral("elsewhere") }, { "error", QStringLiteral("<b>x</b>") } });
    // An alert is a title, a line break and the error text. With an empty title it starts with the
    // break, and the markup in the error stays as it is.
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 3; }));
    EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, "\n<b>x</b>");
}

TEST_F(MetadataWindowTest, AVanishedItemOrAFailedLoadIsReportedAndNothingIsSent)
{
    auto window = open("Plans/plan.pdf", "/Plans/plan.pdf");
    ASSERT_TRUE(loaded(*window));
    // Gives the save something to send, so that the empty request log below shows that the
    // existence check stopped it.
    static_cast<QRVPropertyStringTypeView&>(row(*window, 0)).textField()->setText("Summer");
    service.directory().itemById(fileID)->trashed = true;
    window->saveAction();
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 1; }));
    settle();
    EXPECT_FALSE(window->isLoadingViewShown());
    EXPECT_TRUE(changes().isEmpty());
    EXPECT_FALSE(alerts.shownAlerts().back().alert.messageText.isEmpty());
    EXPECT_EQ(sink->texts(logging::Level::Error).filter("[Metadata] Error: /Plans/plan.pdf").size(), 1);

    // A load that fails keeps the window open and shows the default text without a service message.
    service.faults().add("GET", "/api/v1/files/{id}", Fault::scriptedAnswer(502, "not json"));
    // Starts a fresh load, which now meets the scripted answer. Its body is not JSON, so there is
    // no service message to show.
    window->updateViews();
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 2; }));
    EXPECT_FALSE(window->isLoadingViewShown());
    EXPECT_TRUE(window->isWindowVisible());
}

TEST_F(MetadataWindowTest, AFolderIsLoadedAsAFolder)
{
    auto window = open("Plans/Docs", "/Plans/Docs");
    // loaded() does not fit here, since it counts reads of plan.pdf only and this window reads
    // another item.
    ASSERT_TRUE(processEventsUntil([&] { return window->item().has_value() && !window->isLoadingViewShown(); }));
    EXPECT_TRUE(window->item()->isFolder());
    EXPECT_TRUE(window->canEditMetadata());
    // The folder gets the same four rows as the file, so the property list does not depend on the
    // item being a file.
    EXPECT_EQ(window->propertyViewController().rows().size(), 4u);
}

} // namespace
} // namespace tessra::classic_actions_views::testing
