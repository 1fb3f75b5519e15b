// The lumarith program run as a user runs it: exit statuses, messages, and the files it leaves behind.

#include <tests/apps/LmCommandTest.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// Runs the built lumarith command through the fixture's run() and compares exit status, stdout,
// stderr and the files left in the fixture's directory with exact expectations. Most tests go the
// same way: generate or writeFile makes an input, voxelize turns it into a model, and inspect or a
// directory listing judges the result. Status 1 stands for a refused or failed job and status 2
// for a usage error. Error texts are compared word for word, so rewording a message in the program
// means changing it here too. Within a test, later steps often rely on the files that earlier ones
// left, so their order matters.
typedef LmTest::LmCommandOutcome Outcome;
typedef LmTest::LmCommandTest LumarithCommand;

// Crosses the accepted type names, aliases included, with both shapes. The file size proves the
// voxel width; the count of empty voxels proves that a volume is neither blank nor completely
// filled, without pinning the exact content.
TEST_F(LumarithCommand, GenerateWritesEveryTypeAndShape)
{
    const struct
    {
        const char* type;
        size_t voxelBytes;
    } cases[] = {{"uchar", 1},  {"uint8", 1}, {"uchar4", 4},  {"ushort", 2},
                 {"uint16", 2}, {"float", 4}, {"float32", 4}, {"float4", 16}};
    const int size = 24;
    for (const auto& c : cases)
        for (const char* shape : {"sphere", "noise"})
        {
            SCOPED_TRACE(std::string(shape) + " " + c.type);
            // Shape and type are both part of the name, so each combination writes its own file
            // and a stale volume from an earlier round cannot satisfy the check.
            const std::string path = file(std::string(shape) + c.type + ".raw");
            generate(shape, size, c.type, path);
            const std::string data = LmTest::readFile(path);
            ASSERT_EQ(data.size(), size * size * size * c.voxelBytes);
            auto isEmpty = [&](int x, int y, int z)
            {
                // Voxels are stored x fastest, then y, then z. For x = 12, y = 12, z = 2 and
                // float4 the offset is ((2 * 24 + 12) * 24 + 12) * 16 = 23232 bytes.
                const size_t at = ((size_t(z) * size + y) * size + x) * c.voxelBytes;
                // A voxel counts as empty only if all of its bytes are zero, so the same test
                // serves one-byte and sixteen-byte types without decoding them.
                return data.compare(at, c.voxelBytes, std::string(c.voxelBytes, '\0')) == 0;
            };
            size_t empty = 0;
            // The single index is split back into coordinates: i = 1452 gives x = 1452 % 24 = 12,
            // y = 60 % 24 = 12 and z = 1452 / 576 = 2.
            for (int i = 0; i < size * size * size; ++i)
                empty += isEmpty(i % size, i / size % size, i / (size * size));
            EXPECT_GT(empty, 0u);
            EXPECT_LT(empty, size_t(size * size * size));
            if (std::string(shape) == "sphere")
            {
                // Only the sphere has a known layout. Its centre voxel (12, 12, 12) must be empty,
                // while (12, 12, 2), on the same axis but close to the face, must lie in the
                // shell.
                EXPECT_TRUE(isEmpty(size / 2, size / 2, size / 2)) << "the sphere is hollow";
                EXPECT_FALSE(isEmpty(size / 2, size / 2, 2)) << "the shell reaches near the faces";
            }
        }
}

// Checks that a refused request gives exactly one line on stderr, nothing on stdout and no output
// file. The messages list the known values, so adding a shape or a type to the program changes the
// expected texts.
TEST_F(LumarithCommand, GenerateRefusesBadArgumentsWithOneMessage)
{
    const std::string output = file("v.raw");
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"cube", "--size", "8", "--output", output}, "unknown shape 'cube' (known shapes: sphere, noise)"},
        {{"sphere", "--size", "8", "--type", "int7", "--output", output},
         "unknown voxel type 'int7' (known types: uchar, uchar4, ushort, float, float4 (or uint8, uint16, "
         "float32))"},
        {{"sphere", "--size", "0", "--output", output}, "size 0 is out of range (1 to 8192)"},
        {{"sphere", "--size", "8", "--output", file("missing/v.raw")},
         file("missing/v.raw") + ": cannot create: No such file or directory"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = {"generate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome result = run(args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.err, "lumarith: " + c.message + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(fs::exists(output));
    }
    // A missing required option is a usage error, found while the arguments are parsed, hence
    // status 2 and not the 1 of the cases above, where the arguments parse but their values are
    // refused.
    const Outcome usage = run({"generate", "sphere", "--size", "8"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("--output is required"), std::string::npos) << usage.err;
}

TEST_F(LumarithCommand, FailedGenerateLeavesNoFile)
{
    // The second argument of run() acts as a limit on the size of a written file. The volume needs
    // 64 * 64 * 64 = 262144 bytes at one byte per voxel, so a limit of 4096 makes the write fail
    // part of the way.
    const Outcome result = run({"generate", "sphere", "--size", "64", "--output", file("v.raw")}, 4096);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "lumarith: " + file("v.raw") + ": cannot write: File too large\n");
    EXPECT_FALSE(fs::exists(file("v.raw")));
}

// Covers the replacement of an existing file: a failed run must keep the old content, a successful
// one must leave only the new volume, and requests that cannot succeed must not touch the
// directory.
TEST_F(LumarithCommand, GenerateReplacesAFileOnlyWhenComplete)
{
    // A failed write once truncated the file it was replacing.
    ASSERT_TRUE(LmTest::writeFile(file("v.raw"), "the previous volume"));
    const Outcome failed = run({"generate", "sphere", "--size", "64", "--output", file("v.raw")}, 4096);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(LmTest::readFile(file("v.raw")), "the previous volume");
    // Comparing the whole listing, and not just looking for v.raw, is what catches a temporary
    // file under any name.
    EXPECT_EQ(listDirectory(_dir.path()), std::set<std::string>{"v.raw"}) << "no temporary file is left";

    const Outcome replaced = run({"generate", "sphere", "--size", "16", "--output", file("v.raw")});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    // No --type is given, so this also fixes the default at one byte per voxel: 16 * 16 * 16 =
    // 4096 bytes.
    EXPECT_EQ(fs::file_size(file("v.raw")), 16u * 16 * 16);
    EXPECT_EQ(listDirectory(_dir.path()), std::set<std::string>{"v.raw"});
    EXPECT_EQ(fs::status(file("v.raw")).permissions() & fs::perms::owner_read, fs::perms::owner_read);
    // A file that is first written privately and then renamed would keep its narrow permissions.
    // The finished volume must be readable by others, as a file created directly under a usual
    // umask is.
    EXPECT_NE(fs::status(file("v.raw")).permissions() & fs::perms::others_read, fs::perms::none);

    // Refused before anything is written: no file system here has 8 TiB free, and a directory is no file.
    const Outcome huge =
        run({"generate", "sphere", "--size", "8192", "--type", "float4", "--output", file("huge.raw")});
    EXPECT_EQ(huge.status, 1);
    // rfind with position 0 is a prefix test. The message ends with the free space of the machine,
    // which differs from run to run, so only the part before it is compared. The 8.0 TiB are 8192
    // cubed voxels of 16 bytes, 2^39 * 2^4 = 2^43.
    EXPECT_EQ(huge.err.rfind("lumarith: " + file("huge.raw") +
                                 ": no space: the file takes 8.0 TiB, the file "
                                 "system has ",
                             0),
              0u)
        << huge.err;
    fs::create_directory(file("d"));
    const Outcome directory = run({"generate", "sphere", "--size", "8", "--output", file("d")});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "lumarith: " + file("d") + ": exists and is not a regular file\n");
    // Besides the untouched directory d, this listing shows that the refused huge.raw was not
    // created either.
    EXPECT_EQ(listDirectory(_dir.path()), (std::set<std::string>{"d", "v.raw"}));
}

// Ties the help text of four commands to their documented option placeholders, so renaming an
// option or its placeholder fails here until both agree.
TEST_F(LumarithCommand, EveryCommandHasHelp)
{
    // Each command with the placeholders of its documented synopsis.
    const struct
    {
        const char* command;
        // Most entries end in a space so that the complete placeholder has to match: "--output
        // FILE " would not be satisfied by a longer word that merely begins with FILE.
        std::vector<std::string> placeholders;
    } cases[] = {
        {"generate", {"--size R ", "--type T=", "--output FILE "}},
        {"voxelize", {"INPUT FILE ", "--type T ", "--output DIR ", "--name NAME "}},
        {"inspect", {"MODEL MODEL.xml "}},
        {"render",
         {"MODEL MODEL.xml ", "--output IMAGE.png ", "--size W H ", "--level L ", "--eye X Y Z ",
          "--target X Y Z ", "--up X Y Z ", "--fov DEG ", "--transfer FILE ", "--background R G B ",
          "--stats FILE ", "--threads N "}},
    };
    for (const auto& c : cases)
    {
        const Outcome result = run({c.command, "--help"});
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find(std::string("Usage: lumarith ") + c.command), std::string::npos)
            << result.out;
        for (const std::string& placeholder : c.placeholders)
            EXPECT_NE(result.out.find(placeholder), std::string::npos) << placeholder << "\n" << result.out;
    }
    // Without a subcommand the program reports a usage error, unlike an explicit --help, which
    // ends with status 0.
    EXPECT_EQ(run({}).status, 2);
}

// Pins the form of usage errors: one line that names the problem and points to the help that
// applies, the general one when no valid command was given and the command's own otherwise.
TEST_F(LumarithCommand, UsageErrorsAreOneLineAndVersionIsShown)
{
    const struct
    {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"vxelize", "in.raw"},
         "lumarith: unknown command 'vxelize' (commands: generate, voxelize, inspect, render, view; see "
         "lumarith --help)\n"},
        {{}, "lumarith: A subcommand is required (see lumarith --help)\n"},
        {{"generate", "sphere", "--size", "8"},
         "lumarith: --output is required (see lumarith generate --help)\n"},
        {{"inspect", "a.xml", "--bogus"},
         "lumarith: The following argument was not expected: --bogus (see lumarith inspect --help)\n"},
    };
    for (const auto& c : cases)
    {
        const Outcome result = run(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    // The version text is compared with the LUMARITH_VERSION macro, so the test and the program
    // have to be built with the same value.
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("lumarith ") + LUMARITH_VERSION + "\n");
}

// Checks that the size and voxel type in a name such as cloud_20x12x9_uint16.raw replace --size
// and --type, and that the aliases come out under their main names, uint16 as ushort for example.
TEST_F(LumarithCommand, VoxelizeTakesSizeAndTypeFromTheFileName)
{
    // Volumes of non-zero bytes; non-cubic ones are padded to the next power of two.
    const struct
    {
        std::string input;
        size_t bytes;
        std::string type;
        // The longest axis, rounded up to a power of two, sets the resolution, and each level
        // halves it down to one brick of width 8. An axis of 20 gives 32 and the levels 8, 16, 32,
        // so 3; an axis of 40 gives 64 and 4 levels.
        int levels;
        std::string volume;
    } cases[] = {{"cloud_20x12x9_uint16.raw", 20 * 12 * 9 * 2, "ushort", 3,
                  "20 x 12 x 9 ushort, resolution 32, 3 levels, brick width 8"},
                 {"tiny_8x8x8_float32.raw", 8 * 8 * 8 * 4, "float", 1,
                  "8 x 8 x 8 float, resolution 8, 1 level, brick width 8"},
                 {"colour_16x16x16_uchar4.raw", 16 * 16 * 16 * 4, "uchar4", 2,
                  "16 x 16 x 16 uchar4, resolution 16, 2 levels, brick width 8"},
                 {"grey_5x5x40_uint8.raw", 5 * 5 * 40, "uchar", 4,
                  "5 x 5 x 40 uchar, resolution 64, 4 levels, brick width 8"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        // The byte count in the table must equal size times voxel width, because voxelize refuses
        // a file of any other length. The fill byte is not zero, so the volume has content to
        // store.
        ASSERT_TRUE(LmTest::writeFile(file(c.input), std::string(c.bytes, '\x11')));
        // Without --name the model is called after the part of the file name before the first
        // underscore: cloud_20x12x9_uint16.raw becomes cloud.
        const std::string name = c.input.substr(0, c.input.find('_'));
        const Outcome result = run({"voxelize", file(c.input), "--output", file("models")});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        std::set<std::string> expected = modelFiles(name, c.levels, c.type);
        std::set<std::string> present;
        // The cases share one output directory, so the files of earlier models are still there.
        // Only entries that begin with this model's name, followed by _BR or a dot, are compared.
        for (const std::string& entry : listDirectory(file("models")))
            if (entry.rfind(name + "_BR", 0) == 0 || entry.rfind(name + ".", 0) == 0)
                present.insert(entry);
        EXPECT_EQ(present, expected);
        // Level L has 2^L nodes along each axis, thus 8^L nodes of 4 bytes. The shift by 3 * level
        // multiplies by 8 per level: level 2 gives 4 << 6 = 256 bytes.
        for (int level = 0; level < c.levels; ++level)
            EXPECT_EQ(fs::file_size(file("models/" + name + "_BR8_B1_L" + std::to_string(level) + ".nodes")),
                      4u << (3 * level));
        EXPECT_NE(result.out.find("\nvolume: " + c.volume + "\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("bytes written: "), std::string::npos);
    }
}

// Two halves of the check made before any work: padding is announced on the first line of stdout
// together with an upper bound for the model, and a model whose bound exceeds the free space is
// refused.
TEST_F(LumarithCommand, VoxelizeSaysHowItPadsAndRefusesWhatDoesNotFit)
{
    ASSERT_TRUE(LmTest::writeFile(file("cloud_20x12x9_uint16.raw"), std::string(20 * 12 * 9 * 2, '\x11')));
    const Outcome padded = run({"voxelize", file("cloud_20x12x9_uint16.raw"), "--output", file("a")});
    EXPECT_EQ(padded.status, 0) << padded.err;
    EXPECT_EQ(padded.out.rfind("padding 20 x 12 x 9 to 32 x 32 x 32 voxels: the model takes up to ", 0), 0u)
        << padded.out;

    // A sparse input of 512 GiB: its model may take 1.1 TiB, which no test machine has free.
    const std::string huge = file("huge_8192x8192x8192_uint8.raw");
    ASSERT_TRUE(LmTest::writeFile(huge, ""));
    // Growing the empty file sets its length without writing data. The length has to be the full
    // 8192 cubed bytes, or the run would be refused for a wrong input size before the space check
    // is reached.
    fs::resize_file(huge, uint64_t(8192) * 8192 * 8192);
    const Outcome refused = run({"voxelize", huge, "--output", file("b/c")});
    EXPECT_EQ(refused.status, 1);
    // The bound follows from the brick layout: 1024 cubed bricks of 10 * 10 * 10 one-byte voxels
    // take 1000 GiB, and the coarser levels add about a seventh, which makes roughly 1143 GiB or
    // 1.1 TiB.
    EXPECT_EQ(refused.err.rfind("lumarith: " + file("b/c") +
                                    ": no space: the model may take up to 1.1 TiB, the "
                                    "file system has ",
                                0),
              0u)
        << refused.err;
    // The output was b/c, so looking at b shows that no parent directory stays behind either.
    EXPECT_FALSE(fs::exists(file("b")));
}

// Separates the two kinds of output: by default the progress lines go to a log beside the model
// and stdout starts with the summary; with --verbose the progress lines come first on stdout and
// no log is written.
TEST_F(LumarithCommand, VoxelizeSummaryAndLibraryLines)
{
    generate("sphere", 32, "uchar", file("ball.raw"));
    // The input name ball.raw carries neither size nor type, so both options are needed here, and
    // --name overrides the name ball that the file would give. The output a/b also needs two
    // directories to be created.
    const Outcome quiet = run({"voxelize", file("ball.raw"), "--size", "32", "32", "32", "--type", "uint8",
                               "--output", file("a/b"), "--name", "m"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    // The library's progress lines go to the log, the summary to stdout.
    const std::string log = LmTest::readFile(file("a/b/m.log"));
    EXPECT_EQ(log.rfind("- [step 1 / 3] - Read data and write voxels...\n", 0), 0u) << log;
    EXPECT_NE(log.find("- [step 3 / 3] - Mipmap pyramid generation...\n"), std::string::npos);
    EXPECT_NE(log.find("8 2\n"), std::string::npos) << "the writer's line";
    EXPECT_EQ(quiet.out.find("- [step"), std::string::npos);
    EXPECT_EQ(quiet.out.rfind("model: " + file("a/b/m.xml") +
                                  "\nvolume: 32 x 32 x 32 uchar, resolution 32, 3 "
                                  "levels, brick width 8\n",
                              0),
              0u)
        << quiet.out;
    // A brick of width 8 has a border of 1 on each side, so it holds 10 * 10 * 10 = 1000 voxels,
    // one byte each for uchar. The file size divided by 1000 is therefore the number of bricks.
    const uint64_t finestBricks = fs::file_size(file("a/b/m_BR8_B1_L2_C0_uchar.bricks")) / 1000;
    char row[80];
    // Rebuilds the start of the table row for level 2: 4 * 4 * 4 = 64 nodes, then the brick count
    // right-aligned in 12 columns. A change of the column widths in the program has to be repeated
    // in this format.
    std::snprintf(row, sizeof row, "\n    2         64 %12llu",
                  static_cast<unsigned long long>(finestBricks));
    EXPECT_NE(quiet.out.find(row), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find("\ntime: "), std::string::npos);

    const Outcome verbose = run({"voxelize", file("ball.raw"), "--size", "32", "32", "32", "--type", "uchar",
                                 "--output", file("v"), "--verbose"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out.rfind("- [step 1 / 3] - Read data and write voxels...\n", 0), 0u) << verbose.out;
    EXPECT_NE(verbose.out.find("\nmodel: " + file("v/ball.xml") + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(file("v/ball.log")));
}

// Collects inputs that must be refused before a model is started. Every case expects status 1, one
// exact line on stderr, an empty stdout and no output directory.
TEST_F(LumarithCommand, VoxelizeRefusesBadInputAndLeavesNothing)
{
    ASSERT_TRUE(LmTest::writeFile(file("short_8x8x8_uint8.raw"), std::string(100, '\1')));
    ASSERT_TRUE(LmTest::writeFile(file("odd_8x8x8_int7.raw"), std::string(512, '\1')));
    // These 512 bytes fit 8 x 8 x 8 voxels of uchar, and the name gives no size or type. The cases
    // below reuse the file and break one argument at a time.
    ASSERT_TRUE(LmTest::writeFile(file("plain.raw"), std::string(512, '\1')));
    ASSERT_TRUE(LmTest::writeFile(file("blocker"), "a file where a directory should be"));
    fs::create_directory(file("dir_8x8x8_uint8.raw"));
    // Opening a named pipe for reading normally waits for a writer, and none comes here. The
    // program has to look at the file type before it opens the input; otherwise this test hangs
    // instead of failing.
    ASSERT_EQ(mkfifo(file("pipe.nii").c_str(), 0644), 0);
    // A detached header whose data file is a named pipe, which no writer opens.
    ASSERT_TRUE(LmTest::writeFile(file("piped.nhdr"), "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 8 8 8\n"
                                                      "encoding: raw\ndata file: piped.raw\n"));
    ASSERT_EQ(mkfifo(file("piped.raw").c_str(), 0644), 0);
    const std::string out = file("out");
    const struct
    {
        std::vector<std::string> args;
        std::string message;
        // The cases share one output path except the last, which places the directory below the
        // regular file blocker so that creating it must fail.
        std::string output;
    } cases[] = {
        {{file("none_8x8x8_uint8.raw")},
         file("none_8x8x8_uint8.raw") + ": cannot read the input: No such file or directory",
         out},
        {{file("dir_8x8x8_uint8.raw")},
         file("dir_8x8x8_uint8.raw") + ": the input is not a regular file",
         out},
        {{file("pipe.nii")}, file("pipe.nii") + ": the input is not a regular file", out},
        {{file("piped.nhdr")}, file("piped.nhdr") + ": its data file 'piped.raw' is not a regular file", out},
        {{file("short_8x8x8_uint8.raw")},
         file("short_8x8x8_uint8.raw") +
             ": the file holds 100 bytes, but 8 x 8 x 8 voxels of uchar take 512 bytes",
         out},
        {{file("plain.raw"), "--size", "8", "8", "2", "--type", "ushort"},
         file("plain.raw") + ": the file holds 512 bytes, but 8 x 8 x 2 voxels of ushort take 256 bytes",
         out},
        {{file("plain.raw"), "--size", "8", "8", "8", "--type", "int7"},
         "unknown voxel type 'int7' (known types: uchar, uchar4, ushort, float, float4 (or uint8, uint16, "
         "float32))",
         out},
        {{file("odd_8x8x8_int7.raw")},
         file("odd_8x8x8_int7.raw") +
             ": unknown voxel type 'int7' in the file name (known types: uchar, uchar4, "
             "ushort, float, float4 (or uint8, uint16, float32))",
         out},
        {{file("plain.raw"), "--type", "uchar"},
         file("plain.raw") +
             ": the volume size is unknown: give --size X Y Z or name the file name_XxYxZ_type.raw",
         out},
        {{file("plain.raw"), "--size", "0", "8", "8", "--type", "uchar"},
         "--size 0 is out of range (1 to 8192 voxels per axis)",
         out},
        {{file("plain.raw"), "--size", "8", "8", "8", "--type", "uchar"},
         file("blocker/models") + ": cannot create the output directory: Not a directory",
         file("blocker/models")},
    };
    // A name far longer than any file name once sent the name matcher into a recursion per character.
    const std::string longName = file(std::string(100000, 'n') + "_8x8x8_uint8.raw");
    const Outcome tooLong =
        run({"voxelize", longName, "--size", "8", "8", "8", "--type", "uchar", "--output", out});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.err, "lumarith: " + longName + ": cannot read the input: File name too long\n");

    for (const auto& c : cases)
    {
        std::vector<std::string> args = {"voxelize"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The output option is appended last, after the case's own arguments, so the table holds
        // only what differs between the cases.
        args.insert(args.end(), {"--output", c.output});
        const Outcome result = run(args);
        EXPECT_EQ(result.status, 1) << c.message;
        EXPECT_EQ(result.err, "lumarith: " + c.message + "\n");
        EXPECT_EQ(result.out, "");
        // For the path below blocker, fs::exists returns false, since a path that runs through a
        // regular file counts as not found and does not throw.
        EXPECT_FALSE(fs::exists(c.output)) << c.message;
    }
}

// Forces a write failure in the middle of a model, once into a new directory and once over an
// existing model, and checks that the directory ends up as it was before the run.
TEST_F(LumarithCommand, FailedVoxelizeRemovesWhatItCreated)
{
    // The input is generated without the size limit. It is 262144 bytes long and would itself not
    // fit under the 200000 bytes that the voxelize runs are given.
    generate("sphere", 64, "uchar", file("ball_64x64x64_uint8.raw"));
    // Into a fresh directory: the directory goes too.
    Outcome result =
        run({"voxelize", file("ball_64x64x64_uint8.raw"), "--output", file("new/models")}, 200000);
    // The limit has room for 200 bricks of 1000 bytes. The finest level of a 64 cubed volume, L3,
    // needs more than that for this sphere, so its brick file is the one named in the message.
    EXPECT_EQ(result.status, 1);
    // One line: the library's reason, on the file where the model was to go.
    EXPECT_EQ(result.err, "lumarith: " + file("ball_64x64x64_uint8.raw") + ": cannot write to '" +
                              file("new/models") + "/ball_BR8_B1_L3_C0_uchar.bricks': File too large; the " +
                              "partial model in " + file("new/models") + " was removed\n");
    // Only new/models was asked for, but new was created on the way and has to be removed as well.
    EXPECT_FALSE(fs::exists(file("new")));

    // Into a directory that holds an older model of the same name: the new model is built aside, so a failed
    // --force leaves the old model exactly as it was, and no staging directory behind.
    ASSERT_EQ(run({"voxelize", file("ball_64x64x64_uint8.raw"), "--output", file("old")}).status, 0);
    // A file that does not belong to the model stands in for whatever else a user keeps in the
    // directory; it takes part in the comparison below.
    ASSERT_TRUE(LmTest::writeFile(file("old/notes.txt"), "keep"));
    std::map<std::string, std::string> before;
    for (const std::string& name : listDirectory(file("old")))
        before[name] = LmTest::readFile(file("old/" + name));
    result = run({"voxelize", file("ball_64x64x64_uint8.raw"), "--output", file("old"), "--force"}, 200000);
    EXPECT_EQ(result.status, 1);
    // The message names the directory the user gave, although the new model was being built
    // elsewhere. A staging path showing up here would make the comparison fail.
    EXPECT_EQ(result.err, "lumarith: " + file("ball_64x64x64_uint8.raw") + ": cannot write to '" +
                              file("old") + "/ball_BR8_B1_L3_C0_uchar.bricks': File too large; the partial " +
                              "model in " + file("old") + " was removed\n");
    std::map<std::string, std::string> after;
    for (const std::string& name : listDirectory(file("old")))
        after[name] = LmTest::readFile(file("old/" + name));
    // The one extra entry is notes.txt. Checking the count first shows that the snapshot covers a
    // complete model of 4 levels, so the comparison that follows cannot pass on two empty maps.
    EXPECT_EQ(after.size(), modelFiles("ball", 4, "uchar").size() + 1);
    // The maps hold whole files. Comparing them inside EXPECT_TRUE keeps their bytes out of the
    // failure output, which EXPECT_EQ would print.
    EXPECT_TRUE(after == before) << "the old model changed";
}

// Sends SIGINT to a voxelize --force at several delays. Timing differs between machines, so the
// test accepts either outcome, the complete old model or the complete new one, and rejects a
// mixture.
TEST_F(LumarithCommand, InterruptedForceLeavesOneWholeModel)
{
    generate("sphere", 32, "uchar", file("m_32x32x32_uint8.raw"));
    // The new volume is much larger than the old one, 256 against 32 per axis, so that the run
    // lasts long enough to be interrupted. It also has 6 levels instead of 3, which makes the two
    // models easy to tell apart.
    generate("noise", 256, "uchar", file("m_256x256x256_uint8.raw"));
    ASSERT_EQ(run({"voxelize", file("m_32x32x32_uint8.raw"), "--output", file("out")}).status, 0);
    std::map<std::string, std::string> old;
    for (const std::string& name : listDirectory(file("out")))
        old[name] = LmTest::readFile(file("out/" + name));

    // Interrupted at various moments: the directory holds the old model as it was, or the whole new one.
    for (int delay : {20, 60, 150})
    {
        SCOPED_TRACE(delay);
        // This test starts the program itself rather than through run(), because it needs the
        // process id to send a signal while the command is still working.
        const pid_t pid = fork();
        if (pid == 0)
        {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // execl takes a variable argument list that must end in a null pointer of type char*,
            // hence the cast; a bare nullptr or 0 is not guaranteed to be passed in that form.
            execl(LUMARITH_COMMAND, LUMARITH_COMMAND, "voxelize", file("m_256x256x256_uint8.raw").c_str(),
                  "--output", file("out").c_str(), "--name", "m", "--force", static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child at once, without running the
            // parent's exit handlers or flushing its copied buffers; the status 127 then fails the
            // check for 0 below.
            _exit(127);
        }
        usleep(delay * 1000);
        // If the command has already finished, the signal does no harm: the process id stays
        // reserved until waitpid collects the child.
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        std::map<std::string, std::string> now;
        for (const std::string& name : listDirectory(file("out")))
            now[name] = LmTest::readFile(file("out/" + name));
        // Both conditions are needed. A run ended by the signal may have finished its move
        // already, and a run that ended by itself must have installed the new model even if the
        // signal came late.
        if (WIFSIGNALED(status) && now == old)
        {
            continue; // interrupted before the swap: the old model as it was
        }
        // Finished, or interrupted while the new model was moved into place (the signal waits until the move
        // is done): the whole new model.
        if (!WIFSIGNALED(status))
        {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        // The exact set of names rules out leftover files of the old model as well as a staging
        // directory; inspect then checks that the files fit together.
        EXPECT_EQ(listDirectory(file("out")), modelFiles("m", 6, "uchar"))
            << "neither the old nor the new model";
        EXPECT_EQ(run({"inspect", file("out/m.xml")}).status, 0);
        // Once the new model is in place the old snapshot no longer describes the directory, so
        // the remaining delays have nothing left to compare with.
        return;
    }
}

// Replaces a model of 4 uchar4 levels with one of 2 uchar levels. Overwriting files of the same
// name would not be enough, because the old brick files carry another type in their names and the
// old L2 and L3 files have no successor.
TEST_F(LumarithCommand, ForceReplacesEveryFileOfTheOldModel)
{
    // The old model has more levels and another type: none of its files may stay beside the new one.
    generate("sphere", 64, "uchar4", file("m_64x64x64_uchar4.raw"));
    generate("sphere", 16, "uchar", file("m_16x16x16_uint8.raw"));
    ASSERT_EQ(run({"voxelize", file("m_64x64x64_uchar4.raw"), "--output", file("out")}).status, 0);
    ASSERT_TRUE(LmTest::writeFile(file("out/notes.txt"), "keep"));
    ASSERT_TRUE(LmTest::writeFile(file("out/other_BR8_B1_L0.nodes"), std::string(4, '\0')));
    // The name begins exactly like a node file of the model but goes on after the level. It must
    // survive, so the files to delete have to be matched by their complete names and not by a
    // prefix.
    ASSERT_TRUE(LmTest::writeFile(file("out/m_BR8_B1_L0_extra.nodes"), "not a file of the model"));

    const Outcome refused = run({"voxelize", file("m_16x16x16_uint8.raw"), "--output", file("out")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;

    const Outcome forced =
        run({"voxelize", file("m_16x16x16_uint8.raw"), "--output", file("out"), "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    std::set<std::string> expected = modelFiles("m", 2, "uchar");
    // The three foreign files join the expected set, so the equality below proves at once that
    // they were kept and that the old model is entirely gone.
    expected.insert({"notes.txt", "other_BR8_B1_L0.nodes", "m_BR8_B1_L0_extra.nodes"});
    EXPECT_EQ(listDirectory(file("out")), expected);

    // The model is the one a fresh run writes.
    ASSERT_EQ(run({"voxelize", file("m_16x16x16_uint8.raw"), "--output", file("fresh")}).status, 0);
    // Compares the replaced model with a fresh one byte by byte, leaving out the log. A node or
    // brick file that was merged with old data, or not truncated, would differ here.
    for (const std::string& name : modelFiles("m", 2, "uchar"))
    {
        if (name != "m.log")
        {
            EXPECT_EQ(LmTest::readFile(file("out/" + name)), LmTest::readFile(file("fresh/" + name))) << name;
        }
    }
    EXPECT_EQ(run({"inspect", file("out/m.xml")}).status, 0);
}

// Without --force the existing model must stay untouched. With it, the same input must yield the
// same set of files and the same finest node file, so the output also has to be reproducible.
TEST_F(LumarithCommand, VoxelizeReplacesAModelOnlyWithForce)
{
    const std::string model = makeModel();
    const std::string before = LmTest::readFile(file("out/model_BR8_B1_L2.nodes"));
    const Outcome refused = run({"voxelize", file("model_32x32x32_uint8.raw"), "--output", file("out")});
    EXPECT_EQ(refused.status, 1);
    // The refusal names the first file in the way, the node file of level 0, as well as the model
    // and its directory.
    EXPECT_EQ(refused.err, "lumarith: " + file("out/model_BR8_B1_L0.nodes") +
                               ": a model named 'model' already exists in " + file("out") +
                               " (use --force to replace it)\n");
    EXPECT_EQ(LmTest::readFile(file("out/model_BR8_B1_L2.nodes")), before);

    const Outcome forced =
        run({"voxelize", file("model_32x32x32_uint8.raw"), "--output", file("out"), "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(listDirectory(file("out")), modelFiles("model", 3, "uchar"));
    EXPECT_EQ(LmTest::readFile(file("out/model_BR8_B1_L2.nodes")), before);
}

// Checks the report on an intact model in three forms: the table, the JSON and the table preceded
// by the reader's own lines.
TEST_F(LumarithCommand, InspectReportsAConsistentModel)
{
    const std::string model = makeModel();
    const Outcome table = run({"inspect", model});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.err, "");
    EXPECT_EQ(
        table.out.rfind("model: " + model + "\nresolution 32, 3 levels, brick width 8, channels: uchar\n", 0),
        0u)
        << table.out;
    // Level 0 is a single node with a single brick, so its row is known completely: 4 bytes of
    // nodes, 1000 bytes of bricks and an occupancy of 1 / 1.
    EXPECT_NE(
        table.out.find("\n    0            1            1    100.00%            4           1000  ok\n"),
        std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("\nconsistent\n"), std::string::npos);

    const Outcome json = run({"inspect", model, "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const uint64_t finestBricks = fs::file_size(file("out/model_BR8_B1_L2_C0_uchar.bricks")) / 1000;
    // The brick count depends on the sphere, so it is derived from the file size, 1000 bytes per
    // brick, and only the start of the JSON entry is compared.
    EXPECT_NE(
        json.out.find("{\"level\": 2, \"nodes\": 64, \"bricks\": " + std::to_string(finestBricks) + ", "),
        std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"consistent\": true\n}\n"), std::string::npos);

    // The description reader's own lines appear only on request, before the report.
    EXPECT_EQ(table.out.find("Loading model"), std::string::npos);
    const Outcome verbose = run({"inspect", model, "--verbose"});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out.rfind("Loading model model\nIn directory .\nNb levels 3\n", 0), 0u) << verbose.out;
    EXPECT_NE(verbose.out.find("\nmodel: " + model + "\n"), std::string::npos);
}

// Damages a fresh model in one way per case and expects inspect to name the file and the exact
// fault. Expected texts are computed from the undamaged node file, so they do not depend on which
// nodes the sphere happens to fill.
TEST_F(LumarithCommand, InspectNamesEachFault)
{
    const std::string nodes = file("out/model_BR8_B1_L2.nodes");
    const std::string bricks = file("out/model_BR8_B1_L2_C0_uchar.bricks");
    const std::string listedNodes = nodes;
    const std::string listedBricks = bricks;
    // Node indices of the first two non-empty words of the finest level.
    auto nonEmpty = [](const std::string& pNodes)
    {
        // A node is one 4-byte word and 0 means that it has no brick, so the size of the result
        // equals the number of bricks in the level.
        std::vector<size_t> found;
        for (size_t i = 0; i < pNodes.size() / 4; ++i)
            if (word(pNodes, i) != 0)
                found.push_back(i);
        return found;
    };
    const struct
    {
        const char* name;
        // corrupt changes the files on disk, and fault builds the expected message. Both receive
        // the node data as it was before the damage, so both pick the same nodes.
        std::function<void(const std::string&)> corrupt;
        std::function<std::string(const std::string&)> fault;
    } cases[] = {
        {"truncated node file",
         [&](const std::string& n) { LmTest::writeFile(nodes, n.substr(0, n.size() - 4)); },
         [&](const std::string&) { return listedNodes + ": 252 bytes, expected 256 (4 x 4^3 for level 2)"; }},
        {"truncated brick file",
         [&](const std::string&) { fs::resize_file(bricks, fs::file_size(bricks) - 1); },
         [&](const std::string& n)
         {
             // The number of non-empty nodes gives the number of bricks, and one byte was cut off.
             // With 56 bricks, for example, the message would say 55999 bytes, expected 56000.
             const size_t count = nonEmpty(n).size();
             return listedBricks + ": " + std::to_string(count * 1000 - 1) + " bytes, expected " +
                    std::to_string(count * 1000) + " (" + std::to_string(count) +
                    " bricks x 1000 voxels x 1 bytes)";
         }},
        {"missing brick file", [&](const std::string&) { fs::remove(bricks); },
         [&](const std::string&) { return listedBricks + ": missing"; }},
        {"brick file that is a directory",
         [&](const std::string&)
         {
             fs::remove(bricks);
             fs::create_directory(bricks);
         },
         [&](const std::string&) { return listedBricks + ": a directory, not a regular file"; }},
        {"node file that is a named pipe",
         [&](const std::string&)
         {
             fs::remove(nodes);
             // As with a piped input, inspect has to notice the file type before it opens the node
             // file, since nobody writes to this pipe.
             mkfifo(nodes.c_str(), 0600);
         },
         [&](const std::string&) { return listedNodes + ": a named pipe, not a regular file"; }},
        {"brick index out of range",
         [&](const std::string& n)
         {
             std::string changed = n;
             // Bit 30 is set as in a valid word, but index 999 is beyond the at most 64 bricks of
             // this level. The word 0x40000000 | 999 is the 0x400003e7 in the message.
             setWord(changed, nonEmpty(n)[0], 0x40000000u | 999u);
             LmTest::writeFile(nodes, changed);
         },
         [&](const std::string& n)
         {
             const size_t at = nonEmpty(n)[0];
             // The level has 4 nodes per axis, x fastest, so a position splits into at % 4, at / 4
             // % 4 and at / 16. Word 21 is node (1, 1, 1).
             return listedNodes + ": 1 node word with a brick index not below the brick count " +
                    std::to_string(nonEmpty(n).size()) + " (first: 0x400003e7 at node (" +
                    std::to_string(at % 4) + ", " + std::to_string(at / 4 % 4) + ", " +
                    std::to_string(at / 16) + "))";
         }},
        {"duplicated brick index",
         [&](const std::string& n)
         {
             std::string changed = n;
             // The second non-empty node receives the word of the first. The first use counts as
             // legitimate, so the message has to give the position of the second.
             setWord(changed, nonEmpty(n)[1], word(n, nonEmpty(n)[0]));
             LmTest::writeFile(nodes, changed);
         },
         [&](const std::string& n)
         {
             const size_t at = nonEmpty(n)[1];
             char text[16];
             std::snprintf(text, sizeof text, "0x%08x", word(n, nonEmpty(n)[0]));
             return listedNodes +
                    ": 1 node word reusing a brick index already used by another node (first: " + text +
                    " at node (" + std::to_string(at % 4) + ", " + std::to_string(at / 4 % 4) + ", " +
                    std::to_string(at / 16) + "))";
         }},
        {"bit 31 set",
         [&](const std::string& n)
         {
             std::string changed = n;
             // The first non-empty node refers to brick 0, its word being 0x40000000, so setting
             // bit 31 gives 0xc0000000. This relies on bricks being numbered from that node on.
             setWord(changed, nonEmpty(n)[0], word(n, nonEmpty(n)[0]) | 0x80000000u);
             LmTest::writeFile(nodes, changed);
         },
         [&](const std::string&)
         { return listedNodes + ": 1 node word with bit 31 set (first: 0xc0000000"; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs an undamaged model. Removing the directory also clears the pipe or the
        // directory that an earlier case put in place of a data file.
        fs::remove_all(file("out"));
        const std::string model = makeModel();
        const std::string original = LmTest::readFile(nodes);
        c.corrupt(original);
        const Outcome result = run({"inspect", model});
        EXPECT_EQ(result.status, 1);
        // Only a part of stderr is compared, because one kind of damage can lead to further
        // messages.
        EXPECT_NE(result.err.find("lumarith: " + c.fault(original)), std::string::npos) << result.err;
        EXPECT_NE(result.out.find("FAULTY"), std::string::npos);
        EXPECT_NE(result.out.find("\ninconsistent\n"), std::string::npos);
    }
}

// A brick width taken from a file name can be large enough to overflow the size computation. The
// expected answer is a message about the width itself, not one about a file size derived from the
// wrapped value.
TEST_F(LumarithCommand, InspectNamesABrickWidthNoLevelCanHold)
{
    // (4194302 + 2)³ voxels is 2^66: the brick size computed from such a name wraps to 0.
    const std::string nodes = "m_BR4194302_B1_L0.nodes";
    // Four bytes are the correct size for the single node of level 0, so the node file gives no
    // size fault that could hide the one about the width.
    ASSERT_TRUE(LmTest::writeFile(file(nodes), std::string(4, '\0')));
    ASSERT_TRUE(LmTest::writeFile(file("m_BR4194302_B1_L0_C0_uchar.bricks"), "abcd"));
    ASSERT_TRUE(LmTest::writeFile(file("m.xml"),
                                  "<Model name=\"m\" directory=\".\" nbLevels=\"1\">\n"
                                  "<NodeTree><Level id=\"0\" filename=\"" +
                                      nodes +
                                      "\" /></NodeTree>\n"
                                      "<BrickData brickResolution=\"4194302\" borderSize=\"1\">"
                                      "<Channel id=\"0\" name=\"unknown\" type=\"uchar\">"
                                      "<Level id=\"0\" filename=\"m_BR4194302_B1_L0_C0_uchar.bricks\" />"
                                      "</Channel></BrickData>\n</Model>\n"));
    const Outcome result = run({"inspect", file("m.xml")});
    EXPECT_EQ(result.status, 1);
    // The bound is the largest width whose bricks stay below 2^32 voxels: (1623 + 2) cubed is
    // 4291015625, while one more gives 4298942376, above 4294967296.
    EXPECT_NE(result.err.find("lumarith: " + file(nodes) +
                              ": brick width 4194302 is beyond the widest brick a level can hold (1623)\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("\ninconsistent\n"), std::string::npos) << result.out;
}

// Once passed as "consistent" with 0 levels, or with the levels beyond nbLevels never checked.
TEST_F(LumarithCommand, InspectNamesANbLevelsThatDisagreesWithTheLists)
{
    const std::string model = makeModel();
    const std::string original = LmTest::readFile(model);
    // Guards the replacements below. If the attribute were missing, find would return npos and
    // replace would throw, which says less than this failure.
    ASSERT_NE(original.find("nbLevels=\"3\""), std::string::npos);
    const struct
    {
        const char* nbLevels;
        // What the attribute is read as. Text without a number and an empty value become 0, a
        // negative number is kept, and a value too large for an int stops at 2147483647.
        const char* expected;
    } cases[] = {{"0", "0"},
                 {"2", "2"},
                 {"-1", "-1"},
                 {"abc", "0"},
                 {"", "0"},
                 {"4", "4"},
                 {"99999999999", "2147483647"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nbLevels);
        std::string changed = original;
        // 12 is the length of nbLevels="3" with its quotes, so exactly the attribute is exchanged.
        // Each round starts from the original description and not from the previous change.
        changed.replace(changed.find("nbLevels=\"3\""), 12, std::string("nbLevels=\"") + c.nbLevels + "\"");
        ASSERT_TRUE(LmTest::writeFile(model, changed));
        const Outcome result = run({"inspect", model});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "lumarith: " + model + ": nbLevels reads as " + c.expected +
                                  ", but the description lists 3 levels\n");
        // Every listed level is checked all the same.
        EXPECT_NE(result.out.find("\n    2           64 "), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("\ninconsistent\n"), std::string::npos) << result.out;
    }

    // A fault in a level beyond nbLevels is found too.
    std::string changed = original;
    changed.replace(changed.find("nbLevels=\"3\""), 12, "nbLevels=\"2\"");
    ASSERT_TRUE(LmTest::writeFile(model, changed));
    const std::string nodes = file("out/model_BR8_B1_L2.nodes");
    // Dropping the first word leaves 256 - 4 = 252 bytes. Level 2 lies beyond the two levels now
    // declared, so the fault is found only if the lists, and not nbLevels, decide what is checked.
    LmTest::writeFile(nodes, LmTest::readFile(nodes).substr(4));
    const Outcome result = run({"inspect", model});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("lumarith: " + nodes + ": 252 bytes, expected 256"), std::string::npos)
        << result.err;
    ASSERT_TRUE(LmTest::writeFile(model, original));

    // Without any level entry the description reads, but describes no model.
    for (const char* nbLevels : {"0", "-3", "none"})
    {
        SCOPED_TRACE(nbLevels);
        ASSERT_TRUE(LmTest::writeFile(model, std::string("<Model name=\"m\" directory=\".\" nbLevels=\"") +
                                                 nbLevels + "\"><NodeTree /></Model>\n"));
        const Outcome noLevel = run({"inspect", model});
        EXPECT_EQ(noLevel.status, 1);
        // The word none is not a number and reads as 0; the other two values appear in the message
        // as they were written.
        const std::string read = std::string(nbLevels) == "none" ? "0" : nbLevels;
        EXPECT_EQ(noLevel.err, "lumarith: " + model + ": nbLevels reads as " + read +
                                   ", but a model has at least one level\n");
        EXPECT_NE(noLevel.out.find("\ninconsistent\n"), std::string::npos) << noLevel.out;
    }
}

// With --json the error has to reach stdout as a complete object with "consistent": false, so that
// a program reading the output can parse it. The same error still goes to stderr, and the status
// is 1.
TEST_F(LumarithCommand, InspectJsonAnswersEvenWhenTheDescriptionCannotBeRead)
{
    ASSERT_TRUE(LmTest::writeFile(file("text.xml"), "this is not XML"));
    const Outcome result = run({"inspect", file("text.xml"), "--json"});
    EXPECT_EQ(result.status, 1);
    const std::string error = file("text.xml") + ": not a model description (XML ERROR Failed to load file " +
                              file("text.xml") + ")";
    EXPECT_EQ(result.out, "{\n  \"model\": \"" + file("text.xml") + "\",\n  \"error\": \"" + error +
                              "\",\n  \"consistent\": false\n}\n");
    EXPECT_EQ(result.err, "lumarith: " + error + "\n");
}

// A file name listed in the description may be of any length. An overlong one must be reported as
// a fault before it is matched against the naming pattern.
TEST_F(LumarithCommand, InspectNamesFileNamesBeyondTheLengthBound)
{
    // A name of 50 000 digits once sent a regular expression into a recursion per character.
    const std::string huge = "m_BR" + std::string(50000, '8') + "_B1_L0.nodes";
    ASSERT_TRUE(LmTest::writeFile(file("m.xml"), "<Model name=\"m\" directory=\".\" nbLevels=\"1\">"
                                                 "<NodeTree><Level id=\"0\" filename=\"" +
                                                     huge +
                                                     "\" /></NodeTree>"
                                                     "<BrickData brickResolution=\"8\" borderSize=\"1\" />"
                                                     "</Model>\n"));
    const Outcome result = run({"inspect", file("m.xml")});
    EXPECT_EQ(result.status, 1);
    const std::string listed = file(huge);
    // The message shows just the first 64 bytes of the path and then its full length. The length
    // is that of the path with its directory, not of the 50016 characters written in the
    // description.
    EXPECT_NE(result.err.find("lumarith: " + listed.substr(0, 64) + "...: a file name of " +
                              std::to_string(listed.size()) +
                              " bytes, longer than the 4096 a data file name may have\n"),
              std::string::npos)
        << result.err.substr(0, 300);
    EXPECT_NE(result.out.find("\ninconsistent\n"), std::string::npos);
}

// Covers a path that does not exist, a file that is not XML, and one that is XML but does not
// begin with the Model element.
TEST_F(LumarithCommand, InspectRefusesWhatIsNoDescription)
{
    ASSERT_TRUE(LmTest::writeFile(file("text.xml"), "this is not XML"));
    // The document is well formed, but the reader expects Model as the very first node and meets
    // the XML declaration instead, hence the empty name in the message.
    ASSERT_TRUE(LmTest::writeFile(file("declared.xml"), "<?xml version=\"1.0\"?>\n<Model/>\n"));
    const struct
    {
        std::string path;
        std::string message;
    } cases[] = {
        {file("none.xml"), file("none.xml") + ": no such file"},
        {file("text.xml"), file("text.xml") + ": not a model description (XML ERROR Failed to load file " +
                               file("text.xml") + ")"},
        {file("declared.xml"), file("declared.xml") +
                                   ": not a model description (XML ERROR Wrong Syntax : expected "
                                   "\"Model\", read \"\")"},
    };
    for (const auto& c : cases)
    {
        const Outcome result = run({"inspect", c.path});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "lumarith: " + c.message + "\n");
        // Without --json nothing is printed on stdout when the description cannot be read, not
        // even the head of a report.
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
