#include <Lumarith/SlPerfMon/CUDAPerfMon.h>

#include <LmCudaHostControl.h>
#include <cuda_runtime_api.h>
#include <tests/Lumarith/SlPerfMon/LmEventNames.h>
#include <tests/Lumarith/SlPerfMon/LmTestMonitor.h>
#include <tests/support/LmTempDir.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using LmTest::cEventNames;
using LmTest::LmEventName;
using LmTest::LmTestMonitor;
using SlPerfMon::CUDAPerfMon;

std::vector<std::string> split(const std::string& pText, char pSeparator)
{
    std::vector<std::string> parts;
    std::istringstream stream(pText);
    for (std::string part; std::getline(stream, part, pSeparator);)
    {
        parts.push_back(part);
    }
    return parts;
}

std::string formatted(float pValue)
{
    std::ostringstream stream;
    stream << pValue;
    return stream.str();
}

std::string headerWithoutKernelColumns()
{
    std::string header = "frame";
    for (const LmEventName& entry : cEventNames)
    {
        header += std::string(";\"") + entry.name + " (CPU)\"";
    }
    for (const LmEventName& entry : cEventNames)
    {
        header += std::string(";\"") + entry.name + " (GPU)\";\"" + entry.name + " (Count)\"";
    }
    return header;
}

// Fields of a data line without kernel values.
size_t cpuField(unsigned int pEvent)
{
    return 1 + pEvent;
}
size_t gpuField(unsigned int pEvent)
{
    return 76 + 2 * pEvent;
}
size_t countField(unsigned int pEvent)
{
    return 77 + 2 * pEvent;
}

class CUDAPerfMonStatsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        LmCudaHost::restoreDefaultDevices();
        cudaGetLastError();
    }

    // The file numbers its lines with a count that lasts as long as the process and starts a new
    // file at its first save. So the saves of each test run in a child process, which starts from
    // the count of this one, where nothing is ever saved.
    void inChild(const std::function<void()>& pSaves)
    {
        // A fork, which shares the temporary directory and the records set up here.
        GTEST_FLAG_SET(death_test_style, "fast");
        EXPECT_EXIT(
            {
                if (chdir(_directory.path().c_str()) != 0)
                {
                    std::_Exit(2);
                }
                pSaves();
                // Without the exit handlers: the leak check at exit cannot stop threads a fork left behind.
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }

    std::vector<std::string> fileLines() const
    {
        return split(LmTest::readFile(_directory.file("perfMonStats.csv")), '\n');
    }

    void save() { _monitor.saveFrameStats(1, 2, 3, 4); }

    LmTest::LmTempDir _directory;
    LmTestMonitor _monitor;
};

TEST_F(CUDAPerfMonStatsTest, FirstSaveOfTheProcessReplacesTheFileAndLaterOnesAppendNumberedLines)
{
    ASSERT_TRUE(LmTest::writeFile(_directory.file("perfMonStats.csv"), "an older run\n1;2;3\n"));
    _monitor.init();
    _monitor.startFrame();
    _monitor.stopFrame();
    inChild(
        [this]
        {
            save();
            _monitor.startFrame();
            _monitor.stopFrame();
            save();
            save();
        });

    const std::vector<std::string> lines = fileLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], headerWithoutKernelColumns());
    EXPECT_EQ(split(lines[0], ';').size(), 226u);
    for (unsigned int frame = 0; frame < 3; ++frame)
    {
        const std::vector<std::string> fields = split(lines[frame + 1], ';');
        ASSERT_EQ(fields.size(), 226u) << lines[frame + 1];
        EXPECT_EQ(fields[0], std::to_string(frame));
    }
    EXPECT_EQ(LmTest::readFile(_directory.file("perfMonStats.csv")).back(), '\n');
}

TEST_F(CUDAPerfMonStatsTest, AFirstSaveThatCannotOpenTheFileLeavesTheHeaderToTheNextOne)
{
    _monitor.init();
    _monitor.startFrame();
    _monitor.stopFrame();
    inChild(
        [this]
        {
            // A directory in the way cannot be opened as the file.
            if (mkdir("perfMonStats.csv", 0700) != 0)
            {
                std::_Exit(3);
            }
            save();
            if (rmdir("perfMonStats.csv") != 0)
            {
                std::_Exit(4);
            }
            save();
        });
    const std::vector<std::string> lines = fileLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], headerWithoutKernelColumns());
    EXPECT_EQ(split(lines[1], ';').at(0), "0");
}

TEST_F(CUDAPerfMonStatsTest, ValuesSumTheOccurrencesPerElement)
{
    const auto counted = CUDAPerfMon::gpucache_bricks_copyTransfer;
    const auto repeated = CUDAPerfMon::gpucache_update_VBO;
    _monitor.init();
    _monitor.startFrame();
    _monitor.startEvent(counted);
    _monitor.setEventNumElems(counted, 4);
    _monitor.stopEvent(counted);
    _monitor.startEvent(counted);
    _monitor.stopEvent(counted);
    for (int i = 0; i < 40; ++i)
    {
        _monitor.startEvent(repeated);
        _monitor.stopEvent(repeated);
    }
    _monitor.startEvent(CUDAPerfMon::app_init_frame);
    _monitor.stopEvent(CUDAPerfMon::app_init_frame);
    _monitor.stopFrame();

    _monitor.setHostDurations(counted, 2000000);
    const float countedGpu = _monitor.setDeviceDurations(counted, 4);
    _monitor.setHostDurations(repeated, 1000000);
    const float repeatedGpu = _monitor.setDeviceDurations(repeated, 1);
    _monitor.setHostDurations(CUDAPerfMon::cpmApplicationDefaultFrameEvent, 1234567);
    _monitor.setHostDurations(CUDAPerfMon::app_init_frame, 1234567000000);
    inChild([this] { save(); });

    const std::vector<std::string> lines = fileLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> fields = split(lines[1], ';');
    ASSERT_EQ(fields.size(), 226u);

    // An occurrence with 4 elements adds a quarter of its duration and 4 to the count.
    EXPECT_EQ(fields[cpuField(counted)], "2.5");
    EXPECT_EQ(fields[gpuField(counted)], formatted(countedGpu / 4.0f + countedGpu));
    EXPECT_EQ(fields[countField(counted)], "4");
    // The host sums all 40 occurrences, the device the first 32.
    float repeatedGpuSum = 0.0f;
    for (int i = 0; i < 32; ++i)
    {
        repeatedGpuSum += repeatedGpu;
    }
    EXPECT_EQ(fields[cpuField(repeated)], "40");
    EXPECT_EQ(fields[gpuField(repeated)], formatted(repeatedGpuSum));
    EXPECT_EQ(fields[countField(repeated)], "0");
    // Six significant digits, as a stream writes a float.
    EXPECT_EQ(fields[cpuField(CUDAPerfMon::cpmApplicationDefaultFrameEvent)], "1.23457");
    EXPECT_EQ(fields[cpuField(CUDAPerfMon::app_init_frame)], "1.23457e+06");
    // Events that did not run.
    for (const auto event : {CUDAPerfMon::frame, CUDAPerfMon::vsrender_post_frame_unmapbuffers})
    {
        EXPECT_EQ(fields[cpuField(event)], "0");
        EXPECT_EQ(fields[gpuField(event)], "0");
        EXPECT_EQ(fields[countField(event)], "0");
    }
}

TEST_F(CUDAPerfMonStatsTest, KernelColumnsComeFromTheFirstSavedFrameAndValuesFromEachFrame)
{
    LmCudaHost::DeviceDescription device = LmCudaHost::defaultDevice();
    device.clockRate = 2000000;
    LmCudaHost::setDevices({device});
    _monitor.init();

    const auto rendering = CUDAPerfMon::sl_rendering;
    _monitor.startFrame();
    for (int i = 0; i < 2; ++i)
    {
        _monitor.startEvent(rendering);
        _monitor.stopEvent(rendering);
    }
    _monitor.startEvent(CUDAPerfMon::frame);
    _monitor.stopEvent(CUDAPerfMon::frame);
    _monitor.stopFrame();
    _monitor.deviceRecord(rendering, 0).kernelTimers[2] = 5000;
    _monitor.deviceRecord(rendering, 0).kernelTimers[5] = 1;
    _monitor.deviceRecord(rendering, 1).kernelTimers[0] = 2000000;

    inChild(
        [this]
        {
            save();
            // Slots filled only from the second frame on get values but no column.
            _monitor.deviceRecord(CUDAPerfMon::frame, 0).kernelTimers[7] = 4000000;
            save();
        });

    const std::vector<std::string> lines = fileLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0],
                ::testing::HasSubstr(";\"sl_rendering (Count)\";\"sl_rendering_Event2 (Kernel)\";"
                                     "\"sl_rendering_Event5 (Kernel)\";\"vsrender_initRays (GPU)\""));
    EXPECT_THAT(lines[0], ::testing::Not(::testing::HasSubstr("frame_Event")));
    EXPECT_EQ(split(lines[0], ';').size(), 228u);

    const std::vector<std::string> first = split(lines[1], ';');
    ASSERT_EQ(first.size(), 229u);
    const size_t renderingCount = countField(rendering);
    EXPECT_EQ(first[renderingCount + 1], "0.0025");
    EXPECT_EQ(first[renderingCount + 2], "5e-07");
    EXPECT_EQ(first[renderingCount + 3], "1") << "occurrence 1 has a value but no column";

    const std::vector<std::string> second = split(lines[2], ';');
    ASSERT_EQ(second.size(), 230u);
    EXPECT_EQ(second[countField(CUDAPerfMon::frame) + 1], "2");
    EXPECT_EQ(second[renderingCount + 2], "0.0025");
}

TEST_F(CUDAPerfMonStatsTest, SavesBeforeTheFirstFrameAndBeforeInitWriteNoNonsense)
{
    // No init: the clock rate that converts kernel ticks is unknown.
    inChild(
        [this]
        {
            save();
            _monitor.startFrame();
            _monitor.startEvent(CUDAPerfMon::frame);
            _monitor.stopEvent(CUDAPerfMon::frame);
            _monitor.stopFrame();
            _monitor.deviceRecord(CUDAPerfMon::frame, 0).kernelTimers[1] = 12345;
            save();
        });
    const std::vector<std::string> lines = fileLines();
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<std::string> empty = split(lines[1], ';');
    ASSERT_EQ(empty.size(), 226u);
    for (size_t field = 1; field < empty.size(); ++field)
    {
        EXPECT_EQ(empty[field], "0") << "field " << field;
    }
    const std::vector<std::string> second = split(lines[2], ';');
    ASSERT_EQ(second.size(), 227u);
    EXPECT_EQ(second[countField(CUDAPerfMon::frame) + 1], "0");
    EXPECT_THAT(lines[2], ::testing::Not(::testing::HasSubstr("inf")));
    EXPECT_THAT(lines[2], ::testing::Not(::testing::HasSubstr("nan")));
}

} // namespace
