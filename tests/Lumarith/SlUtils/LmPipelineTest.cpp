/*
 * Derives a minimal pipeline that overrides only write and read, then checks what the base classes
 * answer by themselves. The accessors must return null, and the base stream bodies must neither
 * write nor consume anything, so the stream belongs to the override.
 */
#include <Lumarith/SlUtils/LmPipeline.h>

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace
{

// Overrides only what an application pipeline must, so every other answer is the base's.
class BarePipeline : public SlUtils::LmPipeline
{
public:
    void write(std::ostream& pStream) const override
    {
        // The qualified name runs the base body directly; an unqualified call would recurse into
        // this override.
        SlCore::LmIPipeline::write(pStream);
        pStream << "bare";
    }
    void read(std::istream& pStream) override
    {
        SlCore::LmIPipeline::read(pStream);
        pStream >> _text;
    }

    std::string _text;
};

TEST(LmPipelineTest, BarePipelineAnswersNullFromEveryAccessor)
{
    BarePipeline pipeline;
    const SlUtils::LmPipeline& view = pipeline;
    SlUtils::LmPipeline& edit = pipeline;

    EXPECT_EQ(view.getDataStructure(), nullptr);
    EXPECT_EQ(edit.editDataStructure(), nullptr);
    EXPECT_EQ(view.getCache(), nullptr);
    EXPECT_EQ(edit.editCache(), nullptr);
    // Includes the largest unsigned value, because the base has to answer null for an index
    // without using it.
    for (unsigned int index : {0u, 1u, 7u, UINT_MAX})
    {
        EXPECT_EQ(view.getProducer(index), nullptr) << index;
        EXPECT_EQ(edit.editProducer(index), nullptr) << index;
        EXPECT_EQ(view.getRenderer(index), nullptr) << index;
        EXPECT_EQ(edit.editRenderer(index), nullptr) << index;
    }
    edit.finalize();
    EXPECT_EQ(view.getDataStructure(), nullptr);
}

TEST(LmPipelineTest, EmptyBaseBodiesOfWriteAndReadLeaveTheStreamToTheOverride)
{
    BarePipeline pipeline;
    std::ostringstream out;
    pipeline.write(out);
    EXPECT_EQ(out.str(), "bare");

    std::istringstream in("restored");
    pipeline.read(in);
    EXPECT_EQ(pipeline._text, "restored");
}

} // namespace
