#pragma once

#include <tessra/classic_controls/DatePickerViewController.h>
#include <tessra/classic_records/QRVItemProperty.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace tessra::classic_actions_views {

// One editor row of the property list: the property's name and a control
// for its value. One class per kind of property, all with this interface.
class QRVPropertyTypeView : public QWidget {
    Q_OBJECT
public:
    // The caller puts the property's name there.
    QLabel* titleLabel() const { return titleLabel_; }
    // Shows the item's value of the property; none empties the control.
    virtual void setPropertyValue(const std::optional<classic_records::QRVItemPropertyValue>& value) = 0;
    // Enables or disables the control; a read-only value shows in full as
    // the control's tool tip.
    virtual void setEditable(bool editable) = 0;
    // None changes nothing.
    void setEditableWithNumber(std::optional<bool> editable)
    {
        if (editable) {
            setEditable(*editable);
        }
    }
    // The edited value; a null string for no value.
    virtual QString currentValue() const = 0;
    // The control that takes the keyboard focus.
    virtual QWidget* controlView() const = 0;

protected:
    explicit QRVPropertyTypeView(QWidget* parent = nullptr);
    // The colour of enabled or of disabled text, set on `control`.
    static void setTextColour(QWidget& control, bool enabled);

    QPointer<QLabel> titleLabel_;
};

// A one-line text field for a "string" property.
class QRVPropertyStringTypeView : public QRVPropertyTypeView {
    Q_OBJECT
public:
    static std::unique_ptr<QRVPropertyStringTypeView> initFromNib();

    QLineEdit* textField() const { return textField_; }
    void setPropertyValue(const std::optional<classic_records::QRVItemPropertyValue>& value) override;
    void setEditable(bool editable) override;
    QString currentValue() const override { return textField_->text(); }
    QWidget* controlView() const override { return textField_; }

protected:
    QRVPropertyStringTypeView();
    QPointer<QLineEdit> textField_;
};

// A text field that takes only integer text, for an "integer" property.
class QRVPropertyIntegerTypeView final : public QRVPropertyStringTypeView {
    Q_OBJECT
public:
    static std::unique_ptr<QRVPropertyIntegerTypeView> initFromNib();
    // The decimal text of the value's integer.
    void setPropertyValue(const std::optional<classic_records::QRVItemPropertyValue>& value) override;

private:
    QRVPropertyIntegerTypeView();
};

// A date picker for a "date" property; an emptied field is no value.
class QRVPropertyDateTypeView final : public QRVPropertyTypeView {
    Q_OBJECT
public:
    static std::unique_ptr<QRVPropertyDateTypeView> initFromNib();

    QWidget* placeholderView() const { return placeholderView_; }
    classic_controls::DatePickerViewController& datePicker() const { return *datePicker_; }
    void setPropertyValue(const std::optional<classic_records::QRVItemPropertyValue>& value) override;
    void setEditable(bool editable) override;
    // The picked day as "yyyy/MM/dd" while the field shows one.
    QString currentValue() const override;
    // The calendar button.
    QWidget* controlView() const override;

private:
    QRVPropertyDateTypeView();

    QPointer<QWidget> placeholderView_;
    std::unique_ptr<classic_controls::DatePickerViewController> datePicker_;
};

// A multi-line text view for a "text" property; Tab moves the focus on.
class QRVPropertyTextTypeView final : public QRVPropertyTypeView {
    Q_OBJECT
public:
    static std::unique_ptr<QRVPropertyTextTypeView> initFromNib();

    QPlainTextEdit* textView() const { return textView_; }
    void setPropertyValue(const std::optional<classic_records::QRVItemPropertyValue>& value) override;
    void setEditable(bool editable) override;
    QString currentValue() const override { return textView_->toPlainText(); }
    QWidget* controlView() const override { return textView_; }

private:
    QRVPropertyTextTypeView();

    QPointer<QPlainTextEdit> textView_;
};

// The row for a property's kind (its typeID), or none for a kind without one.
std::unique_ptr<QRVPropertyTypeView> propertyTypeViewForKind(unsigned typeID);

// Table cells for integer and date values, for property tables.
class QRVPropertyIntegerTypeTableCellView final : public QWidget {
    Q_OBJECT
public:
    explicit QRVPropertyIntegerTypeTableCellView(QWidget* parent = nullptr);
    QLabel* titleLabel() const { return titleLabel_; }
    // Takes only integer text.
    QLineEdit* valueTextField() const { return valueTextField_; }

private:
    QPointer<QLabel> titleLabel_;
    QPointer<QLineEdit> valueTextField_;
};

class QRVPropertyDateTypeTableCellView final : public QWidget {
    Q_OBJECT
public:
    explicit QRVPropertyDateTypeTableCellView(QWidget* parent = nullptr);
    QLabel* titleLabel() const { return titleLabel_; }
    // Holds the date picker's view.
    QWidget* placeholderView() const { return placeholderView_; }
    classic_controls::DatePickerViewController& datePicker() const { return *datePicker_; }

private:
    QPointer<QLabel> titleLabel_;
    QPointer<QWidget> placeholderView_;
    std::unique_ptr<classic_controls::DatePickerViewController> datePicker_;
};

} // namespace tessra::classic_actions_views
