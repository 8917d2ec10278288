/*
 * Tests two date controls in real windows: a picker that opens a calendar popover when it takes
 * the focus, and a text field with calendar and clear buttons. A day clicked in the calendar
 * travels to the control and on to its observers or its text, while a date set on the control
 * moves a loaded calendar. A delegate may keep the picker's popover from opening. The last test
 * checks that the date text does not depend on the default locale.
 */
#include "tessra/classic_controls/DatePickerViewController.h"
#include "tessra/classic_controls/QPDDatePicker.h"

#include <tessra/classic_util/DateUtilities.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <optional>

namespace tessra::classic_controls {
namespace {

// A delegate that answers as told and tries to resign the picker while asked.
class PopoverDelegate : public QObject, public QPDDatePickerDelegate {
public:
    explicit PopoverDelegate(bool answer)
        : answer_(answer)
    {
    }
    bool datePickerShouldShowPopover(QPDDatePicker& picker) override
    {
        ++asked;
        // Calls back into the picker while it waits for the answer, which is the moment when
        // giving up the focus must be refused.
        resignedWhileAsked = picker.resignFirstResponder();
        return answer_;
    }
    int asked = 0;
    // Empty until the picker has asked, so a refusal is not confused with a question that never
    // came.
    std::optional<bool> resignedWhileAsked;

private:
    bool answer_;
};

class PickerWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        picker = new QPDDatePicker(&window);
        layout->addWidget(other);
        layout->addWidget(picker);
        window.show();
        window.activateWindow();
        // A widget reports hasFocus only in the active window, so the focus checks mean nothing
        // before this succeeds.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The line edit takes the focus first, so that focusing the picker in a test is a real
        // change.
        other->setFocus();
    }
    void TearDown() override { picker->popover().close(); }

    QWidget window;
    QLineEdit* other = nullptr;
    QPDDatePicker* picker = nullptr;
};

TEST_F(PickerWindow, ADecliningDelegateGetsTheFocusWithoutAPopover)
{
    PopoverDelegate declining(false);
    picker->setDatePickerDelegate(&declining);
    QTest::mouseClick(picker, Qt::LeftButton);
    EXPECT_TRUE(picker->hasFocus());
    // One click asks the delegate exactly once, and a refusal stops the popover but not the focus.
    EXPECT_EQ(declining.asked, 1);
    EXPECT_FALSE(picker->popover().isShown());
}

TEST_F(PickerWindow, WithoutTheDelegateOperationThePopoverAlwaysOpens)
{
    // The delegate is passed as a QObject, so one that lacks the operation is accepted; the
    // popover then opens without a question.
    QObject plain;
    picker->setDatePickerDelegate(&plain);
    EXPECT_EQ(picker->preferredPopoverEdge(), appkit::PopoverEdge::Right);
    EXPECT_TRUE(picker->becomeFirstResponder());
    EXPECT_TRUE(picker->popover().isShown());
}

TEST_F(PickerWindow, ResigningIsRefusedWhilePresentingAndClosesThePopoverAfterwards)
{
    PopoverDelegate agreeing(true);
    picker->setDatePickerDelegate(&agreeing);
    picker->becomeFirstResponder();
    ASSERT_EQ(agreeing.asked, 1);
    EXPECT_EQ(agreeing.resignedWhileAsked, false);
    ASSERT_TRUE(picker->popover().isShown());
    // This flag covers only the act of presenting. It is false again although the popover is up,
    // and from here resigning is accepted and closes the popover.
    EXPECT_FALSE(picker->isShowingPopover());
    EXPECT_TRUE(picker->resignFirstResponder());
    EXPECT_FALSE(picker->popover().isShown());
}

TEST_F(PickerWindow, APickedDayReachesTheControlAndItsObserversAtOnceKeepingTheTime)
{
    picker->setDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 30)));
    QDateTime model;
    QObject::connect(picker, &QDateTimeEdit::dateTimeChanged, [&](const QDateTime& value) { model = value; });
    picker->becomeFirstResponder();
    QCalendarWidget* const calendar = picker->controller().datePicker();
    EXPECT_EQ(calendar->selectedDate(), QDate(2024, 3, 5)) << "the calendar starts at the control's date";

    calendar->setSelectedDate(QDate(2024, 4, 20));
    // setSelectedDate does not emit clicked, so the signal a user's click would send is emitted by
    // hand.
    Q_EMIT calendar->clicked(QDate(2024, 4, 20));
    EXPECT_EQ(picker->date(), QDate(2024, 4, 20));
    // Only the day is replaced: 5 March 14:30 with 20 April picked becomes 20 April 14:30.
    EXPECT_EQ(picker->time(), QTime(14, 30));
    EXPECT_EQ(model, picker->dateTime());

    picker->setDate(QDate(2025, 1, 2));
    EXPECT_EQ(calendar->selectedDate(), QDate(2025, 1, 2)) << "the calendar follows the control";
}

class DateField : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(controller.view());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // There is no popover before the first opening, and not every test opens one.
        if (controller.popover()) {
            controller.popover()->close();
        }
    }

    DatePickerViewController controller;
    QWidget window;
};

TEST_F(DateField, TheCalendarButtonTogglesAFreshPopoverAroundTheSameContent)
{
    QToolButton& button = *controller.calendarButton();
    controller.calenderAction(button);
    ASSERT_NE(controller.popover(), nullptr);
    EXPECT_TRUE(controller.popover()->isShown());
    DatePickerPopoverContentViewController* const content = &controller.contentViewController();
    EXPECT_EQ(controller.popover()->contentViewController(), content);

    controller.calenderAction(button);
    EXPECT_FALSE(controller.popover()->isShown());

    // The old popover's address could be used again for the new one, so comparing pointers would
    // prove little. A QPointer that has become null shows that the old one was destroyed.
    const QPointer<appkit::Popover> first = controller.popover();
    controller.calenderAction(button);
    EXPECT_TRUE(first.isNull()) << "a new popover at each opening";
    ASSERT_NE(controller.popover(), nullptr);
    EXPECT_TRUE(controller.popover()->isShown());
    EXPECT_EQ(&controller.contentViewController(), content);
}

TEST_F(DateField, PickingADateSetsTheDateAndTheText)
{
    controller.calenderAction(*controller.calendarButton());
    DatePickerPopoverContentViewController& content = controller.contentViewController();
    ASSERT_NE(content.datePicker(), nullptr);
    EXPECT_EQ(content.datePicker()->selectedDate(), QDate::currentDate()) << "the calendar starts today";
    content.datePicker()->setSelectedDate(QDate(2023, 12, 31));
    Q_EMIT content.datePicker()->clicked(QDate(2023, 12, 31));
    ASSERT_TRUE(controller.date().has_value());
    EXPECT_EQ(controller.date()->date(), QDate(2023, 12, 31));
    EXPECT_EQ(controller.textField()->text(), "2023/12/31");
}

// Date and text can differ in both directions. Clearing empties the text and leaves 1 July as the
// date; setting no date removes the date and leaves "2022/08/02" in the text. A caller must not
// derive one from the other after either call.
TEST_F(DateField, ClearEmptiesTheTextButKeepsTheDateAndNoDateChangesNothing)
{
    const QDateTime date(QDate(2022, 7, 1), QTime(9, 0));
    controller.setDate(date);
    EXPECT_EQ(controller.textField()->text(), "2022/07/01");
    controller.clearAction();
    EXPECT_TRUE(controller.textField()->text().isEmpty());
    EXPECT_EQ(controller.date(), date);

    controller.setDate(QDateTime(QDate(2022, 8, 2), QTime(9, 0)));
    controller.setDate(std::nullopt);
    EXPECT_FALSE(controller.date().has_value());
    EXPECT_EQ(controller.textField()->text(), "2022/08/02");
}

// Opening the popover loads the calendar, so the new date has to be passed on to a calendar that
// already exists, not just read at the next opening.
TEST_F(DateField, ADateSetAfterTheCalendarLoadedMovesTheCalendar)
{
    controller.calenderAction(*controller.calendarButton());
    controller.setDate(QDateTime(QDate(2021, 2, 3), QTime(10, 0)));
    EXPECT_EQ(controller.contentViewController().datePicker()->selectedDate(), QDate(2021, 2, 3));
}

TEST_F(DateField, DisablingHidesTheButtonsAndKeepsTheTextVisible)
{
    controller.setEnabled(false);
    for (QToolButton* button : { controller.calendarButton(), controller.clearButton() }) {
        // isHidden reports that the button itself was hidden, whereas a false isVisible could also
        // come from a hidden parent.
        EXPECT_TRUE(button->isHidden());
        EXPECT_FALSE(button->isEnabled());
    }
    EXPECT_TRUE(controller.textField()->isVisible());
    EXPECT_FALSE(controller.textField()->isEnabled());
    controller.setEnabled(true);
    EXPECT_TRUE(controller.calendarButton()->isVisible());
    EXPECT_TRUE(controller.clearButton()->isEnabled());
    EXPECT_TRUE(controller.textField()->isEnabled());
}

TEST(DateString, IsYearMonthDayWithSlashesInWesternDigits)
{
    const QLocale previous;
    // This locale would write other digits if the function used the default. The default holds for
    // the whole process, so it is put back below; EXPECT, unlike ASSERT, lets the test reach that
    // line after a failure.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(classic_util::qrv_string_yyyyMMdd_slash(QDateTime(QDate(2024, 1, 9), QTime(12, 0))), "2024/01/09");
    QLocale::setDefault(previous);
}

} // namespace
} // namespace tessra::classic_controls
