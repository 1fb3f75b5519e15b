/*
 * Checks finalize() and destruction for data structures and production managers, using subclasses
 * that log into a vector owned by the test. Deleting through the serializable base must run the
 * derived destructor and must not reach the derived finalize(), while an explicit finalize() call
 * through a base reference does reach it.
 */
#include <Lumarith/SlStructure/LmIDataProductionManager.h>
#include <Lumarith/SlStructure/LmIDataStructure.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

class LoggingDataStructure : public SlStructure::LmIDataStructure
{
public:
    // The log is held by reference and written to by the destructor, so it has to be declared
    // before the object.
    explicit LoggingDataStructure(std::vector<std::string>& pLog) : _log(pLog) {}
    ~LoggingDataStructure() override { _log.push_back("derived destructor"); }

    void write(std::ostream&) const override {}
    void read(std::istream&) override {}
    void finalize() override { _log.push_back("derived finalize"); }

private:
    std::vector<std::string>& _log;
};

class LoggingProductionManager : public SlStructure::LmIDataProductionManager
{
public:
    explicit LoggingProductionManager(std::vector<std::string>& pLog) : _log(pLog) {}
    ~LoggingProductionManager() override { _log.push_back("derived destructor"); }

    void write(std::ostream&) const override {}
    void read(std::istream&) override {}

private:
    std::vector<std::string>& _log;
};

TEST(LmIDataStructureTest, DeletionThroughTheSerializableBaseRunsTheDerivedDestructorOnly)
{
    std::vector<std::string> log;
    std::unique_ptr<SlCore::LmISerializable> structure = std::make_unique<LoggingDataStructure>(log);
    structure.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"derived destructor"}));

    // Emptied so that the second check sees the manager's entries alone.
    log.clear();
    std::unique_ptr<SlCore::LmISerializable> manager = std::make_unique<LoggingProductionManager>(log);
    manager.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"derived destructor"}));
}

TEST(LmIDataStructureTest, ExplicitFinalizeReachesTheOverride)
{
    std::vector<std::string> log;
    {
        // The scope ends the structure's life before the log is compared, so the destructor's
        // entry follows the single finalize entry.
        LoggingDataStructure structure(log);
        SlStructure::LmIDataStructure& base = structure;
        base.finalize();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"derived finalize", "derived destructor"}));
}

} // namespace
