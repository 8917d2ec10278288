/*
 * Provides the row widgets that edit one property each, as a line of text, an integer, a date or a
 * multi-line text, with a wrapping title on the left. propertyTypeViewForKind() picks the row for
 * a type number; the caller then sets the value, sets whether it can be edited, and reads the
 * result back as a string through currentValue(). The value has to be set before the editable
 * state, because a locked control shows the value of that moment as its tool tip. Two cell widgets
 * at the end arrange the same integer and date controls in a simpler layout.
 */
#include "tessra/classic_actions_views/QRVPropertyTypeViews.h"

#include <tessra/classic_controls/TextFormatters.h>
#include <tessra/classic_util/DateUtilities.h>

#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

using classic_records::QRVItemPropertyValue;

namespace {

QLabel* makeTitleLabel(QWidget* parent)
{
    // Property names are the service's text: never markup.
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // propertyRowHeight() measures names with this same width. If the two differ, long names wrap
    // into more lines than the row has room for.
    label->setFixedWidth(130);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QHBoxLayout* rowLayout(QWidget* row)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// Only a locked control gets its value as a tool tip, which lets a reader see text that is too
// long for the field. An editable one has its tip cleared.
void setToolTipFor(QWidget& control, bool editable, const QString& value)
{
    control.setToolTip(editable ? QString() : value);
}

} // namespace

QRVPropertyTypeView::QRVPropertyTypeView(QWidget* parent)
    : QWidget(parent)
    , titleLabel_(makeTitleLabel(this))
{
}

// Writes one text colour into all three palette groups, so the look follows the flag and not the
// window's activation or Qt's own enabled state. That matters for the multi-line text, which is
// made read-only but stays enabled, and would otherwise keep the normal colour.
void QRVPropertyTypeView::setTextColour(QWidget& control, bool enabled)
{
    QPalette palette = control.palette();
    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
    for (const QPalette::ColorGroup target : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        // The colours come from a default palette, not from the control's own, which an earlier
        // call may already have overwritten.
        palette.setColor(target, QPalette::Text, QPalette().color(group, QPalette::Text));
    }
    control.setPalette(palette);
}

QRVPropertyStringTypeView::QRVPropertyStringTypeView()
    : textField_(new QLineEdit(this))
{
    QHBoxLayout* layout = rowLayout(this);
    layout->addWidget(titleLabel_, 0, Qt::AlignTop);
    layout->addWidget(textField_, 1, Qt::AlignTop);
}

std::unique_ptr<QRVPropertyStringTypeView> QRVPropertyStringTypeView::initFromNib()
{
    return std::unique_ptr<QRVPropertyStringTypeView>(new QRVPropertyStringTypeView());
}

void QRVPropertyStringTypeView::setPropertyValue(const std::optional<QRVItemPropertyValue>& value)
{
    // A missing value and a value without a string both clear the field, so nothing from an
    // earlier value remains.
    textField_->setText(value ? value->stringValue.value_or(QString()) : QString());
}

void QRVPropertyStringTypeView::setEditable(bool editable)
{
    textField_->setEnabled(editable);
    setTextColour(*textField_, editable);
    setToolTipFor(*textField_, editable, currentValue());
}

QRVPropertyIntegerTypeView::QRVPropertyIntegerTypeView()
{
    // The field is the validator's parent and deletes it along with itself.
    textField_->setValidator(new classic_controls::OnlyIntegerValueFormatter(textField_));
}

std::unique_ptr<QRVPropertyIntegerTypeView> QRVPropertyIntegerTypeView::initFromNib()
{
    return std::unique_ptr<QRVPropertyIntegerTypeView>(new QRVPropertyIntegerTypeView());
}

void QRVPropertyIntegerTypeView::setPropertyValue(const std::optional<QRVItemPropertyValue>& value)
{
    // A stored 0 shows as "0", while a missing number leaves the field empty. The validator
    // restricts typing only; setText() is not checked by it.
    textField_->setText(
        value && value->integerValue ? QString::number(value->integerValue->toInt64()) : QString());
}

QRVPropertyDateTypeView::QRVPropertyDateTypeView()
    : placeholderView_(new QWidget(this))
    , datePicker_(std::make_unique<classic_controls::DatePickerViewController>())
{
    datePicker_->setObjectName(QStringLiteral("DatePickerViewController"));
    auto* holder = new QVBoxLayout(placeholderView_);
    holder->setContentsMargins(0, 0, 0, 0);
    // The picker's view sits in a holder without margins, so it lines up with the top of the
    // title.
    holder->addWidget(datePicker_->view());
    QHBoxLayout* layout = rowLayout(this);
    layout->addWidget(titleLabel_, 0, Qt::AlignTop);
    layout->addWidget(placeholderView_, 1, Qt::AlignTop);
}

std::unique_ptr<QRVPropertyDateTypeView> QRVPropertyDateTypeView::initFromNib()
{
    return std::unique_ptr<QRVPropertyDateTypeView>(new QRVPropertyDateTypeView());
}

void QRVPropertyDateTypeView::setPropertyValue(const std::optional<QRVItemPropertyValue>& value)
{
    const std::optional<QDate> day = value ? value->date() : std::nullopt;
    if (day) {
        // The picker takes a date with a time, so the day is passed as its local midnight.
        datePicker_->setDate(QDateTime(*day, QTime(0, 0)));
    } else {
        // Clears a date left from an earlier value when the new one has none.
        datePicker_->clearAction();
    }
}

void QRVPropertyDateTypeView::setEditable(bool editable)
{
    datePicker_->setEnabled(editable);
    // The tip goes on the picker's text field, where the date is displayed, not on the calendar
    // button.
    setToolTipFor(*datePicker_->textField(), editable, currentValue());
}

// Returns an empty string unless the field has text and the picker has a date. Checking the text
// as well means that an emptied field counts as no value even if the picker still holds a date.
QString QRVPropertyDateTypeView::currentValue() const
{
    const auto date = datePicker_->date();
    if (datePicker_->textField()->text().isEmpty() || !date) {
        return {};
    }
    return classic_util::qrv_string_yyyyMMdd_slash(*date);
}

// The calendar button is what stands for this row in the Tab order, not the date's text field.
QWidget* QRVPropertyDateTypeView::controlView() const
{
    return datePicker_->calendarButton();
}

QRVPropertyTextTypeView::QRVPropertyTextTypeView()
    : textView_(new QPlainTextEdit(this))
{
    // Tab moves the focus to the next control instead of being typed.
    textView_->setTabChangesFocus(true);
    textView_->document()->setDocumentMargin(0);
    textView_->setContentsMargins(0, 4, 0, 4);
    QHBoxLayout* layout = rowLayout(this);
    layout->addWidget(titleLabel_, 0, Qt::AlignTop);
    // Added without a top alignment, unlike the single-line controls, so the text area fills the
    // height of the row.
    layout->addWidget(textView_, 1);
}

std::unique_ptr<QRVPropertyTextTypeView> QRVPropertyTextTypeView::initFromNib()
{
    return std::unique_ptr<QRVPropertyTextTypeView>(new QRVPropertyTextTypeView());
}

void QRVPropertyTextTypeView::setPropertyValue(const std::optional<QRVItemPropertyValue>& value)
{
    textView_->setPlainText(value ? value->textValue.value_or(QString()) : QString());
}

void QRVPropertyTextTypeView::setEditable(bool editable)
{
    // Read-only instead of disabled, so a long text can still be scrolled and selected when it may
    // not be changed.
    textView_->setReadOnly(!editable);
    setTextColour(*textView_, editable);
    setToolTipFor(*textView_, editable, currentValue());
}

// Maps a type number to its row and returns null for an unknown one, which the property editor
// replaces with a plain label. propertyRowHeight() switches on the same numbers, so a new kind
// needs an entry in both.
std::unique_ptr<QRVPropertyTypeView> propertyTypeViewForKind(unsigned typeID)
{
    switch (typeID) {
    case 0:
        return QRVPropertyStringTypeView::initFromNib();
    case 1:
        return QRVPropertyIntegerTypeView::initFromNib();
    case 2:
        return QRVPropertyDateTypeView::initFromNib();
    case 3:
        return QRVPropertyTextTypeView::initFromNib();
    default:
        return nullptr;
    }
}

// Title and field are added without an alignment flag, so the layout places them by their own size
// rules instead of pinning them to the top as the rows above do.
QRVPropertyIntegerTypeTableCellView::QRVPropertyIntegerTypeTableCellView(QWidget* parent)
    : QWidget(parent)
    , titleLabel_(makeTitleLabel(this))
    , valueTextField_(new QLineEdit(this))
{
    valueTextField_->setValidator(new classic_controls::OnlyIntegerValueFormatter(valueTextField_));
    QHBoxLayout* layout = rowLayout(this);
    layout->addWidget(titleLabel_);
    layout->addWidget(valueTextField_, 1);
}

// Combines the title with a date picker, whose view is put into a holder widget that takes all the
// width left beside the title.
QRVPropertyDateTypeTableCellView::QRVPropertyDateTypeTableCellView(QWidget* parent)
    : QWidget(parent)
    , titleLabel_(makeTitleLabel(this))
    , placeholderView_(new QWidget(this))
    , datePicker_(std::make_unique<classic_controls::DatePickerViewController>())
{
    auto* holder = new QVBoxLayout(placeholderView_);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->addWidget(datePicker_->view());
    QHBoxLayout* layout = rowLayout(this);
    layout->addWidget(titleLabel_);
    layout->addWidget(placeholderView_, 1);
}

} // namespace tessra::classic_actions_views
