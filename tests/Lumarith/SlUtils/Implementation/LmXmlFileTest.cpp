// The guarded XML loading behind the settings file and the model reader, seen through both.

#include <Lumarith/SlStructure/LmReader.h>
#include <Lumarith/SlUtils/LmEnvironment.h>

#include <tests/Lumarith/LmGuardedArrays.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

using SlUtils::LmEnvironment;

const std::string cByteOrderMark = "\xEF\xBB\xBF";

std::string repeat(const std::string& pText, size_t pCount)
{
    std::string text;
    for (size_t i = 0; i < pCount; ++i)
    {
        text += pText;
    }
    return text;
}

class LmXmlFileTest : public ::testing::Test
{
protected:
    void SetUp() override { _savedApplicationDirectory = LmEnvironment::getApplicationDirectory(); }
    void TearDown() override { LmEnvironment::initialize(_savedApplicationDirectory); }

    // Loads pText as a model description, then as the settings file; the results of both.
    std::pair<bool, bool> loadBoth(const std::string& pText)
    {
        const std::string model = _dir.file("m.xml");
        EXPECT_TRUE(LmTest::writeFile(model, pText));
        std::filesystem::create_directories(_dir.file("Settings"));
        EXPECT_TRUE(LmTest::writeFile(_dir.file("Settings/Lumarith.xml"), pText));
        LmEnvironment::initialize(_dir.path());
        LmTest::LmOutputCapture capture;
        SlStructure::LmReader reader;
        const bool modelRead = reader.read(model.c_str());
        const bool settingsRead = LmEnvironment::initializeSettings();
        return {modelRead, settingsRead};
    }

    LmTest::LmTempDir _dir;
    std::string _savedApplicationDirectory;
};

TEST_F(LmXmlFileTest, AUtf8LeadByteAtTheEndOfTheFileIsNotReadPastTheText)
{
    // In UTF-8 mode (a byte-order mark or a declaration) the parser steps over the whole
    // sequence a lead byte announces; at the end of the file that would be past the text.
    const std::string texts[] = {
        cByteOrderMark + "<a>\xD4",
        cByteOrderMark + "<a>\xF4",
        cByteOrderMark + "<Model a=\"\xEF",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Settings>\xE2",
        cByteOrderMark + "<Settings><!--\xF0",
        cByteOrderMark + "\xD4",
    };
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(text);
        EXPECT_EXIT(
            {
                LmTest::LmGuardedArrays guard;
                const auto loaded = loadBoth(text);
                // Both loads went through at least one guarded array each.
                std::_Exit(
                    !loaded.first && !loaded.second && LmTest::LmGuardedArrays::guardedCount() >= 2 ? 0 : 2);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(LmXmlFileTest, NestingIsBoundedByTheTagCountWhateverTheParserReadsBetweenTags)
{
    // A lead byte in an attribute value swallows its closing quote, so a scan that skips quoted
    // values reads the following elements as one tag: 40 000 levels in 280 KB looked like 200.
    std::string hidden = cByteOrderMark + "<Settings>";
    size_t levels = 0;
    for (int unit = 0; unit < 200; ++unit)
    {
        hidden += "<a b=\"\xC3\" c='\">" + repeat("<a>", 199) + "'";
        levels += 200;
    }
    hidden += repeat("</a>", levels) + "</Settings>";

    const std::string limit = "<Settings>" + repeat("<a/>", 1022) + "</Settings>";
    const struct
    {
        const char* label;
        std::string text;
        bool loaded;
    } cases[] = {
        {"levels hidden from a quote-aware scan", hidden, false},
        {"plain deep nesting", "<Settings>" + repeat("<a>", 100000) + repeat("</a>", 100000) + "</Settings>",
         false},
        {"1024 tags", limit, true},
        {"1025 tags", limit + "<!---->", false},
        // Markup that does not nest still counts: the bound never trusts a reading of the text.
        {"1025 tags in a comment", "<Settings/><!--" + repeat("<", 1024) + "-->", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::pair<bool, bool> loaded = loadBoth(c.text);
        // A description whose root is not Model fails later, so only the settings tell the
        // loader's answer; the model reader must survive the same text.
        EXPECT_EQ(loaded.second, c.loaded);
        EXPECT_FALSE(loaded.first);
    }
}

TEST_F(LmXmlFileTest, LineEndsAndEmbeddedNulReadAsTheParserReadsAFile)
{
    const std::string model = _dir.file("m.xml");
    // CR LF and lone CR become LF inside attribute values; the text ends at its first NUL.
    std::string text = "<Model name=\"a\r\nb\rc\" directory=\".\" nbLevels=\"0\"/>";
    text += '\0';
    text += "<junk";
    ASSERT_TRUE(LmTest::writeFile(model, text));
    SlStructure::LmReader reader;
    LmTest::LmOutputCapture capture;
    const bool read = reader.read(model.c_str());
    capture.stop();
    EXPECT_TRUE(read) << capture.out();
    EXPECT_EQ(capture.out(), "Loading model a\nb\nc\nIn directory .\nNb levels 0\n0\n");
}

} // namespace
