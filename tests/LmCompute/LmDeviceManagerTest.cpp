/*
 * Checks how a shared manager enumerates CUDA devices, with the host runtime's device list
 * replaced through setDevices() and the printed report compared literally. initialize() lists the
 * devices it finds, old ones included, and tells whether at least one reaches compute capability
 * 2.0. The list then stands until finalize() empties it, so a changed device list is seen just
 * after a finalize() and a new initialize(). Manager, runtime devices and LmDevice::_warpSize are
 * shared between tests, which is why the fixture puts them back.
 */
#include <LmCompute/LmDevice.h>
#include <LmCompute/LmDeviceManager.h>

#include <LmCudaHostControl.h>
#include <cuda_runtime.h>
#include <tests/support/LmOutputCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using LmCompute::LmDevice;
using LmCompute::LmDeviceManager;

namespace
{

// Heads the report of an enumeration; the expected texts are put together from this line, the
// device lines and either OK or the error line.
const std::string cRequirementLine =
    "\nThe Stellune-Lumarith Engine requires devices with at least compute capability 2.0\n";
const std::string cErrorLine = "ERROR : There is no compliant devices\n";

// Describes a fake device for setDevices(). The default warp size equals the value set in SetUp,
// so tests about warp sizes pass 16 or 64 to make a change visible.
LmCudaHost::DeviceDescription device(const char* pName, int pMajor, int pMinor, int pWarpSize = 32)
{
    LmCudaHost::DeviceDescription description;
    description.name = pName;
    description.major = pMajor;
    description.minor = pMinor;
    description.warpSize = pWarpSize;
    return description;
}

class LmDeviceManagerTest : public ::testing::Test
{
protected:
    // Enumeration overwrites this static value, so a 64 from an earlier test would otherwise still
    // be there.
    void SetUp() override { LmDevice::_warpSize = 32; }

    // Injected failures and replaced devices go after the manager has let go of its list. The
    // final cudaGetLastError() resets the runtime's stored error, so that it does not carry over
    // into the next test.
    void TearDown() override
    {
        LmDeviceManager::get().finalize();
        LmCudaHost::clearFailedCalls();
        LmCudaHost::restoreDefaultDevices();
        cudaGetLastError();
    }

    // Runs initialize and returns its result, with what it printed in pOutput.
    static bool initialize(std::string& pOutput)
    {
        // pOutput is assigned and not appended to, so a caller can reuse one string and an empty
        // result means that nothing was printed.
        LmTest::LmOutputCapture capture;
        bool compliant = LmDeviceManager::get().initialize();
        pOutput = capture.out();
        return compliant;
    }
};

TEST_F(LmDeviceManagerTest, DefaultHostDeviceIsListedAndCompliant)
{
    std::string output;
    EXPECT_TRUE(initialize(output));
    EXPECT_EQ(output, cRequirementLine + "- device 0 has compute capability 2.0\nOK\n");

    const LmDeviceManager& manager = LmDeviceManager::get();
    ASSERT_EQ(manager.getNbDevices(), 1u);
    const LmDevice* listed = manager.getDevice(0);
    EXPECT_EQ(listed->getIndex(), 0);
    EXPECT_EQ(listed->getName(), "Lumarith host emulation device (CPU)");
    EXPECT_EQ(listed->getProperties()._computeCapabilityMajor, 2);
    EXPECT_EQ(listed->getProperties()._computeCapabilityMinor, 0);
    EXPECT_EQ(listed->getProperties()._warpSize, 32);
}

// The 1.3 device does not count towards compliance but is still listed and keeps its index; the
// 3.0 device alone makes the result true.
TEST_F(LmDeviceManagerTest, OneCompliantDeviceAmongOldOnesIsEnough)
{
    LmCudaHost::setDevices({device("Old", 1, 3, 16), device("Recent", 3, 0, 64)});
    std::string output;
    EXPECT_TRUE(initialize(output));
    EXPECT_EQ(output, cRequirementLine + "- device 0 has compute capability 1.3\n"
                                         "- device 1 has compute capability 3.0\n"
                                         "OK\n");
    LmDeviceManager& manager = LmDeviceManager::get();
    ASSERT_EQ(manager.getNbDevices(), 2u);
    EXPECT_EQ(manager.getDevice(0)->getName(), "Old");
    EXPECT_EQ(manager.editDevice(1)->getIndex(), 1);
    EXPECT_EQ(manager.getDevice(0)->getProperties()._warpSize, 16);
    // The static warp size is the one of the device enumerated last.
    EXPECT_EQ(LmDevice::_warpSize, 64);
}

TEST_F(LmDeviceManagerTest, OnlyOldDevicesAreListedWithTheErrorOnce)
{
    LmCudaHost::setDevices({device("G80", 1, 0), device("GT200", 1, 3)});
    std::string output;
    EXPECT_FALSE(initialize(output));
    EXPECT_EQ(output, cRequirementLine +
                          "- device 0 has compute capability 1.0\n"
                          "- device 1 has compute capability 1.3\n" +
                          cErrorLine);
    EXPECT_EQ(LmDeviceManager::get().getNbDevices(), 2u);

    // A second call without finalize() repeats the result but does not enumerate or print again.
    EXPECT_FALSE(initialize(output));
    EXPECT_EQ(output, "");
}

// 1.9 fails on the major number although its minor is high, while 2.0 is the lowest capability
// that passes.
TEST_F(LmDeviceManagerTest, CompliantMeansMajorAtLeastTwoAndMinorAtLeastZero)
{
    struct Case
    {
        int major;
        int minor;
        bool compliant;
    };
    const Case cases[] = {{1, 9, false}, {2, 0, true}, {2, 1, true}, {5, 2, true}, {0, 0, false}};
    for (const Case& capability : cases)
    {
        SCOPED_TRACE(std::to_string(capability.major) + "." + std::to_string(capability.minor));
        LmCudaHost::setDevices({device("Board", capability.major, capability.minor)});
        std::string output;
        EXPECT_EQ(initialize(output), capability.compliant);
        // Without this the next pass would get the list of the previous board, because
        // initialize() does not enumerate twice.
        LmDeviceManager::get().finalize();
    }
}

TEST_F(LmDeviceManagerTest, NoDeviceOrFailedCountListsNothing)
{
    LmCudaHost::setDevices({});
    std::string output;
    EXPECT_FALSE(initialize(output));
    EXPECT_EQ(output, cRequirementLine + cErrorLine);
    EXPECT_EQ(LmDeviceManager::get().getNbDevices(), 0u);
    // With no device enumerated, nothing overwrites the static warp size.
    EXPECT_EQ(LmDevice::_warpSize, 32);
    LmDeviceManager::get().finalize();

    LmCudaHost::restoreDefaultDevices();
    // The default device is back at this point, so the empty list can come from nothing but the
    // failed count.
    LmCudaHost::failCall("cudaGetDeviceCount", 1, cudaErrorInitializationError);
    EXPECT_FALSE(initialize(output));
    EXPECT_EQ(output, cRequirementLine + cErrorLine);
    EXPECT_EQ(LmDeviceManager::get().getNbDevices(), 0u);
}

// The same manager goes from compliant to not compliant: 2.0 gives true, then 1.1 gives false,
// with the device numbering starting at 0 again.
TEST_F(LmDeviceManagerTest, FinalizeAllowsANewEnumeration)
{
    std::string first;
    std::string second;
    EXPECT_TRUE(initialize(first));
    LmDeviceManager::get().finalize();
    EXPECT_EQ(LmDeviceManager::get().getNbDevices(), 0u);
    LmCudaHost::setDevices({device("Old", 1, 1)});
    EXPECT_FALSE(initialize(second));
    EXPECT_EQ(first, cRequirementLine + "- device 0 has compute capability 2.0\nOK\n");
    EXPECT_EQ(second, cRequirementLine + "- device 0 has compute capability 1.1\n" + cErrorLine);
}

// finalize() has to clear the choice together with the list, since the pointer refers to a device
// that the manager owns and deletes.
TEST_F(LmDeviceManagerTest, CurrentDeviceIsTheChoiceAndIsClearedByFinalize)
{
    LmDeviceManager& manager = LmDeviceManager::get();
    EXPECT_EQ(manager.getCurrentDevice(), nullptr);
    EXPECT_EQ(manager.editCurrentDevice(), nullptr);
    ASSERT_TRUE(manager.initialize());
    manager.setCurrentDevice(manager.editDevice(0));
    EXPECT_EQ(manager.getCurrentDevice(), manager.getDevice(0));
    manager.finalize();
    EXPECT_EQ(manager.getCurrentDevice(), nullptr);
    EXPECT_EQ(manager.editCurrentDevice(), nullptr);
}

// The device list changes to 5.2 after enumeration. printInfo() shows the new value, while the
// stored properties keep the 2 read by initialize().
TEST_F(LmDeviceManagerTest, PrintInfoAsksTheRuntimeAfresh)
{
    LmDeviceManager& manager = LmDeviceManager::get();
    ASSERT_TRUE(manager.initialize());
    LmCudaHost::setDevices({device("Changed", 5, 2)});
    LmTest::LmOutputCapture capture;
    manager.getDevice(0)->printInfo();
    EXPECT_EQ(capture.out(), "- device 0 has compute capability 5.2\n");
    EXPECT_EQ(manager.getDevice(0)->getProperties()._computeCapabilityMajor, 2);
}

#ifndef NDEBUG
// Compiled just where assert() is active. With one device, 1 is the first index past the end and
// -1 breaks the lower bound. The expected texts are regular expressions, hence the escaped
// brackets.
TEST_F(LmDeviceManagerTest, IndexOutsideTheListIsACallerErrorInDevelopmentBuilds)
{
    ASSERT_TRUE(LmDeviceManager::get().initialize());
    EXPECT_DEATH(LmDeviceManager::get().getDevice(1),
                 "pIndex >= 0 && size_t\\(pIndex\\) < _devices.size\\(\\)");
    EXPECT_DEATH(LmDeviceManager::get().editDevice(-1), "pIndex >= 0");
}
#endif

// Devices are created and deleted by the manager only; a subclass may hold copies.
struct CopiedDevice : LmDevice
{
    // Opens the copying of LmDevice to the tests; the copy lives on the stack and does not belong
    // to the manager's list.
    explicit CopiedDevice(const LmDevice& pDevice) : LmDevice(pDevice) {}
};

// The two devices differ in every value compared, so a member forgotten in the construction or in
// the assignment would keep a wrong or old value.
TEST_F(LmDeviceManagerTest, CopiesCarryIndexNameAndProperties)
{
    LmCudaHost::setDevices({device("First", 2, 1, 16), device("Second", 3, 5, 64)});
    LmDeviceManager& manager = LmDeviceManager::get();
    ASSERT_TRUE(manager.initialize());
    CopiedDevice copy(*manager.getDevice(0));
    EXPECT_EQ(copy.getName(), "First");
    EXPECT_EQ(copy.getProperties()._computeCapabilityMinor, 1);
    copy = CopiedDevice(*manager.getDevice(1));
    EXPECT_EQ(copy.getIndex(), 1);
    EXPECT_EQ(copy.getName(), "Second");
    EXPECT_EQ(copy.getProperties()._computeCapabilityMajor, 3);
    EXPECT_EQ(copy.getProperties()._computeCapabilityMinor, 5);
    EXPECT_EQ(copy.getProperties()._warpSize, 64);
}

} // namespace
