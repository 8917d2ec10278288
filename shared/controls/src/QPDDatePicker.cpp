/*
 * A date-time editor that opens a calendar popover when it gains the focus or is pressed again.
 * Edits in the field flow to the calendar through dateAction, and clicks in the calendar flow back
 * through popoverDateAction. showingPopover_ is raised while the popover opens, so that focus
 * changes caused by the opening do not close it.
 */
#include "tessra/classic_controls/QPDDatePicker.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QTimeZone>

namespace tessra::classic_controls {

QPDDatePickerController::QPDDatePickerController(QObject* parent)
    : appkit::ViewController(parent)
{
    // Loads the view at once, because QPDDatePicker connects to the calendar in its own
    // constructor and needs datePicker_ set by then.
    view();
}

std::unique_ptr<QWidget> QPDDatePickerController::loadView()
{
    auto view = std::make_unique<QWidget>();
    view->setFixedSize(180, 180);
    datePicker_ = new QCalendarWidget(view.get());
    datePicker_->setGeometry(22, 17, 139, 148);
    datePicker_->setGridVisible(false);
    datePicker_->setAutoFillBackground(false);
    return view;
}

QPDDatePicker::QPDDatePicker(QWidget* parent)
    : QDateTimeEdit(parent)
{
    popover_.setContentViewController(&controller_);
    popover_.setContentSize(QSize(180, 180));
    connect(this, &QDateTimeEdit::dateTimeChanged, this, &QPDDatePicker::dateAction);
    connect(controller_.datePicker(), &QCalendarWidget::clicked, this, &QPDDatePicker::popoverDateAction);
    connect(controller_.datePicker(), &QCalendarWidget::activated, this, &QPDDatePicker::popoverDateAction);
}

QPDDatePicker::~QPDDatePicker()
{
    popover_.close();
}

bool QPDDatePicker::becomeFirstResponder()
{
    if (!isEnabled() || focusPolicy() == Qt::NoFocus) {
        return false;
    }
    if (hasFocus()) {
        // No focus event comes when the field already has the focus, so the popover is presented
        // directly; otherwise focusInEvent does it.
        presentPopover();
    } else {
        setFocus(Qt::OtherFocusReason);
    }
    return true;
}

bool QPDDatePicker::resignFirstResponder()
{
    // Refuses to give up the focus while the popover is still opening.
    if (showingPopover_) {
        return false;
    }
    popover_.close();
    if (hasFocus()) {
        clearFocus();
    }
    return true;
}

void QPDDatePicker::dateAction()
{
    if (QCalendarWidget* const calendar = controller_.datePicker()) {
        calendar->setSelectedDate(date());
    }
}

void QPDDatePicker::popoverDateAction()
{
    const QDate picked = controller_.datePicker()->selectedDate();
    // Only the day changes: picking the 7th at 5 March 10:30 gives 7 March 10:30 in the same zone.
    // Skipping an equal date also ends the round trip through dateAction.
    if (picked.isValid() && picked != date()) {
        setDateTime(QDateTime(picked, time(), dateTime().timeZone()));
    }
}

void QPDDatePicker::focusInEvent(QFocusEvent* event)
{
    QDateTimeEdit::focusInEvent(event);
    // Focus coming back from the popover is no new gain.
    if (event->reason() != Qt::PopupFocusReason) {
        // Qt moves the focus before it delivers the press, so mousePressEvent can read this flag
        // and clear it.
        focusGainedByPress_ = event->reason() == Qt::MouseFocusReason;
        presentPopover();
    }
}

void QPDDatePicker::focusOutEvent(QFocusEvent* event)
{
    // The popover taking the focus while it opens does not count as resigning.
    if (event->reason() != Qt::PopupFocusReason && !showingPopover_) {
        popover_.close();
    }
    QDateTimeEdit::focusOutEvent(event);
}

void QPDDatePicker::mousePressEvent(QMouseEvent* event)
{
    // A press that gave the focus has presented already; a later one presents again.
    if (!focusGainedByPress_ && hasFocus() && !popover_.isShown()) {
        presentPopover();
    }
    focusGainedByPress_ = false;
    QDateTimeEdit::mousePressEvent(event);
}

void QPDDatePicker::presentPopover()
{
    showingPopover_ = true;
    // The calendar takes the field's date before the delegate is asked and the popover appears.
    dateAction();
    auto* const delegate = dynamic_cast<QPDDatePickerDelegate*>(datePickerDelegate_.data());
    if (!delegate || delegate->datePickerShouldShowPopover(*this)) {
        popover_.show(*this, preferredPopoverEdge_);
    }
    showingPopover_ = false;
}

} // namespace tessra::classic_controls
