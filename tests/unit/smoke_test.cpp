#include <gtest/gtest.h>

#include "Network/netUtils.h"

TEST(Smoke, PreprocessDropsByteOrderMarkAndLeadingText)
{
    EXPECT_EQ(netUtils::preprocessXmlData("\xEF\xBB\xBF  junk<a/>"), "<a/>");
}
