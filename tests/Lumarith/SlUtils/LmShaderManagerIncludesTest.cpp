/*
 * Checks how #include directives in shader text are expanded, first by LmIncludeExpander over
 * files kept in a map, then by LmShaderManager over files on disk. A table of cases fixes the
 * exact output and error text, and separate tests push an expansion to its depth and size limits.
 * A directive that expands gives way to the included text between two #line markers, and an error
 * leaves the directives after it as they stood. The tests on disk share a fixture that remembers
 * the working directory, because one of them changes it for the whole process.
 */
#include <Lumarith/SlUtils/LmIncludeExpander.h>
#include <Lumarith/SlUtils/LmShaderManager.h>

#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using SlUtils::LmIncludeExpander;
using SlUtils::LmShaderManager;
using Files = std::map<std::string, std::string>;

// The expander over files held in memory; texts are given as loadTextFile returns them.
std::string expand(const Files& pFiles, const std::string& pSource, const std::string& pPath)
{
    // The callbacks hold pFiles by reference, which is enough because the expander is local and
    // ends with this call. The first answers whether a name exists, the second loads its text.
    LmIncludeExpander expander([&](const std::string& pName) { return pFiles.count(pName) > 0; },
                               [&](const std::string& pName)
                               {
                                   auto found = pFiles.find(pName);
                                   // An unknown name reads as empty text, which is also what
                                   // loadTextFile returns for a file it cannot open.
                                   return found == pFiles.end() ? std::string() : found->second;
                               });
    return expander.expand(pSource, pPath);
}

struct ExpansionCase
{
    const char* name;
    // Keys are the names the expander asks for, after it has resolved them: from "s/main.glsl",
    // "b.glsl" in quotes becomes "s/b.glsl", while <b.glsl> becomes "./b.glsl".
    Files files;
    std::string source;
    // Supplies the directory for quote-form names and the name shown in messages. It needs no
    // entry in files, since the text comes from source.
    std::string path;
    std::string expected;
    std::string expectedErr;
};

const Files cB = {{"s/b.glsl", "X\n"}};
// Expected when the name has no opening delimiter, or when the closing one is not on the same
// line.
const std::string cInvalid = "manageIncludes : invalid #include directive into \"s/main.glsl\"\n";

const ExpansionCase cCases[] = {
    {"no directive", cB, "A\nB\n", "s/main.glsl", "A\nB\n", ""},
    {"worked example", cB, "A\n#include \"b.glsl\"\nB\n", "s/main.glsl", "A\n\n#line 0\nX\n#line 1\n\nB\n",
     ""},
    {"commented out", cB, "A\n//#include \"b.glsl\"\nB\n", "s/main.glsl", "A\n//#include \"b.glsl\"\nB\n",
     ""},
    {"slashes and a space do not comment", cB, "// #include \"b.glsl\"\n", "s/main.glsl",
     "// \n#line 0\nX\n#line 0\n\n", ""},
    {"angle form at the very start",
     {{"./b.glsl", "X\n"}},
     "#include <b.glsl>\nB\n",
     "s/main.glsl",
     "\n#line 0\nX\n#line 0\n\nB\n",
     ""},
    {"angle form not found", cB, "A\n#include <b.glsl>\nB\n", "s/main.glsl", "A\n#include <b.glsl>\nB\n",
     "manageIncludes : Unable to find included file \"b.glsl\" in system paths.\n"},
    {"no delimiter stops the expansion", cB, "#include \"b.glsl\"\n#include b.glsl\n#include \"b.glsl\"\n",
     "s/main.glsl", "\n#line 0\nX\n#line 0\n\n#include b.glsl\n#include \"b.glsl\"\n", cInvalid},
    {"quote not closed on its line", cB, "A\n#include \"b.glsl\nB\"\n", "s/main.glsl",
     "A\n#include \"b.glsl\nB\"\n", cInvalid},
    {"angle not closed on its line",
     {{"./b.glsl", "X\n"}},
     "#include <b.glsl\n>\n",
     "s/main.glsl",
     "#include <b.glsl\n>\n",
     cInvalid},
    {"quote not closed before the end", cB, "#include \"b.glsl", "s/main.glsl", "#include \"b.glsl",
     cInvalid},
    {"path without a directory",
     {{"b.glsl", "X\n"}},
     "#include \"b.glsl\"\n",
     "main.glsl",
     "\n#line 0\nX\n#line 0\n\n",
     ""},
    {"nested names resolve against the outermost file",
     {{"s/sub/c.glsl", "C\n#include \"d.glsl\"\n"}, {"s/d.glsl", "D\n"}},
     "#include \"sub/c.glsl\"\n",
     "s/main.glsl",
     "\n#line 0\nC\n\n#line 0\nD\n#line 1\n\n#line 0\n\n",
     ""},
    {"a missing quote-form file inserts nothing",
     {},
     "A\n#include \"b.glsl\"\nB\n",
     "s/main.glsl",
     "A\n\n#line 0\n\n#line 1\n\nB\n",
     ""},
    // The marker after each directive names the directive's line in the file's own text.
    {"second directive",
     {{"s/b.glsl", "X\nY\n"}, {"s/c.glsl", "Z\n"}},
     "A\n#include \"b.glsl\"\nB\n#include \"c.glsl\"\nC\n",
     "s/main.glsl",
     "A\n\n#line 0\nX\nY\n#line 1\n\nB\n\n#line 0\nZ\n#line 3\n\nC\n",
     ""},
    {"two directives on one line",
     {{"s/b.glsl", "X\n"}},
     "A\n#include \"b.glsl\" #include \"b.glsl\"\n",
     "s/main.glsl",
     "A\n\n#line 0\nX\n#line 1\n \n#line 0\nX\n#line 1\n\n",
     ""},
    {"a name that holds the directive is not met again",
     {{"s/#include", "X\n"}},
     "#include \"#include\"\nB\n",
     "s/main.glsl",
     "\n#line 0\nX\n#line 0\n\nB\n",
     ""},
    {"an error in an included file stops every level once",
     {{"s/b.glsl", "X\n#include <none.glsl>\nY\n"}},
     "A\n#include \"b.glsl\"\n#include \"b.glsl\"\n",
     "s/main.glsl",
     "A\n\n#line 0\nX\n#include <none.glsl>\nY\n#line 1\n\n#include \"b.glsl\"\n",
     "manageIncludes : Unable to find included file \"none.glsl\" in system paths.\n"},
};

TEST(LmShaderManagerIncludesTest, ExpandsSourcesExactly)
{
    for (const ExpansionCase& c : cCases)
    {
        // A new capture for each row keeps the messages of one row out of the comparison of the
        // next.
        LmTest::LmOutputCapture capture;
        const std::string result = expand(c.files, c.source, c.path);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(capture.err(), c.expectedErr) << c.name;
        EXPECT_EQ(capture.out(), "") << c.name;
    }
}

// The text a file that includes itself expands to: the directive survives at the limit.
std::string selfInclusion(const std::string& pOwnText)
{
    std::string text = pOwnText;
    // Each pass wraps the text as one level of inclusion does: the final line break goes, two
    // markers of 9 characters and the directive's line break come, so it grows by 18. The 18
    // characters of the test's own text become 18 + 32 * 18 = 594 at a limit of 32. The text
    // passed in must end in a line break, because its last character is dropped.
    for (unsigned int level = 0; level < LmIncludeExpander::cMaxIncludeDepth; ++level)
    {
        text = "\n#line 0\n" + text.substr(0, text.size() - 1) + "\n#line 0\n\n";
    }
    return text;
}

TEST(LmShaderManagerIncludesTest, AnIncludeCycleStopsAtTheDepthLimit)
{
    const std::string own = "#include \"a.glsl\"\n";
    {
        LmTest::LmOutputCapture capture;
        // The same text serves as source and as the included file, so the result is that text
        // wrapped once for each permitted level, with one unexpanded directive in the middle.
        EXPECT_EQ(expand({{"s/a.glsl", own}}, own, "s/a.glsl"), selfInclusion(own));
        EXPECT_EQ(capture.err(), "manageIncludes : include depth limit (32) reached at \"a.glsl\" into "
                                 "\"s/a.glsl\", the includes may form a cycle\n");
    }
    // Through another file, and with text after the cycle that is never reached.
    LmTest::LmOutputCapture capture;
    const std::string result =
        expand({{"s/a.glsl", "#include \"b.glsl\"\n"}, {"s/b.glsl", "#include \"a.glsl\"\n"}},
               "#include \"a.glsl\"\n#include \"after.glsl\"\n", "s/main.glsl");
    // The source and every text at an even depth name a.glsl, those at an odd depth name b.glsl.
    // The directive refused is the one at the limit's depth, so its parity decides the name; at 32
    // it is a.glsl.
    EXPECT_EQ(capture.err(), "manageIncludes : include depth limit (32) reached at \"" +
                                 std::string(LmIncludeExpander::cMaxIncludeDepth % 2 == 0 ? "a" : "b") +
                                 ".glsl\" into \"s/main.glsl\", the includes may form a cycle\n");
    // The error ends the outer levels too, so the directive that follows the cycle is still there
    // in its original form.
    EXPECT_NE(result.find("#include \"after.glsl\""), std::string::npos);
    // Each level holds a single directive on the way down, so the text grows by a fixed amount per
    // level and stays small.
    EXPECT_LT(result.size(), 4096u);
}

TEST(LmShaderManagerIncludesTest, AnExpansionStopsAtTheSizeLimit)
{
    const size_t limit = LmIncludeExpander::cMaxExpandedSize;
    const std::string message = "manageIncludes : expansion size limit (" + std::to_string(limit) +
                                " characters) reached at \"big.glsl\" into \"s/main.glsl\"\n";
    const std::string source = "#include \"big.glsl\"\n";
    // One include of n characters expands to n + 18: both markers and the directive's line break.
    for (const size_t size : {limit - 18, limit - 17})
    {
        SCOPED_TRACE(size);
        const std::string big = std::string(size - 1, 'x') + "\n";
        LmTest::LmOutputCapture capture;
        const std::string result = expand({{"s/big.glsl", big}}, source, "s/main.glsl");
        capture.stop();
        const bool fits = size + 18 <= limit;
        // When the file does not fit, none of it is inserted and the source comes back with its
        // directive, hence the source's own length.
        EXPECT_EQ(result.size(), fits ? limit : source.size());
        EXPECT_EQ(capture.err(), fits ? "" : message);
    }

    // Eight small files, each including the next eight times, would expand to gigabytes.
    Files files;
    for (int level = 0; level < 8; ++level)
    {
        std::string text = "// level " + std::to_string(level) + "\n";
        for (int i = 0; i < 8; ++i)
        {
            // The last level holds plain declarations and no directive, so the tree ends there.
            // Its text would be inserted 8^7 = 2097152 times, while the nesting stays well within
            // the depth limit.
            text += level < 7 ? "#include \"f" + std::to_string(level + 1) + ".glsl\"\n" : "vec4 leaf();\n";
        }
        files["s/f" + std::to_string(level) + ".glsl"] = text;
    }
    LmTest::LmOutputCapture capture;
    const std::string result = expand(files, files["s/f0.glsl"], "s/main.glsl");
    capture.stop();
    EXPECT_LE(result.size(), limit);
    // What was expanded before the limit is kept and not thrown away, so the result must be large
    // as well as bounded.
    EXPECT_GT(result.size(), limit / 2);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test. The rest of the file name is left open, so the test does not depend on which level
    // meets the limit.
    EXPECT_EQ(capture.err().rfind("manageIncludes : expansion size limit (" + std::to_string(limit) +
                                      " characters) reached at \"f",
                                  0),
              0u)
        << capture.err();
    EXPECT_EQ(std::count(capture.err().begin(), capture.err().end(), '\n'), 1)
        << "one message for all levels";
}

// manageIncludes over real files: the worked example, and the current directory for
// angle-form names.
class LmShaderManagerFilesTest : public ::testing::Test
{
protected:
    // The working directory is saved before a test can change it. The "s" directory gives
    // quote-form names a directory to resolve against, and also serves as a directory that someone
    // tries to include.
    void SetUp() override
    {
        ASSERT_EQ(mkdir(_dir.file("s").c_str(), 0700), 0);
        ASSERT_NE(getcwd(_cwd, sizeof(_cwd)), nullptr);
    }
    // The working directory belongs to the process, so later tests would inherit a change. This
    // runs before _dir is destroyed, so the process has left the directory by then.
    void TearDown() override { ASSERT_EQ(chdir(_cwd), 0); }

    LmTest::LmTempDir _dir;
    char _cwd[4096] = {};
};

TEST_F(LmShaderManagerFilesTest, ManageIncludesExpandsTheWorkedExample)
{
    const std::string main = _dir.file("s/main.glsl");
    ASSERT_TRUE(LmTest::writeFile(main, "A\n#include \"b.glsl\"\nB\n"));
    ASSERT_TRUE(LmTest::writeFile(_dir.file("s/b.glsl"), "X\n"));
    LmTest::LmOutputCapture capture;
    EXPECT_EQ(LmShaderManager::manageIncludes(LmShaderManager::loadTextFile(main.c_str()), main),
              "A\n\n#line 0\nX\n#line 1\n\nB\n");
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
}

TEST_F(LmShaderManagerFilesTest, ManageIncludesReportsFilesItCannotFind)
{
    ASSERT_TRUE(LmTest::writeFile(_dir.file("inc.glsl"), "I\n"));
    // From here relative names, and so the "./" of the angle form, lead into the temporary
    // directory. No s/main.glsl is written: only its directory part matters.
    ASSERT_EQ(chdir(_dir.path().c_str()), 0);
    {
        LmTest::LmOutputCapture capture;
        EXPECT_EQ(LmShaderManager::manageIncludes("#include <inc.glsl>\n", "s/main.glsl"),
                  "\n#line 0\nI\n#line 0\n\n");
        EXPECT_EQ(capture.err(), "");
    }
    {
        LmTest::LmOutputCapture capture;
        EXPECT_EQ(LmShaderManager::manageIncludes("#include <none.glsl>\n", "s/main.glsl"),
                  "#include <none.glsl>\n");
        EXPECT_EQ(capture.err(),
                  "manageIncludes : Unable to find included file \"none.glsl\" in system paths.\n");
    }
    // A missing quote-form file is not looked for first: loading it reports it.
    {
        LmTest::LmOutputCapture capture;
        EXPECT_EQ(LmShaderManager::manageIncludes("#include \"none.glsl\"\n", "s/main.glsl"),
                  "\n#line 0\n\n#line 0\n\n");
        // The loader's message goes to standard output and has no line break, unlike the
        // expander's messages on standard error.
        EXPECT_EQ(capture.out(), "loadFile: unable to open file: s/none.glsl");
        EXPECT_EQ(capture.err(), "");
    }
    // A directory is no file to include, in either form.
    ASSERT_EQ(mkdir("inc", 0700), 0);
    {
        LmTest::LmOutputCapture capture;
        EXPECT_EQ(LmShaderManager::manageIncludes("#include <inc>\n", "s/main.glsl"), "#include <inc>\n");
        EXPECT_EQ(capture.err(), "manageIncludes : Unable to find included file \"inc\" in system paths.\n");
    }
    LmTest::LmOutputCapture capture;
    // Without a directory in the path, "s" resolves to the directory that SetUp made. The loader
    // refuses it, and the result is the same as for a missing file.
    EXPECT_EQ(LmShaderManager::manageIncludes("#include \"s\"\n", "main.glsl"), "\n#line 0\n\n#line 0\n\n");
    EXPECT_EQ(capture.out(), "loadFile: unable to open file: s");
}

TEST_F(LmShaderManagerFilesTest, LoadTextFileEndsEveryLineAndStopsAtNul)
{
    const std::string path = _dir.file("text.glsl");
    struct Case
    {
        std::string content;
        std::string expected;
    };
    // A last line without a break gains one, but an empty file stays empty. The case with a NUL
    // passes its length of 9, because a string built from the bare literal would end at the NUL
    // and never put it in the file.
    const Case cases[] = {{"a\nb\n", "a\nb\n"},
                          {"a\nb", "a\nb\n"},
                          {"", ""},
                          {"\n\n", "\n\n"},
                          {std::string("ab\0cd\nef\n", 9), "ab"}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(LmTest::writeFile(path, c.content));
        LmTest::LmOutputCapture capture;
        EXPECT_EQ(LmShaderManager::loadTextFile(path.c_str()), c.expected);
        EXPECT_EQ(capture.out(), "");
    }
    for (const std::string& unreadable : {_dir.file("missing.glsl"), _dir.path()})
    {
        LmTest::LmOutputCapture capture;
        EXPECT_EQ(LmShaderManager::loadTextFile(unreadable.c_str()), "");
        EXPECT_EQ(capture.out(), "loadFile: unable to open file: " + unreadable);
    }
    // Opening a named pipe that nobody writes to would wait for good.
    const std::string pipe = _dir.file("pipe.glsl");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The child process confines a blocked open: after 10 seconds the alarm signal kills it, which
    // is not an exit with code 0, so the test fails instead of hanging.
    EXPECT_EXIT(
        {
            alarm(10);
            LmTest::LmOutputCapture capture;
            const bool refused = LmShaderManager::loadTextFile(pipe.c_str()).empty() &&
                                 capture.out() == "loadFile: unable to open file: " + pipe;
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LmShaderManagerFilesTest, LoadTextFileRefusesANullNameAndTheConsoleStaysUsable)
{
    LmTest::LmOutputCapture capture;
    EXPECT_EQ(LmShaderManager::loadTextFile(nullptr), "");
    // A stream given a null character pointer sets its bad bit and drops every later line.
    std::cout << "\nlater line\n" << std::flush;
    capture.stop();
    // The state is checked first and cleared afterwards, so that a failure here cannot silence the
    // output of the tests that follow.
    EXPECT_TRUE(std::cout.good());
    std::cout.clear();
    EXPECT_EQ(capture.out(), "loadFile: unable to open file: (null)\nlater line\n");
}

} // namespace
