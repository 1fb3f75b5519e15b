/*
 * Exercises the process-wide LmPluginManager with small test libraries that are really loaded
 * through the dynamic loader. The fixture demands an empty manager before a test and unloads
 * everything after it. To see the order of unloading, a test loads a library, registers
 * recordDestruction with it through withHook, and then unloads; every destroyed plug-in adds an
 * entry saying which libraries were still loaded at that moment. Probing takes a loader reference
 * for a short time and gives it back, so the checks do not keep a library alive.
 */
#include <Lumarith/SlUtils/LmPluginManager.h>

#include <tests/plugins/LmTestPluginHooks.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

using SlUtils::LmPluginInterface;
using SlUtils::LmPluginManager;

const char* const cAlpha = LMTESTPLUGINALPHA_PATH;
const char* const cBeta = LMTESTPLUGINBETA_PATH;
const char* const cNoEntry = LMTESTPLUGINNOENTRY_PATH;
const char* const cNullEntry = LMTESTPLUGINNULLENTRY_PATH;
const char* const cUnresolved = LMTESTPLUGINUNRESOLVED_PATH;
const std::string cLoadedPrefix = "Plugin charg\xC3\xA9 : ";

// Whether the library at pPath is loaded in the process, without loading it or keeping it.
bool isLoaded(const std::string& pPath)
{
    // RTLD_NOLOAD gives a handle only if the library is already loaded, but that handle still
    // counts as a reference.
    void* handle = dlopen(pPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
    {
        // Clears the pending loader error, so a later dlerror call does not report this probe.
        dlerror();
        return false;
    }
    // Gives the reference back; otherwise the probe itself would keep the library loaded after the
    // manager frees it.
    dlclose(handle);
    return true;
}

// What the process looked like when a plug-in object's destructor ran.
struct LmDestruction
{
    // A string of its own, so the name stays valid after the plug-in and its library are gone.
    std::string name;
    bool alphaLoaded;
    bool betaLoaded;

    bool operator==(const LmDestruction& pOther) const
    {
        return name == pOther.name && alphaLoaded == pOther.alphaLoaded && betaLoaded == pOther.betaLoaded;
    }
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages in place of a
// raw byte dump.
void PrintTo(const LmDestruction& pDestruction, std::ostream* pStream)
{
    *pStream << "{" << pDestruction.name << ", alpha loaded " << pDestruction.alphaLoaded << ", beta loaded "
             << pDestruction.betaLoaded << "}";
}

// A plain function that can be passed as a function pointer, so the target vector travels through
// pContext.
void recordDestruction(void* pContext, const char* pPluginName)
{
    static_cast<std::vector<LmDestruction>*>(pContext)->push_back(
        {pPluginName, isLoaded(cAlpha), isLoaded(cBeta)});
}

class LmPluginManagerTest : public ::testing::Test
{
protected:
    // A fatal failure here skips the test body, so plug-ins left behind by something else are not
    // mistaken for the test's own.
    void SetUp() override { ASSERT_EQ(LmPluginManager::get().getNbPlugins(), 0u); }

    // The manager is process-wide: every test leaves it empty.
    void TearDown() override { LmPluginManager::get().unloadAll(); }

    // Looks up an entry point of an already loaded test library and hands it to pUse.
    template <typename Function, typename Use>
    static void withHook(const char* pPath, const char* pName, Use pUse)
    {
        // Only finds a library that is already loaded, so a hook has to be used after loadPlugin
        // and before unloadAll.
        void* handle = dlopen(pPath, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr) << pPath << " is not loaded";
        void* symbol = dlsym(handle, pName);
        ASSERT_NE(symbol, nullptr) << pName;
        pUse(reinterpret_cast<Function>(symbol));
        // Drops the reference taken above, so that the manager's own release can really free the
        // library.
        dlclose(handle);
    }

    // Makes every object of the loaded library at pPath report its destruction here.
    void watchDestructions(const char* pPath)
    {
        // The library keeps the address of _destructions. The vector is a fixture member and so
        // still exists when TearDown unloads the remaining plug-ins.
        withHook<LmTestSetDestructionObserverFunction>(pPath, "lmTestSetDestructionObserver",
                                                       [this](LmTestSetDestructionObserverFunction pSet)
                                                       { pSet(&recordDestruction, &_destructions); });
    }

    // Loads with the announcement kept off the test log; its text is checked elsewhere.
    static bool loadQuietly(const char* pPath)
    {
        LmTest::LmOutputCapture capture;
        // The result is computed before the capture is destroyed, so the announcement is caught
        // completely.
        return LmPluginManager::get().loadPlugin(pPath);
    }

    std::vector<LmDestruction> _destructions;
    LmTest::LmTempDir _dir;
};

TEST_F(LmPluginManagerTest, LoadsAPluginAnnouncesItAndEnumeratesIt)
{
    LmPluginManager& manager = LmPluginManager::get();
    EXPECT_EQ(&manager, &LmPluginManager::get());

    LmTest::LmOutputCapture capture;
    const bool loaded = manager.loadPlugin(cAlpha);
    capture.stop();

    ASSERT_TRUE(loaded);
    EXPECT_EQ(capture.out(), "Plugin charg\xC3\xA9 : Alpha\n");
    EXPECT_EQ(capture.err(), "");
    ASSERT_EQ(manager.getNbPlugins(), 1u);
    // The cast comes before the subtraction because getPlugin takes a signed index; with one
    // plug-in this gives 0.
    LmPluginInterface* plugin = manager.getPlugin(static_cast<int>(manager.getNbPlugins()) - 1);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getName(), "Alpha");
    // -1 and the count are the first indexes outside the valid range at either end.
    EXPECT_EQ(manager.getPlugin(-1), nullptr);
    EXPECT_EQ(manager.getPlugin(static_cast<int>(manager.getNbPlugins())), nullptr);

    withHook<LmTestLastManagerFunction>(cAlpha, "lmTestLastManager",
                                        [&](LmTestLastManagerFunction pLast) {
                                            EXPECT_EQ(pLast(), &manager)
                                                << "createPlugin must receive the manager";
                                        });
}

TEST_F(LmPluginManagerTest, LibrariesThatGiveNoPluginAreNotRecorded)
{
    LmPluginManager& manager = LmPluginManager::get();
    ASSERT_TRUE(loadQuietly(cAlpha));
    // Kept to show that each failed load below leaves the existing record in place.
    LmPluginInterface* const alpha = manager.getPlugin(0);

    const std::string textFile = _dir.file("notes.so");
    LmTest::writeFile(textFile, "not a shared library\n");
    const std::string emptyFile = _dir.file("empty.so");
    LmTest::writeFile(emptyFile, "");

    struct Case
    {
        const char* name;
        std::string path;
        // Whether the library is loaded afterwards; only asked of real libraries.
        enum
        {
            eNotALibrary,
            eFreed,
            eKeptLoaded
        } after;
    };
    // createPlugin returning null differs from the other failures: nothing is recorded, yet the
    // library stays loaded.
    const std::vector<Case> cases = {
        {"missing file", _dir.file("missing.so"), Case::eNotALibrary},
        {"text file", textFile, Case::eNotALibrary},
        {"empty file", emptyFile, Case::eNotALibrary},
        {"directory", _dir.path(), Case::eNotALibrary},
        {"empty path (the loader would give the program itself)", "", Case::eNotALibrary},
        {"unresolved symbols", cUnresolved, Case::eFreed},
        {"no createPlugin", cNoEntry, Case::eFreed},
        {"createPlugin gives null", cNullEntry, Case::eKeptLoaded},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LmTest::LmOutputCapture capture;
        const bool loaded = manager.loadPlugin(c.path);
        capture.stop();

        EXPECT_FALSE(loaded);
        EXPECT_EQ(capture.out(), "");
        EXPECT_EQ(capture.err(), "");
        EXPECT_EQ(manager.getNbPlugins(), 1u);
        EXPECT_EQ(manager.getPlugin(0), alpha);
        EXPECT_EQ(manager.getPlugin(1), nullptr);
        // Probing the other paths would mislead: the empty one stands for the program itself,
        // which is loaded.
        if (c.after != Case::eNotALibrary)
        {
            EXPECT_EQ(isLoaded(c.path), c.after == Case::eKeptLoaded);
        }
    }
    EXPECT_TRUE(loadQuietly(cBeta)) << "a failed load must not disturb later ones";
}

TEST_F(LmPluginManagerTest, UnloadAllDeletesEachPluginInsideItsLoadedLibraryThenFreesIt)
{
    LmPluginManager& manager = LmPluginManager::get();
    ASSERT_TRUE(loadQuietly(cAlpha));
    ASSERT_TRUE(loadQuietly(cBeta));
    // The observers are set after both loads, since the hook is looked up in the loaded library.
    watchDestructions(cAlpha);
    watchDestructions(cBeta);
    EXPECT_EQ(manager.getPlugin(0)->getName(), "Alpha");
    EXPECT_EQ(manager.getPlugin(1)->getName(), "Beta");

    manager.unloadAll();

    // Alpha's destructor ran with its library still loaded, and Alpha was freed before Beta's
    // object was deleted: delete, then free, record by record in load order.
    const std::vector<LmDestruction> expected = {{"Alpha", true, true}, {"Beta", false, true}};
    EXPECT_EQ(_destructions, expected);
    EXPECT_EQ(manager.getNbPlugins(), 0u);
    EXPECT_EQ(manager.getPlugin(0), nullptr);
    EXPECT_FALSE(isLoaded(cAlpha));
    EXPECT_FALSE(isLoaded(cBeta));

    manager.unloadAll();
    EXPECT_EQ(_destructions.size(), 2u) << "unloading an empty manager does nothing";
}

// The loader counts references per library. Two loads make two references, so deleting the first
// plug-in and releasing its handle leaves one, and the second destructor still runs with the
// library loaded.
TEST_F(LmPluginManagerTest, ALibraryLoadedTwiceIsRecordedTwiceAndFreedAfterItsLastPlugin)
{
    LmPluginManager& manager = LmPluginManager::get();
    ASSERT_TRUE(loadQuietly(cAlpha));
    ASSERT_TRUE(loadQuietly(cAlpha));
    // One call covers both objects, because they come from the same loaded library.
    watchDestructions(cAlpha);
    ASSERT_EQ(manager.getNbPlugins(), 2u);
    // Each load creates an object of its own, even though the library is shared.
    EXPECT_NE(manager.getPlugin(0), manager.getPlugin(1));

    manager.unloadAll();

    const std::vector<LmDestruction> expected = {{"Alpha", true, false}, {"Alpha", true, false}};
    EXPECT_EQ(_destructions, expected);
    EXPECT_FALSE(isLoaded(cAlpha));

    // A freed library loads again from scratch.
    ASSERT_TRUE(loadQuietly(cAlpha));
    EXPECT_EQ(manager.getPlugin(0)->getName(), "Alpha");
}

TEST_F(LmPluginManagerTest, CopiesShareThePluginsAndReleaseOnlyTheirList)
{
    LmPluginManager& manager = LmPluginManager::get();
    {
        // Copied while the manager is still empty, so the load that follows must not show up in
        // it.
        LmPluginManager assigned(manager);
        ASSERT_TRUE(loadQuietly(cAlpha));
        watchDestructions(cAlpha);
        EXPECT_EQ(assigned.getNbPlugins(), 0u) << "a copy has its own list";
        {
            LmPluginManager copy(manager);
            // Assignment takes over the current list; the pointers are the same, not new plug-in
            // objects.
            assigned = manager;
            ASSERT_EQ(copy.getNbPlugins(), 1u);
            ASSERT_EQ(assigned.getNbPlugins(), 1u);
            EXPECT_EQ(copy.getPlugin(0), manager.getPlugin(0));
            EXPECT_EQ(assigned.getPlugin(0), manager.getPlugin(0));
        }
    }
    // Both copies are gone, yet the plug-in object and its library are untouched.
    EXPECT_TRUE(_destructions.empty());
    EXPECT_TRUE(isLoaded(cAlpha));
    ASSERT_EQ(manager.getNbPlugins(), 1u);
    EXPECT_EQ(manager.getPlugin(0)->getName(), "Alpha");

    manager.unloadAll();
    // Three lists held the same pointer, but the object is destroyed once, by unloadAll.
    EXPECT_EQ(_destructions.size(), 1u);
}

TEST_F(LmPluginManagerTest, LoadPluginsLoadsNothingFromADirectory)
{
    // Puts a real, loadable plug-in library into the directory; with an empty directory, loading
    // nothing would prove little.
    const std::string copy = _dir.file("libLmTestPluginAlpha.so");
    std::filesystem::copy_file(cAlpha, copy);
    LmPluginManager& manager = LmPluginManager::get();

    // Three inputs: the directory holding the library, one that does not exist, and an empty path.
    // None may print or record anything.
    for (const std::string& directory : {_dir.path(), _dir.file("missing"), std::string()})
    {
        LmTest::LmOutputCapture capture;
        manager.loadPlugins(directory);
        capture.stop();
        EXPECT_EQ(capture.out(), "") << directory;
        EXPECT_EQ(manager.getNbPlugins(), 0u) << directory;
    }
    EXPECT_FALSE(isLoaded(copy));
}

} // namespace
