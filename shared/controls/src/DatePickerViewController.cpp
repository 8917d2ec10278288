/*
 * Joins a row of text field, calendar button and clear button to a calendar shown in a popover. A
 * day picked in the calendar is combined with a time of day and sent to the delegate, the row's
 * controller, which stores it and writes it into the field. setDate carries a date the other way,
 * into calendar and field. The calendar's controller is made on first need and then reused, while
 * each opening gets a new popover.
 */
#include "tessra/classic_controls/DatePickerViewController.h"

#include "LayoutRegistration.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_util/DateUtilities.h>

#include <QHBoxLayout>
#include <QLocale>
#include <QStyle>
#include <QVBoxLayout>

namespace tessra::classic_controls {

DatePickerPopoverContentViewController::DatePickerPopoverContentViewController(QObject* parent)
    : appkit::ViewController(parent)
{
}

std::unique_ptr<DatePickerPopoverContentViewController> DatePickerPopoverContentViewController::instantiate()
{
    // The layout is looked up by name, so it has to be registered before the registry is asked for
    // it.
    registerControlsLayouts();
    return appkit::LayoutRegistry::shared().instantiateViewController<DatePickerPopoverContentViewController>(
        nibName());
}

void DatePickerPopoverContentViewController::setDateValue(const QDateTime& date)
{
    // Takes effect only once loadView has made the calendar; loadView itself starts from the
    // current moment.
    if (!datePicker_) {
        return;
    }
    dateValue_ = date;
    // setSelectedDate emits neither clicked nor activated, so a picked day that returns here
    // through the delegate's setDate does not start another round.
    datePicker_->setSelectedDate(date.toLocalTime().date());
}

void DatePickerPopoverContentViewController::datePickerCellAction()
{
    if (!datePicker_) {
        return;
    }
    // The calendar knows only days, so the time comes from the previous value: with 5 March 14:30
    // held, picking the 9th gives 9 March 14:30, local time. An invalid previous value gives
    // midnight.
    const QTime timeOfDay = dateValue_.isValid() ? dateValue_.toLocalTime().time() : QTime(0, 0);
    dateValue_ = QDateTime(datePicker_->selectedDate(), timeOfDay);
    if (auto* const delegate
        = dynamic_cast<DatePickerPopoverContentViewControllerDelegate*>(datePickerDelegate_.data())) {
        delegate->datePickerPopoverContentViewControllerDidChangeDate(*this, dateValue_);
    }
}

std::unique_ptr<QWidget> DatePickerPopoverContentViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(8, 8, 8, 8);
    datePicker_ = new QCalendarWidget(view.get());
    layout->addWidget(datePicker_);
    dateValue_ = QDateTime::currentDateTime();
    datePicker_->setSelectedDate(dateValue_.date());
    // clicked reports the mouse and activated also the Enter key; a double-click can therefore
    // report the same day more than once.
    connect(
        datePicker_, &QCalendarWidget::clicked, this, &DatePickerPopoverContentViewController::datePickerCellAction);
    connect(
        datePicker_, &QCalendarWidget::activated, this, &DatePickerPopoverContentViewController::datePickerCellAction);
    return view;
}

DatePickerViewController::DatePickerViewController(QObject* parent)
    : appkit::ViewController(parent)
{
}

DatePickerViewController::~DatePickerViewController()
{
    // The popover was given a plain pointer to a controller owned by contentViewController_, so it
    // is closed and detached while both still exist.
    if (popover_) {
        popover_->close();
        popover_->setContentViewController(nullptr);
    }
    popover_.reset();
    contentViewController_.reset();
}

QLineEdit* DatePickerViewController::textField()
{
    // Called for its effect: loading the view runs loadView, which creates the widget returned
    // here.
    view();
    return textField_;
}

QToolButton* DatePickerViewController::calendarButton()
{
    view();
    return calendarButton_;
}

QToolButton* DatePickerViewController::clearButton()
{
    view();
    return clearButton_;
}

void DatePickerViewController::setDate(const std::optional<QDateTime>& date)
{
    date_ = date;
    if (!date) {
        return;
    }
    contentViewController().setDateValue(*date);
    textField()->setText(classic_util::qrv_string_yyyyMMdd_slash(*date));
}

void DatePickerViewController::setEnabled(bool enabled)
{
    enabled_ = enabled;
    for (QToolButton* const button : { calendarButton(), clearButton() }) {
        button->setEnabled(enabled);
        // Hidden widgets take no room in the layout, so a disabled row shows the text field alone
        // at full width.
        button->setHidden(!enabled);
    }
    textField()->setEnabled(enabled);
}

DatePickerPopoverContentViewController& DatePickerViewController::contentViewController()
{
    if (!contentViewController_) {
        contentViewController_ = DatePickerPopoverContentViewController::instantiate();
        contentViewController_->setDatePickerDelegate(this);
    }
    return *contentViewController_;
}

void DatePickerViewController::calenderAction(QWidget& sender)
{
    // The button works as a toggle: pressing it while the popover is open only closes it.
    if (popover_ && popover_->isShown()) {
        popover_->close();
        return;
    }
    auto popover = std::make_unique<appkit::Popover>();
    popover_.reset(); // gives the content's view back before the new popover takes it
    popover_ = std::move(popover);
    popover_->setContentViewController(&contentViewController());
    popover_->show(sender, popoverPreferredEdge_);
}

void DatePickerViewController::clearAction()
{
    textField()->clear();
}

void DatePickerViewController::datePickerPopoverContentViewControllerDidChangeDate(
    DatePickerPopoverContentViewController&, const QDateTime& date)
{
    setDate(date);
    textField()->setText(classic_util::qrv_string_yyyyMMdd_slash(date));
}

std::unique_ptr<QWidget> DatePickerViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    textField_ = new QLineEdit(view.get());
    // Nothing here parses typed text back into a date, so the user cannot edit the field directly.
    textField_->setReadOnly(true);
    calendarButton_ = new QToolButton(view.get());
    calendarButton_->setIcon(QIcon::fromTheme(
        QStringLiteral("x-office-calendar"), view->style()->standardIcon(QStyle::SP_FileDialogDetailedView)));
    clearButton_ = new QToolButton(view.get());
    clearButton_->setIcon(
        QIcon::fromTheme(QStringLiteral("edit-clear"), view->style()->standardIcon(QStyle::SP_DialogResetButton)));
    layout->addWidget(textField_, 1);
    layout->addWidget(calendarButton_);
    layout->addWidget(clearButton_);
    connect(calendarButton_, &QToolButton::clicked, this, [this] { calenderAction(*calendarButton_); });
    connect(clearButton_, &QToolButton::clicked, this, &DatePickerViewController::clearAction);
    return view;
}

} // namespace tessra::classic_controls
