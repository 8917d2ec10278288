#pragma once

#include <tessra/appkit/Popover.h>
#include <tessra/appkit/ViewController.h>

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QPointer>

#include <memory>

namespace tessra::classic_controls {

class QPDDatePicker;

// Implemented by a date picker's delegate that wants to decline the calendar
// popover; a delegate without it always gets the popover.
class QPDDatePickerDelegate {
public:
    virtual ~QPDDatePickerDelegate() = default;
    virtual bool datePickerShouldShowPopover(QPDDatePicker& picker) = 0;
};

// The calendar shown in a QPDDatePicker's popover: a 180 × 180 view holding the
// calendar, made when the controller is.
class QPDDatePickerController final : public appkit::ViewController {
    Q_OBJECT
public:
    explicit QPDDatePickerController(QObject* parent = nullptr);
    QCalendarWidget* datePicker() const { return datePicker_; }

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    QPointer<QCalendarWidget> datePicker_;
};

// A date edit that opens a calendar popover whenever it gains the focus, unless
// its delegate declines. A day picked in the calendar becomes the control's
// date at once (dateTimeChanged tells bound models); the popover closes when
// the control loses the focus.
class QPDDatePicker : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit QPDDatePicker(QWidget* parent = nullptr);
    ~QPDDatePicker() override;

    // Any QObject; it is asked whether it implements QPDDatePickerDelegate.
    void setDatePickerDelegate(QObject* delegate) { datePickerDelegate_ = delegate; }
    QObject* datePickerDelegate() const { return datePickerDelegate_.data(); }
    appkit::PopoverEdge preferredPopoverEdge() const { return preferredPopoverEdge_; }
    void setPreferredPopoverEdge(appkit::PopoverEdge edge) { preferredPopoverEdge_ = edge; }

    appkit::Popover& popover() { return popover_; }
    QPDDatePickerController& controller() { return controller_; }
    bool isShowingPopover() const { return showingPopover_; }

    // Takes the focus; a control that has it already presents the popover again.
    bool becomeFirstResponder();
    // Refused while the popover is being presented; otherwise closes it and
    // gives up the focus.
    bool resignFirstResponder();

    // The control's own edits go to the calendar.
    void dateAction();
    // A day picked in the calendar goes to the control, keeping its time of day.
    void popoverDateAction();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void presentPopover();

    QPDDatePickerController controller_;
    appkit::Popover popover_;
    bool showingPopover_ = false;
    bool focusGainedByPress_ = false;
    QPointer<QObject> datePickerDelegate_;
    appkit::PopoverEdge preferredPopoverEdge_ = appkit::PopoverEdge::Right;
};

} // namespace tessra::classic_controls
