/*
 * Checks the value transformers that turn model values into display values, both through the
 * lookup by name and as objects made directly. Each takes a QVariant and gives one back, and an
 * invalid QVariant stands for no value. The tests cover the shared contract first, then the
 * results of the single transformers, including input of the wrong type. The date test changes the
 * process-wide default locale and has to put it back.
 */
#include "tessra/classic_controls/QRVImageProcessing.h"
#include "tessra/classic_controls/ValueTransformers.h"

#include <QDateTime>
#include <QIcon>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace tessra::classic_controls {
namespace {

const appkit::ValueTransformer& transformer(const char* name)
{
    const appkit::ValueTransformer* found = valueTransformerForName(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    static const QRVBoolValueTransformer fallback;
    return found ? *found : fallback;
}

TEST(ValueTransformers, AreOneWayAndAnswerNoValueAsListed)
{
    struct Case {
        const char* name;
        QMetaType produces;
        // Left as {} this is an invalid QVariant; only the bool transformer answers a real value,
        // false.
        QVariant forNoValue;
    } const cases[] = {
        { "QRVLastUpdateCheckDateValueTransformer", QMetaType::fromType<QString>(), {} },
        { "QRVFileIconValueTransformer", QMetaType::fromType<QIcon>(), {} },
        { "QRVImageNamedValueTransformer", QMetaType::fromType<QIcon>(), {} },
        { "QRVTemplateImageNamedValueTransformer", QMetaType::fromType<QIcon>(), {} },
        { "QRVBoolValueTransformer", QMetaType::fromType<bool>(), false },
        { "QRVNumberValueTransformer", QMetaType::fromType<QString>(), {} },
    };
    for (const Case& transformerCase : cases) {
        SCOPED_TRACE(transformerCase.name);
        const appkit::ValueTransformer& subject = transformer(transformerCase.name);
        EXPECT_FALSE(subject.allowsReverseTransformation());
        EXPECT_EQ(subject.transformedValueClass(), transformerCase.produces);
        EXPECT_EQ(subject.transformedValue(QVariant()), transformerCase.forNoValue);
        // Compares addresses, so a lookup that made a new object on each call would fail.
        EXPECT_EQ(valueTransformerForName(transformerCase.name), &subject) << "one shared instance";
    }
    EXPECT_EQ(valueTransformerForName("NSNegateBoolean"), nullptr);
}

TEST(ValueTransformers, BoolIsTrueForAnyValueAtAll)
{
    const QRVBoolValueTransformer subject;
    // Being present is what counts, not the content: zero, false and empty strings all give true.
    for (const QVariant& value : { QVariant(0), QVariant(QString()), QVariant(""), QVariant(false), QVariant(0.0) }) {
        SCOPED_TRACE(value.typeName());
        EXPECT_EQ(subject.transformedValue(value), QVariant(true));
    }
    EXPECT_EQ(subject.transformedValue(QVariant()), QVariant(false));
    // This variant has a type, so isValid() is true for it, yet it holds a null pointer and must
    // count as no value.
    EXPECT_EQ(subject.transformedValue(QVariant::fromValue(nullptr)), QVariant(false));
}

TEST(ValueTransformers, NumberIsItsPlainText)
{
    const QRVNumberValueTransformer subject;
    // An invalid text means that no conversion is expected, as for the string "12", which is not a
    // number here. The value 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour
    // through double would change its last digit.
    struct Case {
        QVariant value;
        QVariant text;
    } const cases[] = {
        { 3, "3" },
        { -42, "-42" },
        { qint64(9007199254740993), "9007199254740993" },
        { 0.5, "0.5" },
        { 0.1, "0.1" },
        { 1e21, "1e+21" },
        { true, "1" },
        { "12", QVariant() },
        { QVariant(), QVariant() },
    };
    for (const Case& numberCase : cases) {
        SCOPED_TRACE(numberCase.value.toString().toStdString());
        EXPECT_EQ(subject.transformedValue(numberCase.value), numberCase.text);
    }
}

TEST(ValueTransformers, NamedImagesComeFromTheResourcesAndTemplatesAreMasks)
{
    const QRVImageNamedValueTransformer named;
    const QRVTemplateImageNamedValueTransformer templated;
    const QVariant plain = named.transformedValue(QString("address-book"));
    // Checked first because value<QIcon>() on another type gives an empty icon, which is no mask
    // either and would pass the next check.
    ASSERT_EQ(plain.metaType(), QMetaType::fromType<QIcon>());
    EXPECT_FALSE(plain.value<QIcon>().isMask());
    const QVariant mask = templated.transformedValue(QString("address-book"));
    ASSERT_EQ(mask.metaType(), QMetaType::fromType<QIcon>());
    EXPECT_TRUE(mask.value<QIcon>().isMask());
    // One name that has no image and one value that is not text; both must end in an invalid
    // QVariant, not in an empty icon.
    for (const QVariant& missing : { QVariant(QString("no-such-image")), QVariant(7) }) {
        EXPECT_FALSE(named.transformedValue(missing).isValid());
        EXPECT_FALSE(templated.transformedValue(missing).isValid());
    }
}

TEST(ValueTransformers, FileIconIsTheWorkspaceIcon)
{
    QTemporaryDir folder;
    const QUrl url = QUrl::fromLocalFile(folder.path());
    const QVariant icon = QRVFileIconValueTransformer().transformedValue(url);
    ASSERT_EQ(icon.metaType(), QMetaType::fromType<QIcon>());
    // QIcon has no equality operator, so both icons are drawn at the same size and their pixels
    // compared.
    EXPECT_EQ(icon.value<QIcon>().pixmap(32).toImage(), workspaceFileIconForURL(url).pixmap(32).toImage());
    // A path given as a string is not taken for a URL.
    EXPECT_FALSE(QRVFileIconValueTransformer().transformedValue(QString("/tmp")).isValid());
}

TEST(ValueTransformers, LastUpdateCheckDateFollowsTheUserLocale)
{
    // A default-constructed QLocale copies the current default, which is what gets restored below.
    const QLocale previous;
    const QRVLastUpdateCheckDateValueTransformer subject;
    const QDateTime date(QDate(2024, 3, 5), QTime(14, 7, 9));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString english = subject.transformedValue(date).toString();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The same object gives the German text after the switch, so the locale must be read at each
    // call and not when the transformer is made.
    const QString german = subject.transformedValue(date).toString();
    QLocale::setDefault(previous);
    EXPECT_TRUE(english.contains("March")) << english.toStdString();
    EXPECT_TRUE(german.contains(QString::fromUtf8("März"))) << german.toStdString();
    // 14:07:09 in the twelve-hour clock of the United States.
    EXPECT_TRUE(english.contains("2:07:09")) << "medium time has seconds: " << english.toStdString();
    EXPECT_FALSE(subject.transformedValue(QString("2024-03-05")).isValid());
}

} // namespace
} // namespace tessra::classic_controls
