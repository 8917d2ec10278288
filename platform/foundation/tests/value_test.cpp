#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <gtest/gtest.h>

using namespace tessra::foundation;

TEST(Value, PlaceholderUntilWritten)
{
    EXPECT_EQ(Value::null().className(), "NSNull");
}
