#pragma once

#include <tessra/appkit/Popover.h>
#include <tessra/appkit/ViewController.h>

#include <QCalendarWidget>
#include <QDateTime>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include <memory>
#include <optional>

namespace tessra::classic_controls {

class DatePickerPopoverContentViewController;

// Implemented by the content's delegate to hear of every date picked.
class DatePickerPopoverContentViewControllerDelegate {
public:
    virtual ~DatePickerPopoverContentViewControllerDelegate() = default;
    virtual void datePickerPopoverContentViewControllerDidChangeDate(
        DatePickerPopoverContentViewController& controller, const QDateTime& date)
        = 0;
};

// The calendar of a DatePickerViewController's popover; it starts at the
// current date and time when its view loads and reports each day picked.
class DatePickerPopoverContentViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit DatePickerPopoverContentViewController(QObject* parent = nullptr);

    static QString nibName() { return QStringLiteral("DatePickerPopoverContentViewController"); }
    static std::unique_ptr<DatePickerPopoverContentViewController> instantiate();

    // Any QObject; it is asked whether it implements the delegate interface.
    void setDatePickerDelegate(QObject* delegate) { datePickerDelegate_ = delegate; }
    QObject* datePickerDelegate() const { return datePickerDelegate_.data(); }

    // Null until the view is loaded.
    QCalendarWidget* datePicker() const { return datePicker_; }
    QDateTime dateValue() const { return dateValue_; }
    // Takes effect only once the view is loaded.
    void setDateValue(const QDateTime& date);

    // A day was picked: the delegate hears of the new date.
    void datePickerCellAction();

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    QPointer<QCalendarWidget> datePicker_;
    QDateTime dateValue_;
    QPointer<QObject> datePickerDelegate_;
};

// A text field showing a date as "yyyy/MM/dd", a calendar button toggling a
// calendar popover, and a clear button that empties the field. An empty field
// means no value; `date` keeps the last date set or picked.
class DatePickerViewController : public appkit::ViewController, public DatePickerPopoverContentViewControllerDelegate {
    Q_OBJECT
public:
    explicit DatePickerViewController(QObject* parent = nullptr);
    ~DatePickerViewController() override;

    QLineEdit* textField();
    QToolButton* calendarButton();
    QToolButton* clearButton();

    std::optional<QDateTime> date() const { return date_; }
    // A date also goes to the calendar and the text field; no date changes neither.
    void setDate(const std::optional<QDateTime>& date);

    bool isEnabled() const { return enabled_; }
    // Shows and enables both buttons, or hides and disables them; the text
    // field stays visible and follows the flag.
    void setEnabled(bool enabled);

    appkit::PopoverEdge popoverPreferredEdge() const { return popoverPreferredEdge_; }
    void setPopoverPreferredEdge(appkit::PopoverEdge edge) { popoverPreferredEdge_ = edge; }

    // The popover shown now or last; a new one is made at each opening.
    appkit::Popover* popover() const { return popover_.get(); }
    // Made on first use and kept.
    DatePickerPopoverContentViewController& contentViewController();

    // Closes an open popover, or opens a new one next to `sender`.
    void calenderAction(QWidget& sender);
    void clearAction();

    void datePickerPopoverContentViewControllerDidChangeDate(
        DatePickerPopoverContentViewController& controller, const QDateTime& date) override;

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    QPointer<QLineEdit> textField_;
    QPointer<QToolButton> calendarButton_;
    QPointer<QToolButton> clearButton_;
    std::optional<QDateTime> date_;
    bool enabled_ = true;
    appkit::PopoverEdge popoverPreferredEdge_ = appkit::PopoverEdge::Right;
    std::unique_ptr<DatePickerPopoverContentViewController> contentViewController_;
    std::unique_ptr<appkit::Popover> popover_; // after the content: it goes first
};

} // namespace tessra::classic_controls
