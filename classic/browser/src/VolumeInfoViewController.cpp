/*
 * Shows one volume's name, used space and member count beside a connect button. updateViews fills
 * the labels from the volume at once, but the member count of a downloadable project comes later,
 * from requestMemberCount, which asks for the volume list and lets count search it. Each update
 * raises m_generation, and an answer started under an older generation is dropped. The button
 * hands the volume to the delegate.
 */
#include "tessra/classic_browser/VolumeInfoViewController.h"

#include "BrowserLog.h"

#include <tessra/classic_records/ByteCountFormatter.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessra::classic_browser {

using foundation::Dictionary;
using foundation::Value;
namespace L = classic_texts::LocalizedStrings;

namespace {

// An integer JSON number (not a boolean, not a fraction).
std::optional<qint64> integerValue(const Value* value)
{
    const foundation::Number* number = value != nullptr ? value->asNumber() : nullptr;
    if (number == nullptr || number->isBoolean()) {
        return std::nullopt;
    }
    // Compares the value with its floor: 12 and 12.0 pass, 12.5 gives nullopt.
    const double asDouble = number->toDouble();
    if (std::floor(asDouble) != asDouble) {
        return std::nullopt;
    }
    return number->toInt64();
}

} // namespace

VolumeInfoViewController::VolumeInfoViewController(zvwsdk::ZVWRestClient* client, QObject* parent)
    : ViewController(parent)
    , m_client(client != nullptr ? *client : zvwsdk::ZVWRestClient::sharedClient())
{
}

VolumeInfoViewController::~VolumeInfoViewController() = default;

std::unique_ptr<QWidget> VolumeInfoViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(view.get());
    auto* texts = new QVBoxLayout;
    m_volumeNameLabel = new QLabel(view.get());
    m_volumeAmountLabel = new QLabel(view.get());
    m_volumeUsersLabel = new QLabel(view.get());
    for (QLabel* label : { m_volumeNameLabel.data(), m_volumeAmountLabel.data(), m_volumeUsersLabel.data() }) {
        // Names come from the service; plain text keeps markup in them from being interpreted by
        // the label.
        label->setTextFormat(Qt::PlainText);
        texts->addWidget(label);
    }
    QFont nameFont = m_volumeNameLabel->font();
    nameFont.setBold(true);
    m_volumeNameLabel->setFont(nameFont);
    layout->addLayout(texts, 1);
    m_connectButton = new QPushButton(view.get());
    // QObject must be named here, because this class has a connect() of its own that hides the
    // inherited one.
    QObject::connect(m_connectButton, &QPushButton::clicked, this, [this] { connect(); });
    layout->addWidget(m_connectButton, 0, Qt::AlignVCenter);
    return view;
}

void VolumeInfoViewController::viewDidLoad()
{
    m_volumeNameLabel->clear();
    m_volumeAmountLabel->clear();
    m_volumeUsersLabel->clear();
    m_connectButton->setText(L::projectButtonConnect());
}

// Gives an empty string when the volume or either of its two sizes is missing, so the label is
// simply blank.
QString VolumeInfoViewController::amountText() const
{
    if (!m_volume || !m_volume->spaceAmount || !m_volume->spaceUsed) {
        return QString();
    }
    const double amount = m_volume->spaceAmount->toDouble();
    const double used = m_volume->spaceUsed->toDouble();
    // A size of none (or a nonsense one) has no share to show.
    if (!(amount > 0.0) || !std::isfinite(amount) || !std::isfinite(used)
        || amount >= static_cast<double>(std::numeric_limits<qint64>::max())) {
        // The upper bound protects the cast to qint64 below: its maximum becomes 2^63 as a double,
        // and a value that large no longer fits.
        return QString();
    }
    // Use above the total is capped: 3 of 4 gives 75, while 6 of 4 would give 150 and is shown as
    // 100.
    const double share = std::min(used / amount * 100.0, 100.0);
    const QString total = classic_records::fileByteCountString(
        static_cast<qint64>(amount), classic_records::ByteCountFormatOptions { .countStyle = classic_records::ByteCountFormatOptions::CountStyle::binary });
    return L::projectLabelAmountOfUsed(static_cast<float>(share), total);
}

void VolumeInfoViewController::updateViews()
{
    // Without a volume the labels keep their earlier texts and the generation does not change.
    if (!m_volume) {
        return;
    }
    // Called so that the view is loaded; the labels used below are created in loadView.
    view();
    // Raised before any request is sent, so requestMemberCount captures the new value and older
    // answers no longer match.
    ++m_generation;
    m_volumeAmountLabel->setText(amountText());
    // The home volume gets a fixed label; a project without a stored name gets an empty one.
    m_volumeNameLabel->setText(m_volume->homeVolume ? L::projectLabelHome() : m_volume->nameWithoutPrefix.value_or(QString()));
    if (m_volume->homeVolume) {
        m_volumeUsersLabel->setText(QString());
        m_connectButton->setEnabled(true);
    } else if (m_permissions.canDownload) {
        // Filled when the service answers.
        m_volumeUsersLabel->setText(QString());
        m_connectButton->setEnabled(true);
        // A missing identifier is searched for as 0, which ends in a count of 0 unless an entry
        // has that id.
        requestMemberCount(m_volume->identifier ? m_volume->identifier->toInt64() : 0);
    } else {
        m_volumeUsersLabel->setText(L::projectLabelPermissionDenied());
        m_connectButton->setEnabled(false);
    }
}

void VolumeInfoViewController::requestMemberCount(qint64 projectID)
{
    const quint64 generation = m_generation;
    QPointer<VolumeInfoViewController> weak(this);
    const auto show = [weak, generation](qint64 count) {
        // If update 1 asked for one volume and update 2 for another, the late first answer carries
        // 1 while m_generation is 2, so it cannot overwrite the newer text.
        if (weak.isNull() || weak->m_generation != generation) {
            return;
        }
        weak->m_volumeUsersLabel->setText(L::projectLabelUserCount(count));
        Q_EMIT weak->memberCountShown(count);
    };
    // The request is for the whole list; projectID is only used afterwards to pick the entry.
    m_client.volumeList(
        [show, projectID](const Dictionary& answer) { show(count(answer, projectID)); },
        [show](const foundation::Error& error) {
            TESSRA_LOG_ERROR(browserLogger(), "count(fromProjectID:)", error.localizedDescription());
            // A failure is shown as zero members and still emits memberCountShown, so a listener
            // hears about both outcomes.
            show(0);
        });
}

// Walks volumes, entries, then volume_users and total_count of the entry whose id matches.
// Anything malformed on that path is logged and counts as 0.
qint64 VolumeInfoViewController::count(const Dictionary& answer, qint64 projectID)
{
    const Value* volumes = answer.find(QStringLiteral("volumes"));
    const Dictionary* payload = volumes != nullptr ? volumes->asDictionary() : nullptr;
    const Value* entries = payload != nullptr ? payload->find(QStringLiteral("entries")) : nullptr;
    if (entries == nullptr || entries->asArray() == nullptr) {
        TESSRA_LOG_ERROR(browserLogger(), "count(fromProjectID:)", QStringLiteral("invalid payload or entries"));
        return 0;
    }
    for (const Value& entry : *entries->asArray()) {
        const Dictionary* volume = entry.asDictionary();
        const auto identifier = volume != nullptr ? integerValue(volume->find(QStringLiteral("id"))) : std::nullopt;
        // One unreadable entry ahead of the match ends the search with 0 instead of being skipped;
        // entries after the match are not looked at.
        if (!identifier) {
            TESSRA_LOG_ERROR(browserLogger(), "count(fromProjectID:)", QStringLiteral("invalid entry"));
            return 0;
        }
        if (*identifier != projectID) {
            continue;
        }
        const Value* users = volume->find(QStringLiteral("volume_users"));
        const Dictionary* members = users != nullptr ? users->asDictionary() : nullptr;
        const auto total = members != nullptr ? integerValue(members->find(QStringLiteral("total_count"))) : std::nullopt;
        if (!total) {
            TESSRA_LOG_ERROR(
                browserLogger(), "count(fromProjectID:)", QStringLiteral("invalid volume users or total ccount"));
            return 0;
        }
        TESSRA_LOG_DEBUG(browserLogger(), "count(fromProjectID:)", QStringLiteral("total_count: ") + QString::number(*total));
        return *total;
    }
    // The project is not in the list. That is no format error, so nothing is logged.
    return 0;
}

void VolumeInfoViewController::connect()
{
    if (!m_volume) {
        return;
    }
    // Without a delegate of this type a click does nothing.
    if (auto* delegate = dynamic_cast<VolumeInfoViewControllerDelegate*>(m_delegate.data())) {
        delegate->volumeInfoViewController(*this, *m_volume);
    }
}

} // namespace tessra::classic_browser
