#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>
#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <tests/Lumarith/SlVoxelizer/LmMemoryBudget.h>
#include <tests/Lumarith/SlVoxelizer/LmReferenceModel.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sys/stat.h>

using SlVoxelizer::LmDataStructureIOHandler;
using SlVoxelizer::LmDataTypeHandler;
using SlVoxelizer::LmIRAWFileReader;
using SlVoxelizer::LmRAWFileReader;

namespace
{
// A reader that writes one voxel through setVoxel and, unless told otherwise, leaves its store (with the
// node still cached) in place.
class OneVoxelReader : public LmIRAWFileReader
{
public:
    bool _setStore = true;
    bool _result = true;
    std::unique_ptr<LmDataStructureIOHandler> _store;

protected:
    bool readData() override
    {
        if (_setStore)
        {
            _store.reset(
                new LmDataStructureIOHandler(_filename, getFinestLevel(_dataResolution), 8, _dataType, true));
            unsigned int p[3] = {12, 2, 9};
            const unsigned char value = 200;
            _store->setVoxel(p, &value, 0, 0);
            _dataStructureIOHandler = _store.get();
        }
        return _result;
    }
};

const char* const cStep1 = "- [step 1 / 3] - Read data and write voxels...\n";
const char* const cStep2 = "- [step 2 / 3] - Update borders...\n";
const char* const cStep3 = "- [step 3 / 3] - Mipmap pyramid generation...\n";

class LmRAWFileReaderTest : public ::testing::Test
{
protected:
    LmTest::LmTempDir _dir;
    std::string _base = _dir.file("model");
};
} // namespace

TEST_F(LmRAWFileReaderTest, FreshReaderDefaults)
{
    OneVoxelReader reader;
    EXPECT_EQ("", reader.getFilename());
    EXPECT_EQ(0u, reader.getDataResolution());
    EXPECT_EQ(LmIRAWFileReader::eDefaultMode, reader.getMode());
    EXPECT_EQ(LmDataTypeHandler::eUChar, reader.getDataType());
}

TEST_F(LmRAWFileReaderTest, ReadRunsTheThreeStepsAndTheCachedNodeReachesThePyramid)
{
    OneVoxelReader reader;
    reader.setFilename(_base);
    reader.setDataResolution(32);
    LmTest::LmOutputCapture capture;
    EXPECT_TRUE(reader.read());
    const std::string out = capture.out();
    const size_t step1 = out.find(cStep1), step2 = out.find(cStep2), step3 = out.find(cStep3);
    EXPECT_EQ(0u, step1);
    EXPECT_EQ(std::string(cStep1).size(), step2) << "the finest level's border pass follows step 2";
    ASSERT_NE(std::string::npos, step3);
    EXPECT_EQ(step2 + std::string(cStep2).size(), out.find("LmDataStructureIOHandler::computeBorders()\n"));
    EXPECT_EQ(step3 + std::string(cStep3).size(), out.find("SlVoxelizerEngine::mipmap : level : 1\n"));

    reader._store.reset();
    LmDataStructureIOHandler root(_base, 0, 8, LmDataTypeHandler::eUChar, false);
    EXPECT_EQ(1u, root.getBrickNumber());
}

TEST_F(LmRAWFileReaderTest, FailuresOfReadDataAndOfTheSettingsMakeReadFalse)
{
    struct Case
    {
        const char* name;
        bool setStore;
        bool result;
        unsigned int resolution;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no store", false, true, 16, std::string(cStep1) + cStep2,
         "LmIRAWFileReader::read : no finest level was written, its borders cannot be updated\n"},
        {"readData failed", true, false, 16, "",
         "LmIRAWFileReader::read : reading the data of '" + _base + "' failed\n"},
        {"resolution below 8", true, true, 7, "",
         "LmIRAWFileReader::read : data resolution 7 is below the brick width 8: the model has no finest "
         "level\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OneVoxelReader reader;
        reader.setFilename(_base);
        reader.setDataResolution(c.resolution);
        reader._setStore = c.setStore;
        reader._result = c.result;
        LmTest::LmOutputCapture capture;
        EXPECT_FALSE(reader.read());
        if (!c.out.empty())
        {
            EXPECT_EQ(c.out, capture.out());
        }
        EXPECT_EQ(c.err, capture.err());
    }
}

namespace
{
struct VolumeCase
{
    const char* name;
    LmDataTypeHandler::VoxelDataType type;
    unsigned int size[3];
    double density;
};

std::string makeVolume(const VolumeCase& pCase)
{
    const size_t bytes = LmDataTypeHandler::canalByteSize(pCase.type);
    std::string volume(size_t(pCase.size[0]) * pCase.size[1] * pCase.size[2] * bytes, '\0');
    std::minstd_rand random(3);
    for (size_t v = 0; v < volume.size() / bytes; ++v)
    {
        // Dense only in the lower half of z, so that some nodes stay empty.
        const size_t z = v / (size_t(pCase.size[0]) * pCase.size[1]);
        if (z < pCase.size[2] / 2 && random() % 1000 < pCase.density * 1000)
        {
            for (size_t b = 0; b < bytes; ++b)
                volume[v * bytes + b] = char(random() % 3 == 0 ? 0 : random());
        }
    }
    return volume;
}

// A reader that converts pInput, a volume of the case's type and size, into the model pBase.
void configureReader(LmRAWFileReader& pReader, const std::string& pBase, const std::string& pInput,
                     const VolumeCase& pCase)
{
    pReader.setFilename(pBase);
    pReader.setInputFilename(pInput);
    pReader.setDataType(pCase.type);
    pReader.setVolumeSize(pCase.size[0], pCase.size[1], pCase.size[2]);
}
} // namespace

TEST_F(LmRAWFileReaderTest, ModelIsByteIdenticalToAVoxelByVoxelConversion)
{
    const std::vector<VolumeCase> cases = {
        {"uchar, padded on every axis", LmDataTypeHandler::eUChar, {20, 13, 33}, 0.3},
        {"uchar4 cube", LmDataTypeHandler::eUChar4, {16, 16, 16}, 0.05},
        {"float4 thin", LmDataTypeHandler::eFloat4, {9, 3, 17}, 0.5}};
    for (const VolumeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string volume = makeVolume(c);
        const std::string input = _dir.file("input.raw");
        ASSERT_TRUE(LmTest::writeFile(input, volume));
        const std::string base = _dir.file(std::string("fast_") + LmDataTypeHandler::getTypeName(c.type));
        const std::string reference =
            _dir.file(std::string("slow_") + LmDataTypeHandler::getTypeName(c.type));

        LmRAWFileReader reader;
        configureReader(reader, base, input, c);
        {
            LmTest::LmOutputCapture quiet;
            ASSERT_TRUE(reader.read());
            EXPECT_EQ("", quiet.err());
        }
        LmTest::referenceVoxelize(reference, volume, c.size, c.type);

        const unsigned int finest = LmIRAWFileReader::getFinestLevel(reader.getDataResolution());
        const auto files = LmTest::modelFiles(base, finest, {c.type});
        const auto referenceFiles = LmTest::modelFiles(reference, finest, {c.type});
        for (size_t f = 0; f < files.size(); ++f)
        {
            const std::string bytes = LmTest::readFile(files[f]);
            EXPECT_FALSE(bytes.empty()) << files[f];
            EXPECT_TRUE(bytes == LmTest::readFile(referenceFiles[f])) << files[f];
        }
    }
}

// Bands of node rows, tiles of the border and pyramid passes: every budget gives the same model.
TEST_F(LmRAWFileReaderTest, ConversionWithinAnyMemoryBudgetIsByteIdentical)
{
    const std::vector<VolumeCase> cases = {{"uchar, uneven", LmDataTypeHandler::eUChar, {40, 37, 30}, 0.4},
                                           {"float4", LmDataTypeHandler::eFloat4, {20, 30, 17}, 0.2}};
    for (const VolumeCase& c : cases)
    {
        const std::string volume = makeVolume(c);
        const std::string input = _dir.file("input.raw");
        ASSERT_TRUE(LmTest::writeFile(input, volume));
        const std::string reference =
            _dir.file(std::string("slow_") + LmDataTypeHandler::getTypeName(c.type));
        LmTest::referenceVoxelize(reference, volume, c.size, c.type);
        for (size_t budget : LmTest::cTileBudgets)
        {
            SCOPED_TRACE(std::string(c.name) + ", budget " + std::to_string(budget));
            LmRAWFileReader reader;
            configureReader(reader, _base, input, c);
            {
                LmTest::LmMemoryBudget limit(budget);
                LmTest::LmOutputCapture quiet;
                ASSERT_TRUE(reader.read());
                EXPECT_EQ("", quiet.err());
            }
            const unsigned int finest = LmIRAWFileReader::getFinestLevel(reader.getDataResolution());
            const auto files = LmTest::modelFiles(_base, finest, {c.type});
            const auto referenceFiles = LmTest::modelFiles(reference, finest, {c.type});
            for (size_t f = 0; f < files.size(); ++f)
            {
                EXPECT_TRUE(LmTest::readFile(files[f]) == LmTest::readFile(referenceFiles[f])) << files[f];
            }
        }
    }
}

// Each route of the conversion (tiles of one node row, of a few rows, whole slabs without and with the level
// below the finest) writes the same files and the same lines for steps 1 and 2; the two routes of whole slabs
// print the same lines for the pyramid as well.
TEST_F(LmRAWFileReaderTest, EveryRouteOfTheConversionWritesTheSameModel)
{
    typedef SlVoxelizer::LmConversionRoute Route;
    const VolumeCase c = {"uchar", LmDataTypeHandler::eUChar, {40, 37, 30}, 0.4};
    const std::string volume = makeVolume(c);
    const std::string input = _dir.file("input.raw");
    ASSERT_TRUE(LmTest::writeFile(input, volume));
    const std::string reference = _dir.file("reference");
    LmTest::referenceVoxelize(reference, volume, c.size, c.type);
    const auto referenceFiles = LmTest::modelFiles(reference, 3, {c.type});

    const struct
    {
        size_t budget;
        Route::Holding holding;
        unsigned int bandRows;
        bool below;
    } routes[] = {{1, Route::eTiles, 1, false},
                  {40000, Route::eTiles, 4, false},
                  {100000, Route::eWholeSlabs, 8, false},
                  {0, Route::eWholeSlabs, 8, true}};
    std::vector<std::string> lines;
    for (const auto& r : routes)
    {
        SCOPED_TRACE("budget " + std::to_string(r.budget));
        LmTest::LmMemoryBudget limit(r.budget);
        const Route route(Route::eRawBands, c.size, 64, {c.type});
        ASSERT_EQ(r.holding, route.getConversionHolding());
        ASSERT_EQ(r.bandRows, route.getBandRows());
        ASSERT_EQ(r.below, route.buildsLevelBelowFinest());

        LmRAWFileReader reader;
        configureReader(reader, _base, input, c);
        LmTest::LmOutputCapture capture;
        ASSERT_TRUE(reader.read());
        capture.stop();
        EXPECT_EQ("", capture.err());
        lines.push_back(capture.out());
        const auto files = LmTest::modelFiles(_base, 3, {c.type});
        for (size_t f = 0; f < files.size(); ++f)
        {
            EXPECT_TRUE(LmTest::readFile(files[f]) == LmTest::readFile(referenceFiles[f])) << files[f];
        }
    }
    const size_t step3 = lines[0].find(cStep3);
    ASSERT_NE(std::string::npos, step3);
    for (const std::string& routeLines : lines)
    {
        EXPECT_EQ(lines[0].substr(0, step3), routeLines.substr(0, step3));
    }
    EXPECT_EQ(lines[2], lines[3]);
}

namespace
{
// Converts the volume, then writes a few more voxels through the finest level's store, as a reader that
// adds data of its own would: the borders that the conversion filled are stale for those voxels.
class AddingReader : public LmRAWFileReader
{
public:
    struct Voxel
    {
        unsigned int position[3];
        unsigned char value;
    };
    std::vector<Voxel> _added;

protected:
    bool readData() override
    {
        const bool read = LmRAWFileReader::readData();
        for (Voxel& voxel : _added)
        {
            _dataStructureIOHandler->setVoxel(voxel.position, &voxel.value, 0, 0);
        }
        return read;
    }
};
} // namespace

TEST_F(LmRAWFileReaderTest, VoxelsWrittenAfterTheConversionReachTheBordersOfTheirNeighbours)
{
    const VolumeCase c = {"uchar", LmDataTypeHandler::eUChar, {20, 13, 33}, 0.3};
    std::string volume = makeVolume(c);
    const std::string input = _dir.file("input.raw");
    ASSERT_TRUE(LmTest::writeFile(input, volume));
    // A face voxel of a brick whose neighbour across that face has a brick, and a voxel of an empty node
    // (the upper half of the volume is empty) over a node with a brick: the last brick in z, y, x order.
    AddingReader reader;
    reader._added.push_back({{8, 3, 5}, 77});
    reader._added.push_back({{7, 7, 16}, 99});
    for (const AddingReader::Voxel& voxel : reader._added)
    {
        volume[(size_t(voxel.position[2]) * c.size[1] + voxel.position[1]) * c.size[0] + voxel.position[0]] =
            char(voxel.value);
    }
    reader.setFilename(_base);
    reader.setInputFilename(input);
    reader.setVolumeSize(c.size[0], c.size[1], c.size[2]);
    {
        LmTest::LmOutputCapture quiet;
        ASSERT_TRUE(reader.read());
        EXPECT_EQ("", quiet.err());
    }
    const std::string reference = _dir.file("reference");
    LmTest::referenceVoxelize(reference, volume, c.size, c.type);

    const unsigned int finest = LmIRAWFileReader::getFinestLevel(reader.getDataResolution());
    const auto files = LmTest::modelFiles(_base, finest, {c.type});
    const auto referenceFiles = LmTest::modelFiles(reference, finest, {c.type});
    for (size_t f = 0; f < files.size(); ++f)
    {
        EXPECT_TRUE(LmTest::readFile(files[f]) == LmTest::readFile(referenceFiles[f])) << files[f];
    }
}

// A conversion builds the level below the finest with it when it can; rewriting one voxel of the finest level
// with its own value makes the pyramid read the finest level back instead. Both must print the same lines.
TEST_F(LmRAWFileReaderTest, PyramidPrintsTheSameLinesWhetherOrNotItsFirstLevelCameWithTheConversion)
{
    const VolumeCase c = {"uchar", LmDataTypeHandler::eUChar, {40, 37, 30}, 0.4};
    const std::string volume = makeVolume(c);
    const std::string input = _dir.file("input.raw");
    ASSERT_TRUE(LmTest::writeFile(input, volume));
    std::string lines[2];
    std::vector<std::string> models[2];
    for (int rewrite = 0; rewrite < 2; ++rewrite)
    {
        AddingReader reader;
        if (rewrite == 1)
        {
            reader._added.push_back({{3, 4, 5}, static_cast<unsigned char>(volume[(5 * 37 + 4) * 40 + 3])});
        }
        const std::string base = _dir.file("model" + std::to_string(rewrite));
        reader.setFilename(base);
        reader.setInputFilename(input);
        reader.setVolumeSize(c.size[0], c.size[1], c.size[2]);
        LmTest::LmOutputCapture capture;
        ASSERT_TRUE(reader.read());
        capture.stop();
        EXPECT_EQ("", capture.err());
        lines[rewrite] = capture.out();
        for (const std::string& file : LmTest::modelFiles(base, 3, {c.type}))
        {
            models[rewrite].push_back(LmTest::readFile(file));
        }
    }
    EXPECT_NE(std::string::npos, lines[0].find("SlVoxelizerEngine::mipmap : level : 2\n"
                                               "mipmap - LEVEL [ 2 ] - Node [ x / 0 / 0 ] - 8\n"));
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_TRUE(models[1] == models[0]);
}

namespace
{
// Writes down every progress call, in order, and prints the console lines as well.
class RecordingObserver : public SlVoxelizer::LmProgressObserver
{
public:
    std::vector<std::string> calls;

    void onConversionStep(unsigned int pStep) override
    {
        calls.push_back("step " + std::to_string(pStep));
        LmProgressObserver::onConversionStep(pStep);
    }
    void onVolumeSlab(unsigned int pZ, unsigned int pN) override
    {
        calls.push_back("slab " + std::to_string(pZ) + "/" + std::to_string(pN));
    }
    void onBordersStart() override
    {
        calls.push_back("borders");
        LmProgressObserver::onBordersStart();
    }
    void onBordersRow(unsigned int pY, unsigned int pZ, unsigned int pN, unsigned int pChannel,
                      unsigned int pChannels) override
    {
        calls.push_back("border row " + std::to_string(pY) + " " + std::to_string(pZ));
        LmProgressObserver::onBordersRow(pY, pZ, pN, pChannel, pChannels);
    }
    void onPyramidLevel(unsigned int pLevel) override
    {
        calls.push_back("level " + std::to_string(pLevel));
        LmProgressObserver::onPyramidLevel(pLevel);
    }
    void onPyramidRow(unsigned int pLevel, unsigned int pY, unsigned int pZ, unsigned int pN) override
    {
        calls.push_back("pyramid row " + std::to_string(pY) + " " + std::to_string(pZ));
        LmProgressObserver::onPyramidRow(pLevel, pY, pZ, pN);
    }
};

// What a conversion left: the bytes of every level's files, its console text and its progress calls.
struct Conversion
{
    std::vector<std::string> files;
    std::string out;
    std::string err;
    std::vector<std::string> calls;
    uint64_t nonEmptyVoxels = 0;
};

Conversion convertOnThreads(LmRAWFileReader& pReader, const std::string& pBase, unsigned int pThreads)
{
    Conversion conversion;
    RecordingObserver observer;
    pReader.setProgressObserver(&observer);
    pReader.setThreadCount(pThreads);
    {
        LmTest::LmOutputCapture capture;
        EXPECT_TRUE(pReader.read());
        capture.stop();
        conversion.out = capture.out();
        conversion.err = capture.err();
    }
    conversion.calls = observer.calls;
    conversion.nonEmptyVoxels = pReader.getNonEmptyVoxelCount();
    const unsigned int finest = LmIRAWFileReader::getFinestLevel(pReader.getDataResolution());
    for (const std::string& file : LmTest::modelFiles(pBase, finest, {pReader.getDataType()}))
    {
        conversion.files.push_back(LmTest::readFile(file));
    }
    return conversion;
}

void expectSameConversion(const Conversion& pOne, const Conversion& pMany)
{
    EXPECT_EQ("", pMany.err);
    EXPECT_EQ(pOne.err, pMany.err);
    EXPECT_TRUE(pOne.out == pMany.out) << "console lines differ";
    EXPECT_TRUE(pOne.calls == pMany.calls) << "progress calls differ";
    EXPECT_EQ(pOne.nonEmptyVoxels, pMany.nonEmptyVoxels);
    ASSERT_EQ(pOne.files.size(), pMany.files.size());
    for (size_t f = 0; f < pOne.files.size(); ++f)
    {
        EXPECT_FALSE(pOne.files[f].empty() && f % 2 == 0) << "node file " << f / 2;
        EXPECT_TRUE(pOne.files[f] == pMany.files[f]) << "file " << f << " (level " << f / 2 << ")";
    }
}
} // namespace

// Every voxel type, sizes that divide into neither nodes nor bands, and budgets that give every route: the
// files, lines and progress calls of a conversion on threads are those of one thread.
TEST_F(LmRAWFileReaderTest, ConversionOnThreadsIsTheConversionOnOneThread)
{
    LmTest::LmThreadGrain everyPassOnThreads;
    const std::vector<VolumeCase> cases = {{"uchar", LmDataTypeHandler::eUChar, {70, 45, 83}, 0.3},
                                           {"uchar4", LmDataTypeHandler::eUChar4, {33, 20, 41}, 0.2},
                                           {"ushort", LmDataTypeHandler::eUShort, {50, 64, 9}, 0.5},
                                           {"float", LmDataTypeHandler::eFloat, {17, 70, 33}, 0.3},
                                           {"float4", LmDataTypeHandler::eFloat4, {33, 20, 41}, 0.2}};
    for (const VolumeCase& c : cases)
    {
        const std::string input = _dir.file("input.raw");
        ASSERT_TRUE(LmTest::writeFile(input, makeVolume(c)));
        for (size_t budget : LmTest::cTileBudgets)
        {
            LmTest::LmMemoryBudget limit(budget);
            LmRAWFileReader one;
            configureReader(one, _base, input, c);
            const Conversion reference = convertOnThreads(one, _base, 1);
            for (unsigned int threads : {3u, 8u})
            {
                SCOPED_TRACE(std::string(c.name) + ", budget " + std::to_string(budget) + ", " +
                             std::to_string(threads) + " threads");
                LmRAWFileReader many;
                configureReader(many, _base, input, c);
                expectSameConversion(reference, convertOnThreads(many, _base, threads));
            }
        }
    }
}

// Voxels written after the conversion leave the finest level's borders to its border pass, which runs on
// threads as well.
TEST_F(LmRAWFileReaderTest, BordersFilledOnThreadsAreThoseOfOneThread)
{
    LmTest::LmThreadGrain everyPassOnThreads;
    const VolumeCase c = {"uchar", LmDataTypeHandler::eUChar, {70, 45, 83}, 0.3};
    const std::string input = _dir.file("input.raw");
    ASSERT_TRUE(LmTest::writeFile(input, makeVolume(c)));
    for (size_t budget : LmTest::cTileBudgets)
    {
        LmTest::LmMemoryBudget limit(budget);
        std::vector<Conversion> conversions;
        for (unsigned int threads : {1u, 4u})
        {
            SCOPED_TRACE("budget " + std::to_string(budget) + ", " + std::to_string(threads) + " threads");
            AddingReader reader;
            reader._added.push_back({{8, 3, 5}, 77});
            reader._added.push_back({{60, 40, 70}, 99});
            configureReader(reader, _base, input, c);
            conversions.push_back(convertOnThreads(reader, _base, threads));
        }
        SCOPED_TRACE("budget " + std::to_string(budget));
        expectSameConversion(conversions[0], conversions[1]);
    }
}

// Rows of many segments of 8 voxels with a partial one at the end, and voxels of several bytes of which only
// some are zero.
TEST_F(LmRAWFileReaderTest, NonEmptyVoxelCountIsTheNumberOfVoxelsWithANonZeroByte)
{
    const std::vector<VolumeCase> cases = {{"uchar, wide rows", LmDataTypeHandler::eUChar, {300, 3, 4}, 0.5},
                                           {"uchar4", LmDataTypeHandler::eUChar4, {30, 9, 12}, 0.5},
                                           {"ushort", LmDataTypeHandler::eUShort, {17, 20, 6}, 0.5}};
    for (const VolumeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string volume = makeVolume(c);
        const size_t bytes = LmDataTypeHandler::canalByteSize(c.type);
        uint64_t expected = 0;
        for (size_t v = 0; v < volume.size() / bytes; ++v)
        {
            expected += volume.substr(v * bytes, bytes) != std::string(bytes, '\0') ? 1 : 0;
        }
        const std::string input = _dir.file("input.raw");
        ASSERT_TRUE(LmTest::writeFile(input, volume));
        LmRAWFileReader reader;
        configureReader(reader, _base, input, c);
        LmTest::LmOutputCapture quiet;
        ASSERT_TRUE(reader.read());
        EXPECT_LT(0u, expected);
        EXPECT_EQ(expected, reader.getNonEmptyVoxelCount());
    }
}

TEST_F(LmRAWFileReaderTest, EmptyAndAllZeroVolumesGiveModelsWithoutBricks)
{
    for (unsigned int size : {0u, 24u})
    {
        SCOPED_TRACE(size);
        const std::string input = _dir.file("zero.raw");
        ASSERT_TRUE(LmTest::writeFile(input, std::string(size_t(size) * size * size, '\0')));
        LmRAWFileReader reader;
        reader.setFilename(_base);
        reader.setInputFilename(input);
        reader.setVolumeSize(size, size, size);
        LmTest::LmOutputCapture quiet;
        ASSERT_TRUE(reader.read());
        EXPECT_EQ(size == 0 ? 8u : 32u, reader.getDataResolution());
        EXPECT_EQ(0u, reader.getNonEmptyVoxelCount());
        for (unsigned int level = 0; level <= LmIRAWFileReader::getFinestLevel(reader.getDataResolution());
             ++level)
        {
            LmDataStructureIOHandler store(_base, level, 8, LmDataTypeHandler::eUChar, false);
            EXPECT_TRUE(store.isValid());
            EXPECT_EQ(0u, store.getBrickNumber()) << level;
        }
    }
}

TEST_F(LmRAWFileReaderTest, BadInputFilesAreRefusedWithTheirReason)
{
    const std::string input = _dir.file("short.raw");
    ASSERT_TRUE(LmTest::writeFile(input, std::string(100, '\1')));
    struct Case
    {
        std::string path;
        std::string err;
    };
    const std::vector<Case> cases = {
        {input, "LmRAWFileReader : '" + input +
                    "' holds 100 bytes, but 5 x 5 x 5 voxels of ushort need 250 bytes\n"},
        {_dir.file("absent.raw"),
         "LmRAWFileReader : cannot read '" + _dir.file("absent.raw") + "': No such file or directory\n"},
        {_dir.path(), "LmRAWFileReader : cannot read '" + _dir.path() + "': not a regular file\n"},
        // A named pipe without a writer once blocked the reader in its open.
        {_dir.file("pipe.raw"),
         "LmRAWFileReader : cannot read '" + _dir.file("pipe.raw") + "': not a regular file\n"},
    };
    ASSERT_EQ(0, mkfifo(_dir.file("pipe.raw").c_str(), 0600));
    for (const Case& c : cases)
    {
        LmRAWFileReader reader;
        reader.setFilename(_base);
        reader.setInputFilename(c.path);
        reader.setDataType(LmDataTypeHandler::eUShort);
        reader.setVolumeSize(5, 5, 5);
        LmTest::LmOutputCapture capture;
        EXPECT_FALSE(reader.read());
        EXPECT_EQ(c.err + "LmIRAWFileReader::read : reading the data of '" + _base + "' failed\n" +
                      "LmIRAWFileReader::read : no finest level was written, its borders cannot be updated\n",
                  capture.err());
    }
}

TEST_F(LmRAWFileReaderTest, PaddedResolutionIsTheNextPowerOfTwo)
{
    EXPECT_EQ(8u, LmRAWFileReader::getPaddedResolution(0, 0, 0));
    EXPECT_EQ(8u, LmRAWFileReader::getPaddedResolution(8, 1, 3));
    EXPECT_EQ(16u, LmRAWFileReader::getPaddedResolution(9, 1, 3));
    EXPECT_EQ(512u, LmRAWFileReader::getPaddedResolution(300, 512, 2));
    EXPECT_EQ(6u, LmIRAWFileReader::getFinestLevel(512));
    EXPECT_EQ(3u, LmIRAWFileReader::getFinestLevel(100));
}
