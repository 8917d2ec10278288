/*
 * Supplies the two editors for an item's metadata: one shows the tags as a comma-separated line,
 * the other shows the properties as a column of typed rows. Each updateViews() rebuilds its
 * widgets from the stored model, so typed text that has not been read out by then is lost. The
 * property editor keeps rows_ parallel to the item's property types, with an empty entry where a
 * type has no editor, and reading and validating pair the two by index. A second list, controls_,
 * holds just the focusable widgets and drives the Tab order.
 */
#include "tessra/classic_actions_views/QRVMetadataEditors.h"

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/StringOperations.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace tessra::classic_actions_views {

using classic_records::QRVItemPropertyType;
using classic_records::QRVPropertyValidationResult;
using classic_records::QRVPropertyValueRequestParameter;
using classic_records::QRVTagValidationResult;
namespace L = classic_texts::LocalizedStrings;

QRVMetadataTagViewController::QRVMetadataTagViewController(QObject* parent)
    : appkit::ViewController(parent)
{
}

std::unique_ptr<QWidget> QRVMetadataTagViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    titleLabel_ = new QLabel(L::metadataTagLabelTitle(), view.get());
    tokenField_ = new QLineEdit(view.get());
    tokenField_->setPlaceholderText(L::metadataTagTokenFieldPlaceholder());
    layout->addWidget(titleLabel_);
    layout->addWidget(tokenField_);
    // Loading the view resets this flag, so a permission set before the view exists is lost. The
    // window loads both editor views before it sets one.
    canEditMetadata_ = false;
    return view;
}

void QRVMetadataTagViewController::updateViews()
{
    // Called for its effect: the label and field are created in loadView(), so they must exist
    // before the lines below use them.
    view();
    QStringList words;
    for (const classic_records::QRVItemTag& tag : tags_) {
        words.append(tag.word.value_or(QString()));
    }
    tokenField_->setText(words.join(QStringLiteral(", ")));
    // Comes after setText() because the tool tip for a locked field is built from the text in the
    // field at this moment.
    setUIEnable(canEditMetadata_);
}

void QRVMetadataTagViewController::setUIEnable(bool enable)
{
    view();
    tokenField_->setEnabled(enable);
    tokenField_->setToolTip(enable ? QString() : toolTipString());
}

// Reads the tags back from the text field by splitting at commas, trimming, and dropping empty
// pieces: "a, ,b ," gives "a" and "b". Duplicates and order are kept. Before the view is loaded
// the list is empty. A tag that itself contains a comma comes back as two.
QStringList QRVMetadataTagViewController::tokens() const
{
    if (!tokenField_) {
        return {};
    }
    QStringList found;
    for (const QString& token : tokenField_->text().split(QLatin1Char(','))) {
        if (const QString trimmed = token.trimmed(); !trimmed.isEmpty()) {
            found.append(trimmed);
        }
    }
    return found;
}

foundation::Dictionary QRVMetadataTagViewController::parameter() const
{
    std::vector<foundation::Value> words;
    for (const QString& token : tokens()) {
        words.emplace_back(token);
    }
    return foundation::Dictionary { { QStringLiteral("tags"), foundation::Array(std::move(words)) } };
}

// Checks characters first, on the whole text, and then the length of each token, so only the first
// kind of problem is reported. An empty field passes both checks.
QRVTagValidationResult QRVMetadataTagViewController::validateTags() const
{
    const QString text = tokenField_ ? tokenField_->text() : QString();
    if (const std::optional<QStringList> pairs = classic_util::surrogatePairs(text)) {
        QRVTagValidationResult result = QRVTagValidationResult::invalidResult();
        result.localizedFailureReason = L::metadataAlertTagInvalidChar(pairs->join(QLatin1Char(',')));
        return result;
    }
    const QStringList found = tokens();
    // The limit is inclusive: a token of exactly maximumTagLength passes. size() counts UTF-16
    // units, not bytes.
    if (std::any_of(found.begin(), found.end(), [](const QString& token) { return token.size() > maximumTagLength; })) {
        QRVTagValidationResult result = QRVTagValidationResult::invalidResult();
        result.localizedFailureReason = L::metadataAlertTagInvalidLength(maximumTagLength);
        return result;
    }
    return QRVTagValidationResult::validResult();
}

QString QRVMetadataTagViewController::toolTipString() const
{
    QStringList lines;
    for (const QString& token : tokens()) {
        lines.append(QStringLiteral("- ") + token);
    }
    return lines.join(QLatin1Char('\n'));
}

// Gives the fixed height of a property's row from its type number. Kinds 0 to 2 grow with the
// wrapped name, since their control is a single line; kind 3 holds a multi-line text and gets a
// constant height.
int propertyRowHeight(const QRVItemPropertyType& property)
{
    switch (property.typeID()) {
    case 0:
    case 1:
    case 2: {
        // Points are device-independent pixels here.
        QFont font = QApplication::font();
        font.setPixelSize(13);
        // The width of 130 is the fixed width of the title label in the rows, so the text is
        // measured with the same line width. Change both together.
        const QRectF bounds = QFontMetricsF(font).boundingRect(
            QRectF(0, 0, 130, 50), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, property.name.value_or(QString()));
        const int height = static_cast<int>(std::ceil(bounds.height()));
        // A name 29 pixels high gives the minimum of 30, while one of 30 gives 40, because the
        // padding of 10 is added only from 30 upwards.
        return height < 30 ? 30 : height + 10;
    }
    case 3:
        return 80;
    default:
        return 50;
    }
}

QRVMetadataPropertyViewController::QRVMetadataPropertyViewController(QObject* parent)
    : appkit::ViewController(parent)
{
}

std::unique_ptr<QWidget> QRVMetadataPropertyViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    titleLabel_ = new QLabel(L::metadataPropertyLabelTitle(), view.get());
    stackView_ = new QWidget(view.get());
    stackLayout_ = new QVBoxLayout(stackView_);
    stackLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(titleLabel_);
    layout->addWidget(stackView_);
    layout->addStretch(1);
    canEditMetadata_ = false;
    return view;
}

// Returns a shared empty list when there is no item or it has no types, so callers can loop
// without testing item_ first. The reference points into item_ otherwise and must not be kept
// across a change of item.
const std::vector<QRVItemPropertyType>& QRVMetadataPropertyViewController::propertyTypes() const
{
    static const std::vector<QRVItemPropertyType> none;
    return item_ && item_->propertyTypes ? *item_->propertyTypes : none;
}

void QRVMetadataPropertyViewController::removeCurrentSubviewsOnStackView()
{
    // takeAt() hands over the layout entry, and deleting an entry does not delete its widget, so
    // both are deleted here. The widget has to be read from the entry before the entry goes.
    while (QLayoutItem* entry = stackLayout_->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    rows_.clear();
    controls_.clear();
}

void QRVMetadataPropertyViewController::updateViews()
{
    view();
    removeCurrentSubviewsOnStackView();
    // With no item the list is empty and the body does not run, which is why item_ can be
    // dereferenced inside it.
    for (const QRVItemPropertyType& property : propertyTypes()) {
        const int height = propertyRowHeight(property);
        std::unique_ptr<QRVPropertyTypeView> row = propertyTypeViewForKind(property.typeID());
        if (!row) {
            // A kind without an editor keeps its place, shows its name and sends nothing.
            auto* placeholder = new QLabel(property.name.value_or(QString()), stackView_);
            placeholder->setTextFormat(Qt::PlainText);
            placeholder->setFixedHeight(height);
            stackLayout_->addWidget(placeholder);
            // The empty entry keeps rows_ in step with the types. For kinds 0, 9 and 2, rows_
            // holds text, empty and date, while controls_ holds two entries.
            rows_.emplace_back();
            continue;
        }
        row->titleLabel()->setText(property.name.value_or(QString()));
        // The value goes in before setEditable(), which copies the current value into the tool tip
        // of a locked control.
        row->setPropertyValue(item_->propertyValueWithPropertyID(property.identifier));
        row->setEditable(canEditMetadata_);
        row->setFixedHeight(height);
        QWidget* control = row->controlView();
        control->installEventFilter(this);
        controls_.emplace_back(control);
        // Stored before release(), which empties the unique pointer. From then on the row belongs
        // to its parent widget, and rows_ only watches it.
        rows_.emplace_back(row.get());
        stackLayout_->addWidget(row.release());
    }
    // Written as i + 1 < size() because size() - 1 would wrap around to a huge number for an empty
    // list.
    for (std::size_t i = 0; i + 1 < controls_.size(); ++i) {
        QWidget::setTabOrder(controls_[i], controls_[i + 1]);
    }
    setUIEnable(canEditMetadata_);
}

// Handles Tab and Shift+Tab for the row controls, which install this object as their filter in
// updateViews(). Other events, and keys from widgets outside controls_, go to the base class.
bool QRVMetadataPropertyViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && !controls_.empty()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        const bool backward = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        const auto found = std::find(controls_.begin(), controls_.end(), watched);
        if ((forward || backward) && found != controls_.end()) {
            const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(controls_.size());
            const std::ptrdiff_t at = found - controls_.begin();
            // The ring skips controls that cannot take the focus now.
            for (std::ptrdiff_t step = 1; step <= count; ++step) {
                // Adding count before the second remainder keeps the index from being negative:
                // with 3 controls, going back from 0 gives -1 % 3 = -1, then 2. At step == count
                // the search arrives back at the starting control.
                const std::ptrdiff_t next = ((at + (forward ? step : -step)) % count + count) % count;
                QWidget* target = controls_[static_cast<std::size_t>(next)];
                if (target && target->isEnabled() && target->isVisible()) {
                    target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                    return true;
                }
            }
            // The key is consumed even when no control can take the focus, so the focus stays
            // where it is.
            return true;
        }
    }
    return appkit::ViewController::eventFilter(watched, event);
}

void QRVMetadataPropertyViewController::setUIEnable(bool enable)
{
    for (const QPointer<QRVPropertyTypeView>& row : rows_) {
        if (row) {
            row->setEditableWithNumber(enable);
        }
    }
}

// Collects a request parameter for each row, built from its type, the item's stored value and the
// edited value. Types for which none is produced are left out. The indexes match only if
// updateViews() has run since the item was last set; the double bound merely keeps them in range.
std::vector<QRVPropertyValueRequestParameter> QRVMetadataPropertyViewController::parameters() const
{
    std::vector<QRVPropertyValueRequestParameter> found;
    const auto& types = propertyTypes();
    for (std::size_t i = 0; i < rows_.size() && i < types.size(); ++i) {
        if (!rows_[i]) {
            continue;
        }
        if (auto parameter = QRVPropertyValueRequestParameter::requestParameterWithType(
                types[i], item_->propertyValueWithPropertyID(types[i].identifier), rows_[i]->currentValue())) {
            found.push_back(std::move(*parameter));
        }
    }
    return found;
}

std::vector<QRVPropertyValidationResult> QRVMetadataPropertyViewController::validateParameters() const
{
    std::vector<QRVPropertyValidationResult> invalid;
    const auto& types = propertyTypes();
    for (std::size_t i = 0; i < rows_.size() && i < types.size(); ++i) {
        // Kind 2 is the date row, whose value is formatted from the picker's date and not checked
        // here. Placeholders have nothing to check.
        if (!rows_[i] || types[i].typeID() == 2) {
            continue;
        }
        QRVPropertyValidationResult result = types[i].validateWithValue(rows_[i]->currentValue());
        if (!result.isValid) {
            invalid.push_back(std::move(result));
        }
    }
    return invalid;
}

} // namespace tessra::classic_actions_views
