/*
 * Checks that deleting a manager through an LmICacheManager pointer reaches the derived
 * destructor, which needs a virtual destructor in the base, and that finalize() is left to the
 * caller.
 */
#include <Lumarith/SlCache/LmDataCacheManager.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

class LoggingCacheManager : public SlCache::LmDataCacheManager
{
public:
    explicit LoggingCacheManager(std::vector<std::string>& pLog) : _log(pLog) {}
    ~LoggingCacheManager() override { _log.push_back("derived destructor"); }

    void finalize() override { _log.push_back("derived finalize"); }

private:
    std::vector<std::string>& _log;
};

TEST(LmICacheManagerTest, DeletionThroughTheBaseRunsTheDerivedDestructorButNotItsFinalize)
{
    // Declared before the manager, because the manager's destructor still writes to it through a
    // reference.
    std::vector<std::string> log;
    std::unique_ptr<SlCache::LmICacheManager> manager = std::make_unique<LoggingCacheManager>(log);
    manager->finalize();
    manager.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"derived finalize", "derived destructor"}));
}

} // namespace
