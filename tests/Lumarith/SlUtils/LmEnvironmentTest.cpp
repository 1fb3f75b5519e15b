/*
 * Checks how the process-wide LmEnvironment builds its directory paths and how reading
 * Settings/Lumarith.xml changes them. The paths are static members, so the fixture copies them
 * before a test and puts them back afterwards; otherwise one test's directories would leak into
 * the next and the load-time defaults could not be checked. A typical test writes a settings file
 * below a temporary directory, passes that directory to initialize and then calls readSettings,
 * which returns the result, the printed text and the resulting paths together. The read looks
 * below the current application directory, so initialize comes first.
 */
#include <Lumarith/SlUtils/LmEnvironment.h>

#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using SlUtils::LmEnvironment;

// Opens the protected state so each test can put the process-wide members back.
class LmEnvironmentAccess : public LmEnvironment
{
public:
    using LmEnvironment::_sApplicationDirectory;
    using LmEnvironment::_sApplicationFilePath;
    using LmEnvironment::_sDataDirectory;
    using LmEnvironment::_sUserProfileDirectory;
    using LmEnvironment::expand;
};

// Snapshot of one settings read. The paths are copies, so a later restore or read does not change
// an outcome already taken.
struct LmSettingsOutcome
{
    bool result;
    std::string out;
    std::string err;
    std::string dataPath;
    std::string userProfilePath;
};

class LmEnvironmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order is a contract with restore, which uses the positions: 0 file path, 1
        // application directory, 2 data, 3 user profile.
        _saved = {LmEnvironmentAccess::_sApplicationFilePath, LmEnvironmentAccess::_sApplicationDirectory,
                  LmEnvironmentAccess::_sDataDirectory, LmEnvironmentAccess::_sUserProfileDirectory};
    }

    void TearDown() override { restore(); }

    // Separate from TearDown because the table test also calls it between its cases, where no new
    // fixture is built.
    void restore()
    {
        LmEnvironmentAccess::_sApplicationFilePath = _saved[0];
        LmEnvironmentAccess::_sApplicationDirectory = _saved[1];
        LmEnvironmentAccess::_sDataDirectory = _saved[2];
        LmEnvironmentAccess::_sUserProfileDirectory = _saved[3];
    }

    // Makes pApplicationDirectory/Settings/Lumarith.xml hold pContent; returns its path.
    static std::string writeSettings(const std::string& pApplicationDirectory, const std::string& pContent)
    {
        // Creates missing parents and accepts a directory that already exists, so a test can
        // rewrite the file of the same application directory.
        std::filesystem::create_directories(pApplicationDirectory + "/Settings");
        const std::string file = pApplicationDirectory + "/Settings/Lumarith.xml";
        // EXPECT rather than ASSERT, because the fatal form returns without a value and only
        // compiles in functions returning void.
        EXPECT_TRUE(LmTest::writeFile(file, pContent));
        return file;
    }

    // Runs one read against whatever application directory is current; it neither calls initialize
    // nor resets earlier paths, so both are up to the caller.
    static LmSettingsOutcome readSettings()
    {
        LmTest::LmOutputCapture capture;
        const bool result = LmEnvironment::initializeSettings();
        // Stopped before the text is taken. The braces below are evaluated left to right, after
        // the read, so the paths are the ones that read left behind.
        capture.stop();
        return {result, capture.out(), capture.err(), LmEnvironment::getDataPath(),
                LmEnvironment::getUserProfilePath()};
    }

    // GoogleTest builds a new fixture object for each test, so tests using the same relative names
    // such as "app" do not share files.
    LmTest::LmTempDir _dir;
    std::vector<std::string> _saved;
};

// Relies on no earlier change to the static paths surviving, which is what the restore in TearDown
// provides for the other tests of this fixture.
TEST_F(LmEnvironmentTest, LoadTimeDefaultsAndTheMissingSettingsFileOfTheCurrentDirectory)
{
    EXPECT_EQ(LmEnvironment::getApplicationFilePath(), "");
    EXPECT_EQ(LmEnvironment::getApplicationDirectory(), ".");
    EXPECT_EQ(LmEnvironment::getDataPath(), "./Data");
    EXPECT_EQ(LmEnvironment::getUserProfilePath(), "./Settings");

    const std::vector<std::string> systemDirs = {"./Settings", "./Plugins",  "./Resources",
                                                 "./Manuals",  "./Licenses", "./Tools"};
    // The list position doubles as the enumerator value in the loop. A directory added to the
    // enumeration but not to this list stops the test here, before the loop runs.
    ASSERT_EQ(systemDirs.size(), static_cast<size_t>(LmEnvironment::eNbSystemDirs));
    for (size_t i = 0; i < systemDirs.size(); ++i)
    {
        EXPECT_EQ(LmEnvironment::getSystemDir(static_cast<LmEnvironment::LmSystemDir>(i)), systemDirs[i]);
    }
    const std::vector<std::string> dataDirs = {"./Data/3DModels", "./Data/Shaders",           "./Data/SkyBox",
                                               "./Data/Terrain",  "./Data/TransferFunctions", "./Data/Videos",
                                               "./Data/Voxels"};
    ASSERT_EQ(dataDirs.size(), static_cast<size_t>(LmEnvironment::eNbDataDirs));
    for (size_t i = 0; i < dataDirs.size(); ++i)
    {
        EXPECT_EQ(LmEnvironment::getDataDir(static_cast<LmEnvironment::LmDataDir>(i)), dataDirs[i]);
    }

    // Without initialize the settings file is relative to the current directory; an empty
    // temporary one stands in for the runner's.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(_dir.path());
    const LmSettingsOutcome outcome = readSettings();
    // The current directory belongs to the whole process, so it is put back right after the read
    // and before any check.
    std::filesystem::current_path(previous);

    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.out, "Unable to load the settings file ./Settings/Lumarith.xml\n");
    EXPECT_EQ(outcome.err, "");
    // The failed load must leave the defaults alone, so the data directories still start at
    // ./Data.
    EXPECT_EQ(LmEnvironment::getDataDir(LmEnvironment::eVoxelsDir), "./Data/Voxels");
    EXPECT_EQ(LmEnvironment::getUserProfilePath(), "./Settings");
}

TEST_F(LmEnvironmentTest, InitializeStoresTheTextAndMovesOnlyTheApplicationDirectory)
{
    // This directory is never created. That lets the test show both that initialize only stores
    // text and that the following read fails with the new path in its message.
    const std::string app = _dir.file("opt/app");
    LmEnvironment::initialize(app);
    EXPECT_EQ(LmEnvironment::getApplicationDirectory(), app);
    EXPECT_EQ(LmEnvironment::getSystemDir(LmEnvironment::eToolsDir), app + "/Tools");
    EXPECT_EQ(LmEnvironment::getDataPath(), "./Data");
    EXPECT_EQ(LmEnvironment::getUserProfilePath(), "./Settings");
    EXPECT_FALSE(std::filesystem::exists(app)) << "initialize must not touch the disk";

    const LmSettingsOutcome outcome = readSettings();
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.out, "Unable to load the settings file " + app + "/Settings/Lumarith.xml\n");

    // Taken as written: a trailing separator is kept and another one is appended.
    LmEnvironment::initialize("/opt/app/");
    // The stored "/opt/app/" plus "/Plugins" gives the double slash; nothing normalizes the path.
    EXPECT_EQ(LmEnvironment::getSystemDir(LmEnvironment::ePluginsDir), "/opt/app//Plugins");
}

// One row of the settings table: the file content to write and everything the read must then
// return, print and leave in the two paths.
struct LmSettingsCase
{
    const char* name;
    std::string content;
    bool result;
    std::string out; // "{file}" stands for the settings file path
    std::string dataPath;
    std::string userProfilePath;
};

TEST_F(LmEnvironmentTest, SettingsFileContents)
{
    // The real path lies in the temporary directory and is known only at run time, so the rows
    // carry a marker that the loop replaces.
    const std::string unloadable = "Unable to load the settings file {file}\n";
    const std::string wrongSyntax = "\nXML ERROR Wrong Syntax";
    const std::string noData = "No Data path found. Using default settings\n";
    const std::string noProfile = "No User Profile path found. Using default settings\n";
    const std::string data = "./Data";
    const std::string profile = "./Settings";
    // Contains null bytes, so its row builds the string from sizeof(binary) - 1, which drops only
    // the terminator. Converting from a plain pointer would stop at the first null.
    static const char binary[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x01\xFF<Settings/>";

    // The rows fall into three groups. A well-formed file with a Settings root succeeds, even if
    // it sets nothing; a "No ... path found" line appears only for an element that is present
    // without path as its first attribute. A well-formed file with another root or none gives the
    // wrong-syntax text. Anything that does not parse is unloadable and applies nothing: the
    // unterminated root leaves ./Data in place although its Data element comes before the error.
    const std::vector<LmSettingsCase> cases = {
        {"both paths", R"(<Settings><Data path="/srv/data"/><UserProfile path="/home/u"/></Settings>)", true,
         "Data path : /srv/data\nUser Profile path : /home/u\n", "/srv/data", "/home/u"},
        {"path not the first attribute",
         R"(<Settings><Data name="x" path="/a"/><UserProfile id="1" path="/b"/></Settings>)", true,
         noData + noProfile, data, profile},
        {"no attributes", "<Settings><Data/><UserProfile></UserProfile></Settings>", true, noData + noProfile,
         data, profile},
        {"attribute names are case-sensitive", R"(<Settings><Data Path="/a"/></Settings>)", true, noData,
         data, profile},
        {"the last element wins", R"(<Settings><Data path="/a"/><Data path="/b"/></Settings>)", true,
         "Data path : /a\nData path : /b\n", "/b", profile},
        {"unknown elements are reported in order and skipped",
         R"(<Settings><Video mode="x"/><Data path="/a"/><data path="/lower"/></Settings>)", true,
         "XML WARNING Unknown token : Video\nData path : /a\nXML WARNING Unknown token : data\n", "/a",
         profile},
        {"only children of the root are read",
         R"(<Settings><Group><Data path="/nested"/></Group></Settings>)", true,
         "XML WARNING Unknown token : Group\n", data, profile},
        {"paths are used as written",
         R"(<Settings><Data path="$HOME/data/"/><UserProfile path=""/></Settings>)", true,
         "Data path : $HOME/data/\nUser Profile path : \n", "$HOME/data/", ""},
        {"root without children", "<Settings/>", true, "", data, profile},
        {"root with only text and comments",
         "<Settings>some text<!-- a note --><![CDATA[<Data path=\"/x\"/>]]></Settings>", true, "", data,
         profile},
        {"declaration, root attributes and a byte-order mark",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<Settings path=\"/ignored\">\n  <Data "
         "path=\"/bom\"/>\n</Settings>\n",
         true, "Data path : /bom\n", "/bom", profile},
        {"another root", R"(<Config><Data path="/a"/></Config>)", false, wrongSyntax, data, profile},
        {"root names are case-sensitive", "<settings/>", false, wrongSyntax, data, profile},
        {"no root element", "<?xml version=\"1.0\"?>\n<!-- nothing here -->\n", false, wrongSyntax, data,
         profile},
        {"unterminated root", R"(<Settings><Data path="/a"/>)", false, unloadable, data, profile},
        {"mismatched end tag", R"(<Settings><Data path="/a"></Settings>)", false, unloadable, data, profile},
        {"repeated attribute", R"(<Settings><Data path="/a" path="/b"/></Settings>)", false, unloadable, data,
         profile},
        {"empty file", "", false, unloadable, data, profile},
        {"text only", "Data=/a", false, unloadable, data, profile},
        {"binary", std::string(binary, sizeof(binary) - 1), false, unloadable, data, profile},
    };

    for (const LmSettingsCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A successful read changes only the paths its file names, so without this the "/b" of one
        // row would still be set when a later row expects ./Data.
        restore();
        const std::string app = _dir.file("app");
        const std::string file = writeSettings(app, c.content);
        LmEnvironment::initialize(app);

        const LmSettingsOutcome outcome = readSettings();

        std::string expectedOut = c.out;
        // Rows without the marker are compared as they stand. Only the first marker is replaced,
        // which is enough because no row has two.
        const size_t marker = expectedOut.find("{file}");
        if (marker != std::string::npos)
        {
            // Six is the length of "{file}".
            expectedOut.replace(marker, 6, file);
        }
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.out, expectedOut);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.dataPath, c.dataPath);
        EXPECT_EQ(outcome.userProfilePath, c.userProfilePath);
        // Reading the settings may move the data and user profile paths but not the application
        // directory.
        EXPECT_EQ(LmEnvironment::getApplicationDirectory(), app);
        EXPECT_EQ(LmTest::readFile(file), c.content) << "the settings file must not be written";
    }
}

TEST_F(LmEnvironmentTest, DataDirectoriesFollowTheSettingsFile)
{
    const std::string app = _dir.file("app");
    writeSettings(app, R"(<Settings><Data path="rel/data/"/></Settings>)");
    LmEnvironment::initialize(app);
    ASSERT_TRUE(readSettings().result);
    // The configured "rel/data/" keeps its trailing slash and stays relative, so appending
    // "/Shaders" gives "rel/data//Shaders".
    EXPECT_EQ(LmEnvironment::getDataDir(LmEnvironment::eShadersDir), "rel/data//Shaders");
    EXPECT_EQ(LmEnvironment::getDataDir(LmEnvironment::e3DModelsDir), "rel/data//3DModels");
    // The settings directory stays below the application directory, not the user profile.
    EXPECT_EQ(LmEnvironment::getSystemDir(LmEnvironment::eSettingsDir), app + "/Settings");
}

// Follows the static paths through a series of reads without any restore between them, so each
// expectation builds on the reads before it.
TEST_F(LmEnvironmentTest, EachCallRereadsTheFileOfTheCurrentApplicationDirectory)
{
    const std::string first = _dir.file("first");
    const std::string second = _dir.file("second");
    const std::string firstFile = writeSettings(first, R"(<Settings><Data path="/one"/></Settings>)");
    writeSettings(second, R"(<Settings><UserProfile path="/profile"/></Settings>)");

    LmEnvironment::initialize(first);
    EXPECT_EQ(readSettings().out, "Data path : /one\n");
    // The file changes but initialize is not called again; the next read must still see "/two",
    // which rules out a cached copy.
    LmTest::writeFile(firstFile, R"(<Settings><Data path="/two"/></Settings>)");
    EXPECT_EQ(readSettings().out, "Data path : /two\n");

    LmEnvironment::initialize(second);
    const LmSettingsOutcome outcome = readSettings();
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.out, "User Profile path : /profile\n");
    // The second file has no Data element, so the value from the last read of the first directory
    // stays while the profile path is replaced.
    EXPECT_EQ(outcome.dataPath, "/two");
    EXPECT_EQ(outcome.userProfilePath, "/profile");

    // A failed read afterwards keeps what earlier reads set.
    LmEnvironment::initialize(_dir.file("nowhere"));
    const LmSettingsOutcome failed = readSettings();
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.dataPath, "/two");
    EXPECT_EQ(failed.userProfilePath, "/profile");
}

// Covers paths that exist but are not regular files: first a directory, then a named pipe.
TEST_F(LmEnvironmentTest, SettingsPathsThatAreNoFileAreNotLoaded)
{
    const std::string app = _dir.file("app");
    const std::string file = app + "/Settings/Lumarith.xml";
    std::filesystem::create_directories(file); // a directory where the file should be
    LmEnvironment::initialize(app);

    const LmSettingsOutcome outcome = readSettings();
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.out, "Unable to load the settings file " + file + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.dataPath, "./Data");
    EXPECT_EQ(outcome.userProfilePath, "./Settings");

    // Opening a named pipe that nobody writes to would wait for good.
    const std::string pipeApp = _dir.file("pipe");
    std::filesystem::create_directories(pipeApp + "/Settings");
    // Fatal on purpose: without the pipe the read would fail as for a missing file, and the check
    // below would pass without testing anything.
    ASSERT_EQ(mkfifo((pipeApp + "/Settings/Lumarith.xml").c_str(), 0600), 0);
    LmEnvironment::initialize(pipeApp);
    // The read runs in a child process. If it blocks on the pipe, the alarm signal ends the child
    // after 10 seconds, which is not an exit with code 0, so the test fails instead of hanging. A
    // read that correctly returns false exits with 0; the empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            alarm(10);
            std::_Exit(readSettings().result ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LmEnvironmentTest, DeeplyNestedSettingsAreRefusedWithoutCrashing)
{
    const std::string app = _dir.file("app");
    LmEnvironment::initialize(app);
    // Repeats pOpen and then pClose inside one Settings root: depth 2 with Group tags gives
    // <Settings><Group><Group></Group></Group></Settings>. An empty pClose leaves every opened
    // element unclosed.
    const auto nested = [](size_t pDepth, const std::string& pOpen, const std::string& pClose)
    {
        std::string text = "<Settings>";
        for (size_t i = 0; i < pDepth; ++i)
        {
            text += pOpen;
        }
        for (size_t i = 0; i < pDepth; ++i)
        {
            text += pClose;
        }
        return text + "</Settings>";
    };
    // Deep enough to exhaust the stack of a recursive parser; also when never closed, and when
    // attribute values and comments hold what looks like closing tags.
    const std::string deepTexts[] = {nested(100000, "<Group>", "</Group>"),
                                     "<Settings>" + nested(100000, "<Group>", ""),
                                     nested(100000, "<G a=\"/>\" b='</G>'><!-- </G> -->", "</G>")};
    // No restore is needed between the texts, since each read must fail and leave ./Data
    // untouched.
    for (const std::string& text : deepTexts)
    {
        const std::string file = writeSettings(app, text);
        const LmSettingsOutcome outcome = readSettings();
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.out, "Unable to load the settings file " + file + "\n");
        EXPECT_EQ(outcome.dataPath, "./Data");
    }

    // Nesting a settings file could plausibly have is still read.
    writeSettings(app, nested(100, "<Group>", "</Group>") + "\n");
    const LmSettingsOutcome outcome = readSettings();
    EXPECT_TRUE(outcome.result);
    // One warning for 100 levels: only the outermost Group is a child of the root, and it is
    // skipped together with its content.
    EXPECT_EQ(outcome.out, "XML WARNING Unknown token : Group\n");
}

TEST_F(LmEnvironmentTest, TheShippedSampleSettingsAreRead)
{
    const std::string app = _dir.file("app");
    writeSettings(app, LmTest::readFile(LM_SAMPLE_SETTINGS_FILE));
    LmEnvironment::initialize(app);

    const LmSettingsOutcome outcome = readSettings();
    EXPECT_TRUE(outcome.result);
    // The sample names the same paths as the defaults, so the printed lines, not the paths, prove
    // that both elements were read.
    EXPECT_EQ(outcome.out, "Data path : ./Data\nUser Profile path : ./Settings\n");
}

TEST_F(LmEnvironmentTest, ExpandKeepsTheText)
{
    EXPECT_EQ(LmEnvironmentAccess::expand("${HOME}/~/%DATA%"), "${HOME}/~/%DATA%");
    EXPECT_EQ(LmEnvironmentAccess::expand(""), "");
    // A null pointer must give an empty string; building a std::string directly from null would be
    // undefined.
    EXPECT_EQ(LmEnvironmentAccess::expand(nullptr), "");
}

#ifdef NDEBUG
// With NDEBUG the assertions are compiled out, so the count value reaches the lookup and must come
// back as an empty path.
TEST_F(LmEnvironmentTest, DirectoryValuesAtTheCountGiveNoPath)
{
    EXPECT_EQ(LmEnvironment::getSystemDir(LmEnvironment::eNbSystemDirs), "");
    EXPECT_EQ(LmEnvironment::getDataDir(LmEnvironment::eNbDataDirs), "");
}
#else
// Without NDEBUG the same calls must abort, and the pattern matches the condition printed by the
// assertion. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(LmEnvironmentDeathTest, DirectoryValuesAtTheCountAreCallerErrors)
{
    EXPECT_DEATH(LmEnvironment::getSystemDir(LmEnvironment::eNbSystemDirs), "pDir < eNbSystemDirs");
    EXPECT_DEATH(LmEnvironment::getDataDir(LmEnvironment::eNbDataDirs), "pDir < eNbDataDirs");
}
#endif

} // namespace
