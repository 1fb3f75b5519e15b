/*
 * Checks that LmGraphicsResourceManager::get() hands out one shared instance whose registry is
 * empty, and stays so across initialize(), which answers false, and finalize(). Index lookups are
 * split by build: with NDEBUG a bad index gives null, without it the same call ends the process at
 * an assertion.
 */
#include <Lumarith/SlRendering/LmGraphicsResourceManager.h>

#include <gtest/gtest.h>

namespace
{

using SlRendering::LmGraphicsResourceManager;

TEST(LmGraphicsResourceManagerTest, OneEmptyRegistryThatItsLifecycleLeavesAsItIs)
{
    LmGraphicsResourceManager& manager = LmGraphicsResourceManager::get();
    EXPECT_EQ(&LmGraphicsResourceManager::get(), &manager);
    EXPECT_EQ(manager.getNbResources(), 0u);
    EXPECT_FALSE(manager.initialize());
    manager.finalize();
    EXPECT_EQ(manager.getNbResources(), 0u);
    EXPECT_EQ(&LmGraphicsResourceManager::get(), &manager);
}

#ifdef NDEBUG

TEST(LmGraphicsResourceManagerTest, IndicesOutsideTheRegistryGiveNull)
{
    LmGraphicsResourceManager& manager = LmGraphicsResourceManager::get();
    const LmGraphicsResourceManager& constManager = manager;
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, and a
    // wider element would break the deduction of the braced list's type.
    for (int index : {0, 1, -1, -2147483647 - 1, 2147483647})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(constManager.getResource(index), nullptr);
        EXPECT_EQ(manager.editResource(index), nullptr);
    }
}

#else

TEST(LmGraphicsResourceManagerDeathTest, IndicesOutsideTheRegistryStopAtTheAssertion)
{
    LmGraphicsResourceManager& manager = LmGraphicsResourceManager::get();
    const LmGraphicsResourceManager& constManager = manager;
    for (int index : {0, -1})
    {
        SCOPED_TRACE(index);
        EXPECT_DEATH(constManager.getResource(index), "pIndex < _graphicsResources.size\\(\\)");
        EXPECT_DEATH(manager.editResource(index), "pIndex < _graphicsResources.size\\(\\)");
    }
}

#endif

} // namespace
