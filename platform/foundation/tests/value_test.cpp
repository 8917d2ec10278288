/*
 * Pins down the value model and the JSON reader and writer built on it, then the error and result
 * types that carry failures. Most tests are tables: a text goes through parseJson, and the Result
 * is either compared with an expected Value or has to hold an error. Comparing values alone is not
 * enough, because a boolean equals the number 1, so the kind is often checked apart. The rest
 * covers writing back, copying, and the printed descriptions.
 */
#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <gtest/gtest.h>

#include <limits>

using namespace tessra::foundation;

TEST(Value, JsonKeepsTheDistinctionsCallersRelyOn)
{
    const Result<Value> parsed = parseJson(R"({"id": 5, "big": 9007199254740993, "ratio": 1.5, "on": true,
        "off": false, "gone": null, "name": "x", "list": [1, "a"]})");
    ASSERT_TRUE(parsed.ok()) << parsed.error().description().toStdString();
    const Dictionary& d = *parsed->asDictionary();

    EXPECT_TRUE(d.find("id")->asNumber()->isInteger());
    // The number is 2^53 + 1, which a double cannot hold: read through one it would come back as
    // 9007199254740992.
    EXPECT_EQ(d.find("big")->asNumber()->toInt64(), 9007199254740993LL) << "integers beyond 2^53 stay exact";
    EXPECT_TRUE(d.find("ratio")->asNumber()->isReal());

    const Number on = *d.find("on")->asNumber();
    EXPECT_TRUE(on.isBoolean());
    EXPECT_EQ(on.toInt64(), 1);
    EXPECT_EQ(on, Number::integer(1)) << "a boolean is also the number 1";
    // A boolean prints as a number in a description, although toJson writes it as true or false.
    EXPECT_EQ(d.find("on")->description(), "1");
    EXPECT_EQ(d.find("off")->description(), "0");

    // A key set to null and a key that is absent are different answers: contains tells them apart,
    // and value gives nullopt only for the absent one.
    EXPECT_TRUE(d.contains("gone"));
    EXPECT_TRUE(d.find("gone")->isNull()) << "null is present, as the null marker";
    EXPECT_FALSE(d.contains("missing"));
    EXPECT_EQ(d.value("missing"), std::nullopt);
}

TEST(Value, EveryKindHasOneClassName)
{
    const std::vector<std::pair<Value, const char*>> cases {
        { Value::null(), "NSNull" },
        { Value("s"), "NSString" },
        { Value::integer(1), "NSNumber" },
        { Value::boolean(true), "NSNumber" },
        { Value::real(0.5), "NSNumber" },
        { Value(QDateTime::currentDateTimeUtc()), "NSDate" },
        { Value(QByteArray("x")), "NSData" },
        { Value(Array {}), "NSArray" },
        { Value(Dictionary {}), "NSDictionary" },
    };
    for (const auto& [value, name] : cases) {
        EXPECT_EQ(value.className(), name);
    }
}

TEST(Value, BareScalarsParseAndBadTextFails)
{
    const std::vector<std::pair<QByteArray, Value>> fragments {
        { "1", Value::integer(1) },
        { " \"text\" ", Value("text") },
        { "true", Value::boolean(true) },
        { "null", Value::null() },
        { "-2.5", Value::real(-2.5) },
        { "[]", Value(Array {}) },
        { "{}", Value(Dictionary {}) },
    };
    for (const auto& [text, expected] : fragments) {
        const Result<Value> parsed = parseJson(text);
        ASSERT_TRUE(parsed.ok()) << text.toStdString();
        EXPECT_EQ(parsed.value(), expected) << text.toStdString();
        EXPECT_EQ(parsed->type(), expected.type()) << text.toStdString();
    }
    // These fail for different reasons. "1, 2" would be valid if a bare scalar were read by
    // putting brackets around the text, and "[1]]" begins with a complete array, so the reader
    // must also refuse what follows a finished value.
    for (const QByteArray& text : { QByteArray(""), QByteArray("1, 2"), QByteArray("1] , [2"), QByteArray("{"),
             QByteArray("nul"), QByteArray("\"open"), QByteArray("[1]]") }) {
        const Result<Value> parsed = parseJson(text);
        ASSERT_FALSE(parsed.ok()) << text.toStdString();
        EXPECT_FALSE(parsed.error().localizedDescription().isEmpty());
    }
    // The brackets match, so only the depth can be at fault. The next test fixes the limit: 1023
    // nested arrays are read and 1024 are refused.
    EXPECT_FALSE(parseJson(QByteArray(5000, '[') + QByteArray(5000, ']')).ok()) << "nesting is bounded";
}

// The integer rows sit at the edges of 64 bits: -9223372036854775808 is the smallest qint64 and
// stays an integer, while 9223372036854775808 is one more than the largest and becomes a real.
// 1.5e3 has no fraction once worked out, so it is the integer 1500.
TEST(Value, JsonReadsAsQtsDocumentsDid)
{
    // Whole reals are integers, any other letter after a backslash is
    // itself, control characters may stand bare, and a repeated key keeps
    // its last value.
    const std::vector<std::pair<QByteArray, Value>> read {
        { "1.5e3", Value::integer(1500) },
        { "-0.0", Value::integer(0) },
        { "1.", Value::integer(1) },
        { ".5", Value::real(0.5) },
        { "-9223372036854775808", Value::integer(std::numeric_limits<qint64>::min()) },
        { "9223372036854775808", Value::real(9223372036854775808.0) },
        { "1e20", Value::real(1e20) },
        { R"("\x\/\"")", Value("x/\"") },
        { "\"a\tb\x01\"", Value(QStringLiteral("a\tb\x01")) },
        { "\"caf\xc3\xa9\"", Value(QString::fromUtf8("caf\xc3\xa9")) },
        { R"({"k": 1, "k": 2})", Value(Dictionary { { "k", Value::integer(2) } }) },
        { R"([{"k": "a"}, {"k": "b"}, {"k": "a"}, ["a"], ["a"], {"k": "a", "l": [1]}])",
            Value(Array { Value(Dictionary { { "k", Value("a") } }), Value(Dictionary { { "k", Value("b") } }),
                Value(Dictionary { { "k", Value("a") } }), Value(Array { Value("a") }), Value(Array { Value("a") }),
                Value(Dictionary { { "k", Value("a") }, { "l", Value(Array { Value::integer(1) }) } }) }) },
        { QByteArray(1023, '[') + QByteArray(1023, ']'), Value() },
    };
    for (const auto& [text, expected] : read) {
        const Result<Value> parsed = parseJson(text);
        ASSERT_TRUE(parsed.ok()) << text.left(40).toStdString();
        // A null expectation marks a row where only success matters, here the array nested 1023
        // deep. Messages are cut to 40 bytes because such a text runs to 2046.
        if (expected.isNull())
            continue;
        EXPECT_EQ(parsed.value(), expected) << text.toStdString();
        EXPECT_EQ(parsed->type(), expected.type()) << text.toStdString();
        if (const Number* number = expected.asNumber()) {
            // Type and equality treat numbers as one kind, so whether 1.5e3 arrived as an integer
            // or a real has to be asked of the number itself.
            EXPECT_EQ(parsed->asNumber()->isReal(), number->isReal()) << text.toStdString();
        }
    }
    // The leniency above has limits. "1." and ".5" are read, but an exponent without digits, a
    // leading zero or a plus sign is not, and 1E400 is beyond the range of a double. The bytes c0
    // 80 are an overlong form that UTF-8 forbids. The last rows break off inside an array, after
    // objects that were complete, or nest one level too deep.
    for (const QByteArray& text : { QByteArray("1E400"), QByteArray("1e"), QByteArray("-"), QByteArray("01"),
             QByteArray("+1"), QByteArray("\"\xff\""), QByteArray("{\"\xc0\x80\": 1}"), QByteArray(R"("\u12")"),
             QByteArray("[1,]"), QByteArray(R"({"a":1,})"), QByteArray(R"({"a" 1})"), QByteArray("tru"),
             QByteArray(R"([{"k":"a"},{"k":"a"})"), QByteArray(R"([{"k":"a"},{"k":"a)"),
             QByteArray(1024, '[') + QByteArray(1024, ']') }) {
        const Result<Value> parsed = parseJson(text);
        EXPECT_FALSE(parsed.ok()) << text.left(40).toStdString();
    }
}

// A service's answer whose one string is no UTF-8 can be read with that
// string as its bytes, so that only the record holding it is refused; a key
// that is no UTF-8, or any other fault, still fails the text.
TEST(Value, StringsThatAreNoUtf8CanBecomeData)
{
    // The byte ff occurs nowhere in UTF-8, so the first name becomes data. Its bytes are kept as
    // they stand in the text: the backslash before the quote is still there, not decoded, yet it
    // did keep that quote from ending the string. The second name is valid and stays a string.
    const Result<Value> lenient = parseJson(QByteArray("{\"entries\":[{\"name\":\"bad\xff\\\"x\"},{\"name\":\"good\"}]}"),
        InvalidUtf8::becomesData);
    ASSERT_TRUE(lenient.ok()) << lenient.error().description().toStdString();
    const Array& entries = *lenient->asDictionary()->find(QStringLiteral("entries"))->asArray();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries.at(0).asDictionary()->find(QStringLiteral("name"))->isData());
    EXPECT_EQ(*entries.at(0).asDictionary()->find(QStringLiteral("name"))->asData(), QByteArray("bad\xff\\\"x"));
    EXPECT_EQ(*entries.at(1).asDictionary()->find(QStringLiteral("name"))->asString(), QStringLiteral("good"));
    // A bad key, a string that never ends, and a comma with nothing after it: the option changes
    // how a complete string value is stored and excuses nothing else.
    for (const QByteArray& text : { QByteArray("{\"\xff\": 1}"), QByteArray("[\"\xff"), QByteArray("[\"\xff\",]") })
        EXPECT_FALSE(parseJson(text, InvalidUtf8::becomesData).ok()) << text.toStdString();
    EXPECT_FALSE(parseJson(QByteArray("\"\xff\"")).ok());
}

// The refused texts cover a high or low half alone, a high half followed by an ordinary escape,
// and the two halves in the wrong order, in keys as well as values. In the last one the first two
// backslashes form an escaped backslash, so the third begins a real escape and leaves a lone half.
TEST(Value, SurrogateEscapesMustPair)
{
    // A lone surrogate names no character and has no UTF-8 form.
    for (const QByteArray& text : { QByteArray(R"("\ud800")"), QByteArray(R"("\udc00")"), QByteArray(R"(["a\uD83D"])"),
             QByteArray(R"({"\ud800x": 1})"), QByteArray(R"("\ud800\u0041")"), QByteArray(R"("\udc00\ud800")"),
             QByteArray(R"("\\\ud800")") }) {
        const Result<Value> parsed = parseJson(text);
        ASSERT_FALSE(parsed.ok()) << text.toStdString();
        EXPECT_FALSE(parsed.error().localizedDescription().isEmpty());
    }
    // The first pair joins as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, whose UTF-8 form is the
    // four bytes expected. It must become one character, not two encoded halves.
    const std::vector<std::pair<QByteArray, QString>> accepted {
        { R"("\ud83d\ude00")", QString::fromUtf8("\xF0\x9F\x98\x80") },
        { R"("\\ud800")", QStringLiteral("\\ud800") }, // an escaped backslash, then plain text
        { R"("\u00e9\n")", QString::fromUtf8("\xC3\xA9\n") },
    };
    for (const auto& [text, expected] : accepted) {
        const Result<Value> parsed = parseJson(text);
        ASSERT_TRUE(parsed.ok()) << text.toStdString();
        EXPECT_EQ(parsed.value(), Value(expected)) << text.toStdString();
    }
}

TEST(Value, SerialisesBackToJson)
{
    const QByteArray text = R"({"a":[1,2.5,true,null,"x"],"b":{"c":"d"}})";
    const Result<Value> parsed = parseJson(text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(toJson(parsed.value()), text);
    EXPECT_EQ(toJson(Value("x")), "\"x\"");
    EXPECT_EQ(toJson(Value::boolean(false)), "false");
    // JSON has no type for bytes, so data is written as a Base64 string: 01 02 gives AQI=. Reading
    // that text again gives a string, not data.
    EXPECT_EQ(toJson(Value(QByteArray("\x01\x02", 2))), "\"AQI=\"");
    // With the second argument set only the round trip is checked, not the layout of the text.
    EXPECT_EQ(parseJson(toJson(parsed.value(), true)).value(), parsed.value());
}

TEST(Value, CopiesAreIndependent)
{
    const Dictionary original { { "k", Value("v") } };
    const Dictionary copy = original;
    // inserting returns a new dictionary and leaves the one it is called on as it was. The first
    // call replaces the value of k, the second adds n to that result.
    const Dictionary changed = copy.inserting("k", Value("w")).inserting("n", Value::integer(1));
    EXPECT_EQ(*original.find("k")->asString(), "v");
    EXPECT_EQ(*copy.find("k")->asString(), "v");
    EXPECT_EQ(*changed.find("k")->asString(), "w");
    EXPECT_EQ(original.size(), 1);
}

TEST(Value, DescriptionsFollowThePlatform)
{
    const Value value(Dictionary {
        { "name", Value("plain") },
        { "two words", Value("a b") },
        { "list", Value(Array { Value::integer(1), Value(Array {}), Value::real(0.1) }) },
        { "none", Value::null() },
    });
    // Keys come out sorted, not in the order given above, and each level is indented by four
    // spaces. Text with a space or angle brackets is quoted, a plain word is not, and an empty
    // array still takes two lines.
    EXPECT_EQ(value.description().toStdString(),
        "{\n"
        "    list = (\n"
        "        1,\n"
        "        (\n"
        "        ),\n"
        "        0.1\n"
        "    );\n"
        "    name = plain;\n"
        "    none = \"<null>\";\n"
        "    \"two words\" = \"a b\";\n"
        "}");
    // Quoting applies only inside a collection: the same kind of text with spaces stands bare when
    // it is the whole value.
    EXPECT_EQ(Value("top level is bare").description(), "top level is bare");
    EXPECT_EQ(Value(QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC)).description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(Value(QByteArray("\x01\xab", 2)).description(), "{length = 2, bytes = 0x01ab}");
}

TEST(Error, CarriesDomainCodeUserInfoAndDescription)
{
    const Error plain("com.example", 42);
    // Without a description of its own an error builds this sentence from its domain and code;
    // withDescription puts the given text in its place.
    EXPECT_EQ(plain.localizedDescription(), "The operation couldn’t be completed. (com.example error 42.)");
    const Error described = Error::withDescription("https://host/path", 503, "Service Unavailable");
    EXPECT_EQ(described.localizedDescription(), "Service Unavailable");
    EXPECT_EQ(described.code(), 503);
    EXPECT_EQ(described.domain(), "https://host/path");

    // The result is a new error that holds the other one. plain itself stays unchanged and is used
    // again below for the failed results.
    const Error wrapped = plain.withUnderlyingError(described);
    ASSERT_NE(wrapped.underlyingError(), nullptr);
    EXPECT_EQ(wrapped.underlyingError()->code(), 503);
    EXPECT_TRUE(wrapped.description().contains("Service Unavailable"));

    const Result<int> bad(plain);
    EXPECT_FALSE(bad.ok());
    // valueOr hides the error behind the fallback, so a caller that must tell a failure from a
    // real 7 has to ask ok() first.
    EXPECT_EQ(bad.valueOr(7), 7);
    EXPECT_EQ(Result<int>(3).value(), 3);
    EXPECT_FALSE(Result<void>(plain).ok());
    EXPECT_TRUE(Result<void>().ok());
}
