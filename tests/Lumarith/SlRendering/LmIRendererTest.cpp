/*
 * Pins down what LmIRenderer gives its subclasses, using a renderer that writes its calls into a
 * log owned by the test. The dynamic-update flag starts on and follows its setter. The frame calls
 * and the deletion go through a base pointer, so the log shows which overrides are reached and in
 * what order.
 */
#include <Lumarith/SlRendering/LmIRenderer.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

class LoggingRenderer : public SlRendering::LmIRenderer
{
public:
    // Only a reference is kept, so the log must outlive the renderer; the destructor still writes
    // to it.
    explicit LoggingRenderer(std::vector<std::string>& pLog) : _log(pLog) {}
    ~LoggingRenderer() override { _log.push_back("derived destructor"); }

    void write(std::ostream&) const override {}
    void read(std::istream&) override {}
    void finalize() override { _log.push_back("derived finalize"); }
    void render(const float4x4& pModel, const float4x4& pView, const float4x4& pProjection,
                const int4& pViewport) override
    {
        // The explicit qualification calls the base version without virtual dispatch, which shows
        // that it has a body an override may build on.
        SlRendering::LmIRenderer::render(pModel, pView, pProjection, pViewport);
        _log.push_back("render " + std::to_string(pViewport.z) + "x" + std::to_string(pViewport.w));
    }

private:
    std::vector<std::string>& _log;
};

TEST(LmIRendererTest, DynamicUpdateIsOnAfterConstructionAndFollowsTheSetter)
{
    std::vector<std::string> log;
    LoggingRenderer renderer(log);
    EXPECT_TRUE(renderer.hasDynamicUpdate());
    renderer.setDynamicUpdate(false);
    EXPECT_FALSE(renderer.hasDynamicUpdate());
    renderer.setDynamicUpdate(true);
    EXPECT_TRUE(renderer.hasDynamicUpdate());
}

TEST(LmIRendererTest, FrameCallsAndDeletionThroughTheBase)
{
    std::vector<std::string> log;
    std::unique_ptr<SlRendering::LmIRenderer> renderer = std::make_unique<LoggingRenderer>(log);
    const float4x4 identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    const int4 viewport = make_int4(0, 0, 640, 480);
    // The logger does not override preRender() or postRender(), so neither adds an entry.
    renderer->preRender(identity, identity, identity, viewport);
    renderer->render(identity, identity, identity, viewport);
    renderer->postRender(identity, identity, identity, viewport);
    renderer.reset();
    // The base destructor runs its own empty finalize, never the derived override.
    EXPECT_EQ(log, (std::vector<std::string>{"render 640x480", "derived destructor"}));
}

} // namespace
