// A model's volume attributes as the render command reads them: the box of the volume where the camera is,
// and the values the transfer function spans.

#include <apps/lumarith/render/LmVolumeView.h>

#include <Lumarith/SlStructure/LmVolumeAttributes.h>
#include <Lumarith/SlStructure/LmWriter.h>

#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using LmApp::LmVolumeView;
using SlStructure::LmVolumeAttributes;

std::string describe(const LmTest::LmTempDir& pDir, const LmVolumeAttributes& pAttributes, const char* pType)
{
    SlStructure::LmWriter writer;
    writer.setModelDirectory(pDir.path().c_str());
    writer.setModelName("m");
    writer.setModelMaxResolution(4);
    writer.setBrickWidth(8);
    writer.setNbDataChannels(1);
    writer.setDataTypeNames({pType});
    writer.setVolumeAttributes(pAttributes);
    LmTest::LmOutputCapture quiet;
    EXPECT_TRUE(writer.write());
    return pDir.file("m.xml");
}

std::vector<float> components(const LmApp::LmVec3& pVector)
{
    return {pVector.x, pVector.y, pVector.z};
}

} // namespace

TEST(LmVolumeViewTest, AModelWithoutAttributesIsTheUnitCubeOfStoredValues)
{
    LmTest::LmTempDir dir;
    LmVolumeView view;
    view.read(describe(dir, LmVolumeAttributes(), "ushort"), 128, "ushort");
    EXPECT_EQ(components({1, 1, 1}), components(view.boxSize()));
    EXPECT_EQ(components({0.5f, 0.5f, 0.5f}), components(view.boxCentre()));
    LmApp::LmRayCastScene scene = {};
    view.apply(scene);
    EXPECT_EQ(1.0f, scene.valueScale);
    EXPECT_EQ(0.0f, scene.valueOffset);
    EXPECT_EQ(components({1, 1, 1}), components(scene.worldScale));
}

TEST(LmVolumeViewTest, TheVolumeFillsItsExtentInTheProportionsOfItsSpacing)
{
    LmTest::LmTempDir dir;
    LmVolumeAttributes attributes;
    attributes.setExtent(128, 96, 24);
    attributes.setSpacing(2.0, 2.0, 5.0);
    LmVolumeView view;
    view.read(describe(dir, attributes, "float"), 128, "float");
    EXPECT_EQ(components({0.4f, 0.4f, 1.0f}), components(view.worldScale()));
    EXPECT_EQ(components({0.4f, 0.3f, 0.1875f}), components(view.boxSize()));
    EXPECT_EQ(components({0.2f, 0.15f, 0.09375f}), components(view.boxCentre()));

    // An extent beyond the model's cube says nothing of it.
    LmVolumeView wrong;
    wrong.read(describe(dir, attributes, "float"), 64, "float");
    EXPECT_EQ(components({0.4f, 0.4f, 1.0f}), components(wrong.boxSize()));
}

TEST(LmVolumeViewTest, TheValueRangeSpansTheTableForUShortAndFloatChannels)
{
    LmTest::LmTempDir dir;
    LmVolumeAttributes attributes;
    attributes.setValueRanges({{1000.0, 5000.0}});
    struct Case
    {
        const char* type;
        bool ranged; // the model's range applies
        double unit; // the stored value a sample of 1 stands for
    };
    const Case cases[] = {{"ushort", true, 65535.0},
                          {"float", true, 1.0},
                          {"uchar", false, 255.0},
                          {"uchar4", false, 255.0},
                          {"float4", false, 1.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        LmVolumeView view;
        view.read(describe(dir, attributes, c.type), 128, c.type);
        LmApp::LmRayCastScene scene = {};
        view.apply(scene);
        EXPECT_EQ(c.ranged ? static_cast<float>(c.unit / 4000.0) : 1.0f, scene.valueScale);
        EXPECT_EQ(c.ranged ? -0.25f : 0.0f, scene.valueOffset);
        // Asked for, a range applies to every type.
        view.setValueRange(0.0, 2.0 * c.unit);
        view.apply(scene);
        EXPECT_EQ(0.5f, scene.valueScale);
        EXPECT_EQ(0.0f, scene.valueOffset);
    }
}
