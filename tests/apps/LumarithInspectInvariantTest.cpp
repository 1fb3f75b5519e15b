// The renderer skips the children of an empty node: a model whose finer level holds a brick under an empty
// node of the coarser one would render without that data, so inspect names it.

#include <tests/apps/LmCommandTest.h>

#include <cstring>

namespace
{

class LumarithInspectInvariant : public LmTest::LmCommandTest
{
};

TEST_F(LumarithInspectInvariant, ABrickUnderAnEmptyNodeIsAFault)
{
    const std::string raw = file("ball_32x32x32_uint8.raw");
    generate("sphere", 32, "uchar", raw);
    ASSERT_EQ(run({"voxelize", raw, "--output", file("m")}).status, 0);
    const std::string coarse = file("m/ball_BR8_B1_L1.nodes");
    std::string words = LmTest::readFile(coarse);
    ASSERT_EQ(words.size(), 32u);
    // Node (1, 1, 1) of level 1 holds the sphere's centre, and so do its eight children in level 2.
    uint32_t word = 0;
    std::memcpy(&word, &words[4 * 7], 4);
    ASSERT_NE(word, 0u);
    std::memset(&words[4 * 7], 0, 4);
    ASSERT_TRUE(LmTest::writeFile(coarse, words));

    const LmTest::LmCommandOutcome result = run({"inspect", file("m/ball.xml")});
    EXPECT_EQ(result.status, 1);
    const std::string fine = file("m/ball_BR8_B1_L2.nodes");
    // Level 2 has 4³ nodes; the first child of (1, 1, 1) is (2, 2, 2), node 42.
    std::string first;
    {
        const std::string text = LmTest::readFile(fine);
        uint32_t child = 0;
        std::memcpy(&child, &text[4 * 42], 4);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", child);
        first = hex;
    }
    EXPECT_NE(result.err.find("lumarith: " + fine +
                              ": 8 node words with a brick under an empty node of level 1 (first: " + first +
                              " at node (2, 2, 2))\n"),
              std::string::npos)
        << result.err;
}

} // namespace
