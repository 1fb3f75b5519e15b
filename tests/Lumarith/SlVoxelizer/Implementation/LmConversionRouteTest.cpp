#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>

#include <tests/Lumarith/SlVoxelizer/LmMemoryBudget.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using SlVoxelizer::LmConversionRoute;
using SlVoxelizer::LmDataTypeHandler;

namespace
{
typedef LmConversionRoute Route;

Route rawRoute(unsigned int pX, unsigned int pY, unsigned int pZ, unsigned int pResolution,
               LmDataTypeHandler::VoxelDataType pType)
{
    const unsigned int size[3] = {pX, pY, pZ};
    return Route(Route::eRawBands, size, pResolution, {pType});
}

// What a band of the raw conversion holds: W + 2 slices of its input and, at worst, a brick for every node of
// its rows over the volume.
uint64_t bandBytes(unsigned int pSizeX, unsigned int pVoxelBytes, uint64_t pRows)
{
    const uint64_t nodesPerRow = (pSizeX + 7) / 8;
    const uint64_t sliceBytes = (pRows * 8 + 2) * pSizeX * pVoxelBytes;
    return 10 * sliceBytes + pRows * nodesPerRow * 1000 * pVoxelBytes;
}
} // namespace

// A band takes as many node rows as fit the budget (one at the least, the whole slab at most): one more row
// would not fit.
TEST(LmConversionRouteTest, RawBandsTakeTheMostNodeRowsThatFitTheBudget)
{
    const struct
    {
        unsigned int x;
        unsigned int resolution;
        LmDataTypeHandler::VoxelDataType type;
        size_t budget;
    } cases[] = {
        {64, 64, LmDataTypeHandler::eUChar, 40640},        {64, 64, LmDataTypeHandler::eUChar, 40639},
        {40, 64, LmDataTypeHandler::eUChar, 40000},        {20, 32, LmDataTypeHandler::eFloat4, 200000},
        {1000, 1024, LmDataTypeHandler::eUShort, 1 << 22}, {64, 64, LmDataTypeHandler::eUChar, 1},
        {1024, 1024, LmDataTypeHandler::eFloat4, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.x) + " " + LmDataTypeHandler::getTypeName(c.type) + ", budget " +
                     std::to_string(c.budget));
        LmTest::LmMemoryBudget limit(c.budget);
        const Route route = rawRoute(c.x, 5, 5, c.resolution, c.type);
        const unsigned int nodes = c.resolution / 8;
        const unsigned int voxelBytes = LmDataTypeHandler::canalByteSize(c.type);
        const unsigned int rows = route.getBandRows();
        ASSERT_GE(rows, 1u);
        ASSERT_LE(rows, nodes);
        EXPECT_EQ((uint64_t(rows) * 8 + 2) * c.x * voxelBytes, route.getBandSliceBytes());
        if (rows > 1)
        {
            EXPECT_LE(bandBytes(c.x, voxelBytes, rows), route.getMemoryBudget());
        }
        if (rows < nodes)
        {
            EXPECT_GT(bandBytes(c.x, voxelBytes, rows + 1), route.getMemoryBudget());
            EXPECT_EQ(Route::eTiles, route.getConversionHolding());
        }
        else
        {
            EXPECT_EQ(Route::eWholeSlabs, route.getConversionHolding());
        }
        EXPECT_TRUE(route.writesFinestBorders());
    }
    // The two budgets around three rows of a 64-voxel-wide uchar volume.
    LmTest::LmMemoryBudget three(40640);
    EXPECT_EQ(3u, rawRoute(64, 64, 64, 64, LmDataTypeHandler::eUChar).getBandRows());
    LmTest::LmMemoryBudget two(40639);
    EXPECT_EQ(2u, rawRoute(64, 64, 64, 64, LmDataTypeHandler::eUChar).getBandRows());
}

// Step 1 builds the level below the finest only from whole slabs, when its three slabs and a finer slab's
// bricks fit beside the band, and never for a model of one level.
TEST(LmConversionRouteTest, TheLevelBelowTheFinestComesWithWholeSlabsThatFit)
{
    // 40 x 37 x 30 uchar: 8 × 8 nodes per slab, 5 of them a row over the volume. The band of a whole slab
    // takes 10 × 66 × 40 bytes of input and 40 bricks, 66400 bytes; three coarser slabs of 16 bricks take
    // 48 bricks more, 114400 bytes.
    const struct
    {
        size_t budget;
        Route::Holding holding;
        bool below;
    } cases[] = {{66399, Route::eTiles, false},
                 {66400, Route::eWholeSlabs, false},
                 {114399, Route::eWholeSlabs, false},
                 {114400, Route::eWholeSlabs, true},
                 {0, Route::eWholeSlabs, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.budget);
        LmTest::LmMemoryBudget limit(c.budget);
        const Route route = rawRoute(40, 37, 30, 64, LmDataTypeHandler::eUChar);
        EXPECT_EQ(c.holding, route.getConversionHolding());
        EXPECT_EQ(c.below, route.buildsLevelBelowFinest());
    }
    EXPECT_FALSE(rawRoute(8, 8, 8, 8, LmDataTypeHandler::eUChar).buildsLevelBelowFinest());
    EXPECT_TRUE(rawRoute(9, 9, 9, 16, LmDataTypeHandler::eUChar).buildsLevelBelowFinest());
}

TEST(LmConversionRouteTest, AReaderThatWritesThroughTheStoreGoesNodeByNode)
{
    const unsigned int size[3] = {64, 64, 64};
    const Route route(Route::eStore, size, 64, {LmDataTypeHandler::eUChar});
    EXPECT_EQ(Route::eOneNode, route.getConversionHolding());
    EXPECT_FALSE(route.writesFinestBorders());
    EXPECT_FALSE(route.buildsLevelBelowFinest());
    EXPECT_EQ(3u, route.getFinestLevel());

    const Route model = Route::forModel(512, {LmDataTypeHandler::eFloat4, LmDataTypeHandler::eUChar});
    EXPECT_EQ(Route::eStore, model.getWriter());
    EXPECT_EQ(6u, model.getFinestLevel());
    EXPECT_EQ(8u, model.getBrickWidth());
    EXPECT_EQ(2u, model.getDataTypes().size());
}

// A border pass holds three slabs, each of at most N² bricks and no more than the level has; a pyramid level
// three coarser slabs and a finer one.
TEST(LmConversionRouteTest, PassesOverALevelTakeWholeSlabsWhenTheyFit)
{
    LmTest::LmMemoryBudget limit(30000);
    const Route route = Route::forModel(64, {LmDataTypeHandler::eUChar});
    const struct
    {
        unsigned int level;
        uint64_t brickBytes;
        uint64_t bricks;
        Route::Holding borders;
        Route::Holding pyramid;
    } cases[] = {
        // Level 3: 64 nodes a slab. 10 bricks: 30000 bytes for the borders, (3 × 10 + 10) × 1000 for a
        // pyramid
        // level built from them.
        {3, 1000, 10, Route::eWholeSlabs, Route::eTiles},
        {3, 1000, 11, Route::eTiles, Route::eTiles},
        {3, 1000, 7, Route::eWholeSlabs, Route::eWholeSlabs},
        {3, 1000, 8, Route::eWholeSlabs, Route::eTiles},
        // Level 0: one node a slab, whatever the level holds; its finer slab holds at most 4 bricks.
        {0, 1000, 1000000, Route::eWholeSlabs, Route::eWholeSlabs},
        {0, 10001, 1, Route::eTiles, Route::eTiles},
        // A level of node words only.
        {5, 0, 1000000, Route::eWholeSlabs, Route::eWholeSlabs},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", " + std::to_string(c.bricks) + " bricks of " +
                     std::to_string(c.brickBytes));
        EXPECT_EQ(c.borders, route.getBorderHolding(c.level, c.brickBytes, c.bricks));
        EXPECT_EQ(c.pyramid, route.getPyramidHolding(c.level, c.brickBytes, c.bricks));
    }
}

// A route keeps the budget it was decided with.
TEST(LmConversionRouteTest, TheBudgetIsThatOfTheRoutesDecision)
{
    Route route = Route::forModel(64, {LmDataTypeHandler::eUChar});
    const size_t usual = route.getMemoryBudget();
    EXPECT_EQ(size_t(48) << 20, usual);
    {
        LmTest::LmMemoryBudget limit(1);
        EXPECT_EQ(usual, route.getMemoryBudget());
        route = Route::forModel(64, {LmDataTypeHandler::eUChar});
    }
    EXPECT_EQ(1u, route.getMemoryBudget());
    EXPECT_TRUE(route.fitsMemoryBudget(1));
    EXPECT_FALSE(route.fitsMemoryBudget(2));
}

// Each thread of a conversion on threads reads bands of at most four node rows; 0 threads are every core.
TEST(LmConversionRouteTest, ThreadsReadBandsOfAFewNodeRows)
{
    const unsigned int size[3] = {1000, 10, 10};
    const Route wide(Route::eRawBands, size, 1024, {LmDataTypeHandler::eUChar}, 8, 3);
    EXPECT_EQ(3u, wide.getThreadCount());
    EXPECT_EQ(128u, wide.getBandRows());
    EXPECT_EQ(4u, wide.getThreadBandRows());
    EXPECT_EQ(34u * 1000, wide.getThreadBandSliceBytes());
    LmTest::LmMemoryBudget limit(1);
    const Route narrow(Route::eRawBands, size, 1024, {LmDataTypeHandler::eFloat4}, 8, 0);
    EXPECT_EQ(1u, narrow.getThreadBandRows());
    EXPECT_EQ(narrow.getBandSliceBytes(), narrow.getThreadBandSliceBytes());
    EXPECT_GE(narrow.getThreadCount(), 1u);
    EXPECT_EQ(1u, Route::forModel(64, {LmDataTypeHandler::eUChar}).getThreadCount());
}

// A pass takes a thread for every 16 MiB it reads, within the route's threads.
TEST(LmConversionRouteTest, PassesTakeThreadsForTheBytesTheyRead)
{
    const Route route = Route::forModel(64, {LmDataTypeHandler::eUChar}, 8, 6);
    const uint64_t grain = uint64_t(16) << 20;
    const struct
    {
        uint64_t bytes;
        unsigned int threads;
    } cases[] = {{0, 1}, {grain - 1, 1}, {2 * grain, 2}, {5 * grain + 1, 5}, {100 * grain, 6}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.threads, route.getThreadCountFor(c.bytes)) << c.bytes;
    }
    LmTest::LmThreadGrain everyPassOnThreads;
    EXPECT_EQ(6u, Route::forModel(64, {LmDataTypeHandler::eUChar}, 8, 6).getThreadCountFor(1000));
    EXPECT_EQ(1u, route.getThreadCountFor(1000)) << "a route keeps the grain of its decision";
}
