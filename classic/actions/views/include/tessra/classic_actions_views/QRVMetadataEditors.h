#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_actions_views/QRVPropertyTypeViews.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/foundation/Value.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>

#include <optional>
#include <vector>

namespace tessra::classic_actions_views {

// The tags of one item in a line of comma-separated words, as a token
// field would hold them. Read-only until canEditMetadata is set.
class QRVMetadataTagViewController : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr int maximumTagLength = 190; // UTF-16 units

    explicit QRVMetadataTagViewController(QObject* parent = nullptr);

    const std::vector<classic_records::QRVItemTag>& tags() const { return tags_; }
    void setTags(std::vector<classic_records::QRVItemTag> tags) { tags_ = std::move(tags); }
    bool canEditMetadata() const { return canEditMetadata_; }
    void setCanEditMetadata(bool can) { canEditMetadata_ = can; }

    // Shows the tags' words, then follows canEditMetadata.
    void updateViews();
    void setUIEnable(bool enable);
    // The field's text split at ","; each token trimmed, empty ones dropped.
    QStringList tokens() const;
    // {"tags": tokens}; an empty list removes every tag.
    foundation::Dictionary parameter() const;
    // Characters outside the Basic Multilingual Plane first, then lengths.
    classic_records::QRVTagValidationResult validateTags() const;
    // "- <token>" lines; empty without tokens.
    QString toolTipString() const;

    QLabel* titleLabel() const { return titleLabel_; }
    QLineEdit* tokenField() const { return tokenField_; }

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    std::vector<classic_records::QRVItemTag> tags_;
    bool canEditMetadata_ = false;
    QPointer<QLabel> titleLabel_;
    QPointer<QLineEdit> tokenField_;
};

// The height of the row of a property: its name measured in a 130 × 50
// points box at 13 points, at least 30, else 10 more; a text row 80; a
// kind without a row 50.
int propertyRowHeight(const classic_records::QRVItemPropertyType& property);

// One row per property type of the item, paired with the types by position;
// the rows' controls form a ring for Tab.
class QRVMetadataPropertyViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit QRVMetadataPropertyViewController(QObject* parent = nullptr);

    const std::optional<classic_records::QRVItem>& item() const { return item_; }
    void setItem(std::optional<classic_records::QRVItem> item) { item_ = std::move(item); }
    bool canEditMetadata() const { return canEditMetadata_; }
    void setCanEditMetadata(bool can) { canEditMetadata_ = can; }

    // Rebuilds the rows from the item: edits not saved are lost.
    void updateViews();
    void setUIEnable(bool enable);
    // The requests that turn the item's values into the rows' values, in
    // row order; rows without an editor give none.
    std::vector<classic_records::QRVPropertyValueRequestParameter> parameters() const;
    // The invalid results of the rows but date rows, in row order.
    std::vector<classic_records::QRVPropertyValidationResult> validateParameters() const;

    QLabel* titleLabel() const { return titleLabel_; }
    QWidget* stackView() const { return stackView_; }
    // The row of each property type; null where the kind has no editor.
    const std::vector<QPointer<QRVPropertyTypeView>>& rows() const { return rows_; }

protected:
    std::unique_ptr<QWidget> loadView() override;
    // Tab and Backtab move around the ring of the rows' controls.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void removeCurrentSubviewsOnStackView();
    const std::vector<classic_records::QRVItemPropertyType>& propertyTypes() const;

    std::optional<classic_records::QRVItem> item_;
    bool canEditMetadata_ = false;
    QPointer<QLabel> titleLabel_;
    QPointer<QWidget> stackView_;
    QPointer<QVBoxLayout> stackLayout_;
    std::vector<QPointer<QRVPropertyTypeView>> rows_;
    std::vector<QPointer<QWidget>> controls_;
};

} // namespace tessra::classic_actions_views
