/*
 * Tests how LmReader turns an XML model description into a resolution and an ordered list of node
 * and brick files. Descriptions come from LmWriter or from literal text saved in a temporary
 * working directory; each read is captured, and its result, console text and resulting reader
 * state are compared. The tables cover refusals, lists that disagree with nbLevels, number
 * parsing, and oddities that only cause warnings. The reader is reused from row to row within a
 * test, so they also rely on each read starting afresh.
 */
#include <Lumarith/SlStructure/LmReader.h>
#include <Lumarith/SlStructure/LmWriter.h>

#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace
{

using Files = std::vector<std::string>;

// Relative description paths are part of the behaviour, so these tests run inside their temp dir.
class ScopedWorkingDirectory
{
public:
    explicit ScopedWorkingDirectory(const std::string& pPath)
    {
        char saved[PATH_MAX] = {};
        // EXPECT is used because the ASSERT macros return from the function, which GoogleTest does
        // not allow in a constructor or destructor.
        EXPECT_NE(getcwd(saved, sizeof(saved)), nullptr);
        _saved = saved;
        EXPECT_EQ(chdir(pPath.c_str()), 0);
    }
    // Goes back to the directory that was current at construction, so later tests do not inherit
    // the temporary one.
    ~ScopedWorkingDirectory() { EXPECT_EQ(chdir(_saved.c_str()), 0); }

private:
    std::string _saved;
};

// Holds what one read returned and printed; what the reader stored is asked from the reader
// itself.
struct ReadOutcome
{
    bool result;
    std::string out;
    std::string err;
};

ReadOutcome readDescription(SlStructure::LmReader& pReader, const char* pPath)
{
    // Capturing covers only the read and is stopped before the texts are taken, so GoogleTest's
    // own output does not mix with them.
    LmTest::LmOutputCapture capture;
    const bool result = pReader.read(pPath);
    capture.stop();
    return {result, capture.out(), capture.err()};
}

// Writes a description with the real writer. pMaxResolution is the highest level index, so 2 gives
// three levels; there is one data channel for each entry in pTypes.
void writeModel(const std::string& pDirectory, const char* pName, unsigned int pMaxResolution,
                const std::vector<std::string>& pTypes)
{
    SlStructure::LmWriter writer;
    writer.setModelDirectory(pDirectory.c_str());
    writer.setModelName(pName);
    writer.setModelMaxResolution(pMaxResolution);
    writer.setBrickWidth(8);
    writer.setNbDataChannels(static_cast<unsigned int>(pTypes.size()));
    writer.setDataTypeNames(pTypes);
    // Keeps whatever the writer prints out of the test's output.
    LmTest::LmOutputCapture capture;
    // ASSERT works here because the function returns void, but it ends only this function and not
    // the calling test.
    ASSERT_TRUE(writer.write());
}

class LmReaderTest : public ::testing::Test
{
protected:
    // Reads pXml saved as d.xml in the working directory; nullptr reads a file that does not exist.
    ReadOutcome readText(const char* pXml)
    {
        if (pXml != nullptr)
        {
            EXPECT_TRUE(LmTest::writeFile(_dir.file("d.xml"), pXml));
        }
        return readDescription(_reader, "d.xml");
    }

    // The order of the members matters: _cwd is built from _dir's path, and as members are
    // destroyed in reverse, the old working directory is restored before _dir goes away.
    LmTest::LmTempDir _dir;
    ScopedWorkingDirectory _cwd{_dir.path()};
    SlStructure::LmReader _reader;
};

TEST_F(LmReaderTest, ReadsWhatTheWriterWrote)
{
    // The subdirectory makes the description's own path differ from the working directory, so the
    // expected names show the prefix the reader adds.
    ASSERT_EQ(mkdir(_dir.file("models").c_str(), 0755), 0);
    writeModel(_dir.file("models"), "m", 2, {"uchar4"});

    const ReadOutcome outcome = readDescription(_reader, "models/m.xml");

    EXPECT_TRUE(outcome.result);
    // Three levels double the brick resolution twice: 8 x 2 x 2 = 32.
    EXPECT_EQ(_reader.getModelResolution(), 32u);
    // Each name is the description's path, the directory attribute and the file name joined:
    // "models/", "." and "m_BR8_B1_L0.nodes". The L part counts levels and the C part channels.
    EXPECT_EQ(_reader.getFilenames(),
              (Files{"models/./m_BR8_B1_L0.nodes", "models/./m_BR8_B1_L0_C0_uchar4.bricks",
                     "models/./m_BR8_B1_L1.nodes", "models/./m_BR8_B1_L1_C0_uchar4.bricks",
                     "models/./m_BR8_B1_L2.nodes", "models/./m_BR8_B1_L2_C0_uchar4.bricks"}));
    // The bare 4 after the level count is the factor 2^(3 - 1), printed before the brick
    // resolution is known; multiplying it by 8 gives the 32 checked above.
    EXPECT_EQ(outcome.out, "Loading model m\n"
                           "In directory .\n"
                           "Nb levels 3\n"
                           "4\n"
                           "Node\nId : 0\nFilename : models/./m_BR8_B1_L0.nodes\n"
                           "Node\nId : 1\nFilename : models/./m_BR8_B1_L1.nodes\n"
                           "Node\nId : 2\nFilename : models/./m_BR8_B1_L2.nodes\n"
                           "Resolution : 8\n"
                           "Border size : 1\n"
                           "Channel\nId : 0\nName : unknown\nType : uchar4\n"
                           "Brick\nId : 0\nFilename : models/./m_BR8_B1_L0_C0_uchar4.bricks\n"
                           "Brick\nId : 1\nFilename : models/./m_BR8_B1_L1_C0_uchar4.bricks\n"
                           "Brick\nId : 2\nFilename : models/./m_BR8_B1_L2_C0_uchar4.bricks\n");
    EXPECT_EQ(outcome.err, "");
}

TEST_F(LmReaderTest, ListsLevelsThenChannelsAndStartsAfreshOnEachRead)
{
    writeModel(_dir.path(), "m", 1, {"uchar4", "float"});

    EXPECT_TRUE(readDescription(_reader, "m.xml").result);
    EXPECT_EQ(_reader.getModelResolution(), 16u);
    // Within each level the node file comes first and then one brick file per channel, although
    // the XML lists all the nodes first and then the bricks channel by channel.
    EXPECT_EQ(
        _reader.getFilenames(),
        (Files{"./m_BR8_B1_L0.nodes", "./m_BR8_B1_L0_C0_uchar4.bricks", "./m_BR8_B1_L0_C1_float.bricks",
               "./m_BR8_B1_L1.nodes", "./m_BR8_B1_L1_C0_uchar4.bricks", "./m_BR8_B1_L1_C1_float.bricks"}));

    // The same reader is used again, so the checks below show that a failed load also drops the
    // earlier model's state.
    const ReadOutcome missing = readDescription(_reader, "absent.xml");
    EXPECT_FALSE(missing.result);
    EXPECT_EQ(missing.out, "XML ERROR Failed to load file absent.xml \n");
    // The resolution restarts at 1, the neutral factor, rather than at 0.
    EXPECT_EQ(_reader.getModelResolution(), 1u);
    EXPECT_TRUE(_reader.getFilenames().empty());
}

// One input with everything expected from it. The resolution and files are what the reader holds
// after the read, including after a refusal, where the files are empty but the resolution may
// already have been computed.
struct DescriptionCase
{
    const char* label;
    const char* xml; // nullptr: no file at all
    bool result;
    const char* out;
    unsigned int resolution;
    Files files;
};

// Joins pCount copies of pText; a count of 0 gives an empty string.
std::string repeat(const std::string& pText, size_t pCount)
{
    std::string text;
    for (size_t i = 0; i < pCount; ++i)
    {
        text += pText;
    }
    return text;
}

void expectOutcome(const DescriptionCase& pCase, const ReadOutcome& pOutcome,
                   const SlStructure::LmReader& pReader)
{
    EXPECT_EQ(pOutcome.result, pCase.result);
    EXPECT_EQ(pOutcome.out, pCase.out);
    // Errors and warnings are expected on standard output, so standard error must stay empty in
    // every case.
    EXPECT_EQ(pOutcome.err, "");
    EXPECT_EQ(pReader.getModelResolution(), pCase.resolution);
    EXPECT_EQ(pReader.getFilenames(), pCase.files);
}

TEST_F(LmReaderTest, RefusesWhatIsNotAModelDescription)
{
    // TinyXML's recursive parser would overflow the stack on this nesting.
    const std::string deep = "<Model directory=\".\" nbLevels=\"1\">" + repeat("<a>", 100000) +
                             repeat("</a>", 100000) + "</Model>";
    // Rows keep bare pointers, so the deep text must live as long as the table. The first node has
    // to be an element called Model: a declaration is reported with an empty name, and a comment
    // reading "Model" is refused despite its text. Attributes are handled before the check that
    // both are present, so nbLevels 3 without a directory still leaves a resolution of 2^(3 - 1) =
    // 4.
    const DescriptionCase cases[] = {
        {"nested too deeply", deep.c_str(), false, "XML ERROR Failed to load file d.xml \n", 1, {}},
        {"missing file", nullptr, false, "XML ERROR Failed to load file d.xml \n", 1, {}},
        {"not XML", "a model, honestly", false, "XML ERROR Failed to load file d.xml \n", 1, {}},
        {"declaration first",
         "<?xml version=\"1.0\"?>\n<Model directory=\".\" nbLevels=\"0\"/>\n",
         false,
         "XML ERROR Wrong Syntax : expected \"Model\", read \"\"\n",
         1,
         {}},
        {"comment named Model first",
         "<!--Model--><Model directory=\".\" nbLevels=\"0\"/>",
         false,
         "XML ERROR Wrong Syntax : expected \"Model\", read \"Model\"\n",
         1,
         {}},
        {"other root",
         "<Scene directory=\".\" nbLevels=\"0\"/>",
         false,
         "XML ERROR Wrong Syntax : expected \"Model\", read \"Scene\"\n",
         1,
         {}},
        {"no nbLevels",
         "<Model name=\"m\" directory=\".\"/>",
         false,
         "Loading model m\nIn directory .\n"
         "XML ERROR Wrong Syntax : Missing Model informations (directory or nbLevels)\n",
         1,
         {}},
        {"no directory",
         "<Model nbLevels=\"3\"/>",
         false,
         "Nb levels 3\n4\nXML ERROR Wrong Syntax : Missing Model informations (directory or nbLevels)\n",
         4,
         {}},
    };
    for (const DescriptionCase& description : cases)
    {
        SCOPED_TRACE(description.label);
        const ReadOutcome outcome = readText(description.xml);
        expectOutcome(description, outcome, _reader);
    }

    // A path that exists but is a directory must be reported like any other failed load.
    ASSERT_EQ(mkdir(_dir.file("dir.xml").c_str(), 0755), 0);
    const ReadOutcome directory = readDescription(_reader, "dir.xml");
    EXPECT_FALSE(directory.result);
    EXPECT_EQ(directory.out, "XML ERROR Failed to load file dir.xml \n");
}

TEST_F(LmReaderTest, RefusesListsShorterThanTheLevels)
{
    // The whole document is walked and printed before the lists are compared with nbLevels, so the
    // error comes last and the resolution is already set. In the first row two levels give the
    // factor 2, and with brick resolution 8 the reader keeps 16 even though it refuses the model.
    // With 32 levels the factor is 2^31, which fits the unsigned result but prints as negative.
    const DescriptionCase cases[] = {
        {"node list short",
         "<Model directory=\".\" nbLevels=\"2\"><NodeTree><Level id=\"0\" filename=\"a.nodes\"/></NodeTree>"
         "<BrickData brickResolution=\"8\"/></Model>",
         false,
         "In directory .\nNb levels 2\n2\nNode\nId : 0\nFilename : ./a.nodes\nResolution : 8\n"
         "XML ERROR Wrong Syntax : \"NodeTree\" lists 1 node files, expected 2\n",
         16,
         {}},
        {"channel list short",
         "<Model directory=\".\" nbLevels=\"2\"><NodeTree><Level filename=\"a.nodes\"/><Level "
         "filename=\"b.nodes\"/>"
         "</NodeTree><BrickData><Channel><Level filename=\"a.bricks\"/></Channel></BrickData></Model>",
         false,
         "In directory .\nNb levels 2\n2\nNode\nFilename : ./a.nodes\nNode\nFilename : ./b.nodes\n"
         "Channel\nBrick\nFilename : ./a.bricks\n"
         "XML ERROR Wrong Syntax : \"Channel\" 0 lists 1 brick files, expected 2\n",
         2,
         {}},
        {"element under BrickData counted as a channel",
         "<Model directory=\".\" nbLevels=\"1\"><NodeTree><Level filename=\"a.nodes\"/></NodeTree>"
         "<BrickData><Channel><Level filename=\"a.bricks\"/></Channel><Extra/></BrickData></Model>",
         false,
         "In directory .\nNb levels 1\n1\nNode\nFilename : ./a.nodes\nChannel\nBrick\nFilename : ./a.bricks\n"
         "XML WARNING Unexpected token : Extra expected Channel\n"
         "XML ERROR Wrong Syntax : child 1 of \"BrickData\" is not a \"Channel\" element\n",
         1,
         {}},
        {"comment named Channel under BrickData",
         "<Model directory=\".\" nbLevels=\"0\"><BrickData><!--Channel-->"
         "</BrickData></Model>",
         false,
         "In directory .\nNb levels 0\n0\nXML WARNING Unexpected token : Channel expected Channel\n"
         "XML ERROR Wrong Syntax : child 0 of \"BrickData\" is not a \"Channel\" element\n",
         0,
         {}},
        // Nodes that only carry an element's name have no attributes to read.
        {"comment and text named like elements",
         "<Model directory=\".\" "
         "nbLevels=\"1\">NodeTree<!--BrickData--><NodeTree><!--Level--></NodeTree></Model>",
         false,
         "In directory .\nNb levels 1\n1\nXML WARNING Unknown token : NodeTree\nXML WARNING Unknown token : "
         "BrickData\n"
         "XML WARNING Unexpected token : Level expected Level\n"
         "XML ERROR Wrong Syntax : \"NodeTree\" lists 0 node files, expected 1\n",
         1,
         {}},
        // The console line prints the resolution as a signed number.
        {"more levels than listed",
         "<Model directory=\".\" nbLevels=\"32\"/>",
         false,
         "In directory .\nNb levels 32\n-2147483648\nXML ERROR Wrong Syntax : \"NodeTree\" lists 0 node "
         "files, expected 32\n",
         2147483648u,
         {}},
    };
    for (const DescriptionCase& description : cases)
    {
        SCOPED_TRACE(description.label);
        const ReadOutcome outcome = readText(description.xml);
        expectOutcome(description, outcome, _reader);
    }
}

// A list longer than nbLevels once gave a channel the next channel's brick files, since brick files are
// numbered across channels.
TEST_F(LmReaderTest, RefusesListsLongerThanTheLevels)
{
    // In the second row brick files are numbered a0 = 0, a1 = 1, b0 = 2. With one level, channel 1
    // would look up number 1 x 1 + 0 = 1 and get a1 instead of its own b0, so the extra entry has
    // to be refused. A count of 0 or -1 gives the factor 0, and the error prints the count as it
    // was read.
    const DescriptionCase cases[] = {
        {"node list long",
         "<Model directory=\".\" nbLevels=\"1\"><NodeTree><Level filename=\"a\"/><Level filename=\"b\"/>"
         "</NodeTree></Model>",
         false,
         "In directory .\nNb levels 1\n1\nNode\nFilename : ./a\nNode\nFilename : ./b\n"
         "XML ERROR Wrong Syntax : \"NodeTree\" lists 2 node files, expected 1\n",
         1,
         {}},
        {"first channel long",
         "<Model directory=\".\" nbLevels=\"1\"><NodeTree><Level filename=\"n\"/></NodeTree><BrickData>"
         "<Channel><Level filename=\"a0\"/><Level filename=\"a1\"/></Channel>"
         "<Channel><Level filename=\"b0\"/></Channel></BrickData></Model>",
         false,
         "In directory .\nNb levels 1\n1\nNode\nFilename : ./n\nChannel\nBrick\nFilename : ./a0\nBrick\n"
         "Filename : ./a1\nChannel\nBrick\nFilename : ./b0\n"
         "XML ERROR Wrong Syntax : \"Channel\" 0 lists 2 brick files, expected 1\n",
         1,
         {}},
        {"entries and no level",
         "<Model directory=\".\" nbLevels=\"0\"><NodeTree><Level filename=\"a\"/></NodeTree></Model>",
         false,
         "In directory .\nNb levels 0\n0\nNode\nFilename : ./a\n"
         "XML ERROR Wrong Syntax : \"NodeTree\" lists 1 node files, expected 0\n",
         0,
         {}},
        {"entries and a negative count",
         "<Model directory=\".\" nbLevels=\"-1\"><NodeTree><Level filename=\"a\"/></NodeTree></Model>",
         false,
         "In directory .\nNb levels -1\n0\nNode\nFilename : ./a\n"
         "XML ERROR Wrong Syntax : \"NodeTree\" lists 1 node files, expected -1\n",
         0,
         {}},
    };
    for (const DescriptionCase& description : cases)
    {
        SCOPED_TRACE(description.label);
        const ReadOutcome outcome = readText(description.xml);
        expectOutcome(description, outcome, _reader);
    }
}

// Compares the two file queries. getListedFilenames() goes by the lengths of the lists and ignores
// nbLevels, whereas getFilenames() is empty after a refused read.
TEST_F(LmReaderTest, ListedFilesFollowTheListsWhateverNbLevelsSays)
{
    const struct
    {
        const char* label;
        const char* nbLevels;
        const char* channels;
        bool result;
        // Level by level, node file before brick file. It is empty when the lists cannot be paired
        // up, as with a channel of one entry beside two nodes, or a child that is no channel.
        Files listed;
    } cases[] = {
        {"agreeing",
         "2",
         "<Channel><Level filename=\"c0\"/><Level filename=\"c1\"/></Channel>",
         true,
         {"./n0", "./c0", "./n1", "./c1"}},
        {"nbLevels too small",
         "1",
         "<Channel><Level filename=\"c0\"/><Level filename=\"c1\"/></Channel>",
         false,
         {"./n0", "./c0", "./n1", "./c1"}},
        {"nbLevels too large",
         "3",
         "<Channel><Level filename=\"c0\"/><Level filename=\"c1\"/></Channel>",
         false,
         {"./n0", "./c0", "./n1", "./c1"}},
        {"a channel list of another length", "2", "<Channel><Level filename=\"c0\"/></Channel>", false, {}},
        {"a child that is no channel", "2", "<Other/>", false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::string xml = std::string("<Model directory=\".\" nbLevels=\"") + c.nbLevels +
                                "\"><NodeTree><Level filename=\"n0\"/><Level filename=\"n1\"/></NodeTree>"
                                "<BrickData>" +
                                c.channels + "</BrickData></Model>";
        // The read happens inside this check, so it has to come before the two queries below,
        // which look at the state it leaves.
        EXPECT_EQ(c.result, readText(xml.c_str()).result);
        EXPECT_EQ(c.listed, _reader.getListedFilenames());
        // An accepted read must give the same list from both queries; a refused one must give an
        // empty list here.
        EXPECT_EQ(c.result ? c.listed : Files{}, _reader.getFilenames());
    }
}

// Numbers beyond the range of int once overflowed the conversion; they now saturate, and the lists
// cannot match such a count.
TEST_F(LmReaderTest, NumbersBeyondIntSaturate)
{
    const struct
    {
        const char* nbLevels;
        // The expected value after conversion: leading blanks and a sign are accepted, reading
        // stops at the first character that is no digit, leading zeros stay decimal, and text
        // without digits gives 0.
        int read;
    } cases[] = {{"99999999999", INT_MAX},
                 {"-99999999999", INT_MIN},
                 {"2147483647", INT_MAX},
                 {"-2147483648", INT_MIN},
                 {"  7x", 7},
                 {"", 0},
                 {"+", 0},
                 {"0012", 12},
                 {"\t-3", -3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nbLevels);
        // The temporary string lives until the end of this full expression, so the pointer from
        // c_str() stays valid throughout the read.
        const ReadOutcome outcome = readText(
            ("<Model directory=\".\" nbLevels=\"" + std::string(c.nbLevels) + "\"><NodeTree/></Model>")
                .c_str());
        EXPECT_EQ(_reader.getNbLevels(), c.read);
        // The node list is empty, so a positive count cannot be matched and is refused. Zero and
        // negative counts both pass, since there is no level to look for.
        EXPECT_EQ(outcome.result, c.read <= 0);
        EXPECT_TRUE(_reader.getFilenames().empty());
    }

    // brickResolution saturates the same way as nbLevels. With one level the factor is 1, so the
    // model resolution is INT_MAX itself and does not overflow.
    const ReadOutcome wide =
        readText("<Model directory=\".\" nbLevels=\"1\"><NodeTree><Level filename=\"n\"/>"
                 "</NodeTree><BrickData brickResolution=\"99999999999\"/></Model>");
    EXPECT_TRUE(wide.result);
    EXPECT_EQ(_reader.getModelResolution(), static_cast<unsigned int>(INT_MAX));
}

TEST_F(LmReaderTest, WarnsAndGoesOn)
{
    // Every row is accepted in spite of its warnings. An unknown attribute is reported by its
    // value, not its name, and the one on BrickData is passed over without a line. In the row read
    // by position, " +2 levels" counts as 2, giving 2 x 4 = 8, and the brick file of channel 1 at
    // level 1 is number 1 x 2 + 1 = 3, which is b1. Text that is no number reads as 0, so the last
    // row has no levels and resolution 0.
    const DescriptionCase cases[] = {
        {"unknown Model attribute and no level",
         "<Model name=\"m\" directory=\".\" nbLevels=\"0\" foo=\"3\"/>",
         true,
         "Loading model m\nIn directory .\nNb levels 0\n0\nXML WARNING Unknown attribute: 3\n",
         0,
         {}},
        {"unexpected tokens and attributes",
         "<Model directory=\"sub\" nbLevels=\"1\">\n"
         "  <NodeTree><Lvl/><Level id=\"0\" filename=\"n.nodes\" extra=\"e1\"/></NodeTree>\n"
         "  <Other/>\n"
         "  <BrickData brickResolution=\"16\" borderSize=\"1\" foo=\"ignored\">\n"
         "    <Channel id=\"0\" name=\"density\" type=\"uchar\" colour=\"red\">"
         "<Lvl/><Level id=\"0\" filename=\"b.bricks\"/></Channel>\n"
         "  </BrickData>\n"
         "</Model>\n",
         true,
         "In directory sub\nNb levels 1\n1\n"
         "XML WARNING Unexpected token : Lvl expected Level\n"
         "Node\nId : 0\nFilename : sub/n.nodes\nXML WARNING Unknown attribute: e1\n"
         "XML WARNING Unknown token : Other\n"
         "Resolution : 16\nBorder size : 1\n"
         "Channel\nId : 0\nName : density\nType : uchar\nXML WARNING Unknown attribute: red\n"
         "XML WARNING Unexpected token : Lvl expected Level\n"
         "Brick\nId : 0\nFilename : sub/b.bricks\n",
         16,
         {"sub/n.nodes", "sub/b.bricks"}},
        // Entries go by position, not by id; brick files are numbered across channels.
        {"entries by position",
         "<Model directory=\".\" nbLevels=\" +2 levels\">"
         "<NodeTree><Level id=\"1\" filename=\"n0\"/><Level id=\"0\" filename=\"n1\"/></NodeTree>"
         "<BrickData brickResolution=\"4\">"
         "<Channel><Level filename=\"a0\"/><Level filename=\"a1\"/></Channel>"
         "<Channel><Level filename=\"b0\"/><Level filename=\"b1\"/></Channel>"
         "</BrickData></Model>",
         true,
         "In directory .\nNb levels  +2 levels\n2\n"
         "Node\nId : 1\nFilename : ./n0\nNode\nId : 0\nFilename : ./n1\n"
         "Resolution : 4\n"
         "Channel\nBrick\nFilename : ./a0\nBrick\nFilename : ./a1\n"
         "Channel\nBrick\nFilename : ./b0\nBrick\nFilename : ./b1\n",
         8,
         {"./n0", "./a0", "./b0", "./n1", "./a1", "./b1"}},
        {"numbers that are not numbers",
         "<Model directory=\".\" nbLevels=\"abc\"><BrickData brickResolution=\"x\"/></Model>",
         true,
         "In directory .\nNb levels abc\n0\nResolution : x\n",
         0,
         {}},
    };
    for (const DescriptionCase& description : cases)
    {
        SCOPED_TRACE(description.label);
        const ReadOutcome outcome = readText(description.xml);
        expectOutcome(description, outcome, _reader);
    }
}

} // namespace
