/*
 * Checks that a provider deleted through an LmIProvider pointer runs its derived destructor, and
 * that deletion does not call the derived finalize().
 */
#include <Lumarith/SlCore/LmIProvider.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

class LoggingProvider : public SlCore::LmIProvider
{
public:
    explicit LoggingProvider(std::vector<std::string>& pLog) : _log(pLog) {}
    ~LoggingProvider() override { _log.push_back("derived destructor"); }

    void initialize(SlStructure::LmIDataStructure* pDataStructure,
                    SlStructure::LmIDataProductionManager* pDataProductionManager) override
    {
        // The base version runs with the two null pointers the test passes, so it has to accept
        // them.
        SlCore::LmIProvider::initialize(pDataStructure, pDataProductionManager);
        _log.push_back("initialize");
    }
    void finalize() override { _log.push_back("derived finalize"); }
    void produceNodes(unsigned int, const unsigned int*, const unsigned int*) override {}
    void produceBricks(unsigned int, const unsigned int*, const unsigned int*) override {}

private:
    std::vector<std::string>& _log;
};

TEST(LmIProviderTest, DeletionThroughTheBaseRunsTheDerivedDestructorButNotItsFinalize)
{
    std::vector<std::string> log;
    std::unique_ptr<SlCore::LmIProvider> provider = std::make_unique<LoggingProvider>(log);
    provider->initialize(nullptr, nullptr);
    provider.reset();
    // A call to finalize() from the base destructor would not appear here, since the derived part
    // is gone by then and the call would not reach the override. Cleanup in a derived finalize()
    // therefore needs an explicit call.
    EXPECT_EQ(log, (std::vector<std::string>{"initialize", "derived destructor"}));
}

} // namespace
