// The size column of the mounted-images lists: whole units, truncated, " Bytes" only below 1 KB.
#include "manager/core/FormatSize.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

TEST(FormatSize, AsTheImagesPageShowsIt)
{
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 Bytes"},      {512, "512 Bytes"},  {1023, "1023 Bytes"},     {1024, "1KB"},
        {1536, "1KB"},       {1049600, "1MB"},    {16777216, "16MB"},       {1073741823, "1023MB"},
        {1073741824, "1GB"}, {1610612736, "1GB"}, {~0ull, "17179869183GB"},
    };
    for (const auto& [size, text] : cases)
        EXPECT_EQ(FormatSize(size), text) << size;
}
