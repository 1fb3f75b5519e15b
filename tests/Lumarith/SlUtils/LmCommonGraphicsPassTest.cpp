#include <Lumarith/SlUtils/LmCommonGraphicsPass.h>

#include <tests/support/LmGLContext.h>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using SlUtils::LmCommonGraphicsPass;

class LmCommonGraphicsPassGLTest : public LmTest::LmGLTest
{
};

// One integer parameter of pObject, read while it is bound to pTarget; pTarget is left unbound. The
// bind checks the object's kind too: GL refuses to bind a texture made for another target, so what is
// read then is not that texture's.
GLint boundParameter(void (*pBind)(GLenum, GLuint), void (*pGet)(GLenum, GLenum, GLint*), GLenum pTarget,
                     GLuint pObject, GLenum pName)
{
    GLint value = 0;
    pBind(pTarget, pObject);
    pGet(pTarget, pName, &value);
    pBind(pTarget, 0);
    return value;
}

GLint textureLevelParameter(GLuint pTexture, GLenum pName)
{
    const auto levelZero = [](GLenum pTarget, GLenum pParameter, GLint* pValue)
    { glGetTexLevelParameteriv(pTarget, 0, pParameter, pValue); };
    return boundParameter(glBindTexture, levelZero, GL_TEXTURE_RECTANGLE, pTexture, pName);
}

GLint textureParameter(GLuint pTexture, GLenum pName)
{
    return boundParameter(glBindTexture, glGetTexParameteriv, GL_TEXTURE_RECTANGLE, pTexture, pName);
}

GLint bufferSize(GLuint pBuffer)
{
    return boundParameter(glBindBuffer, glGetBufferParameteriv, GL_PIXEL_PACK_BUFFER, pBuffer,
                          GL_BUFFER_SIZE);
}

GLint renderBufferParameter(GLuint pRenderBuffer, GLenum pName)
{
    return boundParameter(glBindRenderbuffer, glGetRenderbufferParameteriv, GL_RENDERBUFFER, pRenderBuffer,
                          pName);
}

struct Attachment
{
    GLint type;
    GLint name;
};

Attachment attachment(GLuint pFrameBuffer, GLenum pAttachment)
{
    Attachment result{0, 0};
    glBindFramebuffer(GL_FRAMEBUFFER, pFrameBuffer);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, pAttachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &result.type);
    if (result.type != GL_NONE)
    {
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, pAttachment,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &result.name);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return result;
}

// Size and format of every target of an initialised pass with a texture colour target.
void expectTextureTargets(const LmCommonGraphicsPass& pPass, int pWidth, int pHeight)
{
    const GLuint color = pPass.getColorTexture();
    ASSERT_TRUE(glIsTexture(color));
    EXPECT_EQ(textureLevelParameter(color, GL_TEXTURE_WIDTH), pWidth);
    EXPECT_EQ(textureLevelParameter(color, GL_TEXTURE_HEIGHT), pHeight);
    EXPECT_EQ(textureLevelParameter(color, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);

    const GLuint depth = pPass.getDepthTexture();
    ASSERT_TRUE(glIsTexture(depth));
    EXPECT_EQ(textureLevelParameter(depth, GL_TEXTURE_WIDTH), pWidth);
    EXPECT_EQ(textureLevelParameter(depth, GL_TEXTURE_HEIGHT), pHeight);
    EXPECT_EQ(textureLevelParameter(depth, GL_TEXTURE_INTERNAL_FORMAT), GL_DEPTH24_STENCIL8);

    ASSERT_TRUE(glIsBuffer(pPass.getDepthBuffer()));
    EXPECT_EQ(bufferSize(pPass.getDepthBuffer()), pWidth * pHeight * 4);
}

TEST_F(LmCommonGraphicsPassGLTest, NewPassHasDefaultsAndNoGLObject)
{
    const LmCommonGraphicsPass pass;
    EXPECT_EQ(pass.getBufferWidth(), 1);
    EXPECT_EQ(pass.getBufferHeight(), 1);
    EXPECT_FALSE(pass.hasImageDownscaling());
    EXPECT_EQ(pass.getImageDownscalingWidth(), 512);
    EXPECT_EQ(pass.getImageDownscalingHeight(), 512);
    EXPECT_EQ(pass.getType(), 0u);
    EXPECT_EQ(pass.getColorTexture(), 0u);
    EXPECT_EQ(pass.getColorRenderBuffer(), 0u);
    EXPECT_EQ(pass.getDepthTexture(), 0u);
    EXPECT_EQ(pass.getDepthBuffer(), 0u);
    EXPECT_EQ(pass.getFrameBuffer(), 0u);
}

TEST_F(LmCommonGraphicsPassGLTest, InitializeMakesTargetsOfTheBufferSizeAttachedToTheFramebuffer)
{
    LmCommonGraphicsPass pass;
    pass.setBufferSize(64, 48);
    pass.initialize();
    expectTextureTargets(pass, 64, 48);
    EXPECT_EQ(pass.getColorRenderBuffer(), 0u);

    const GLuint color = pass.getColorTexture();
    EXPECT_EQ(textureParameter(color, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(textureParameter(color, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(textureParameter(color, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(textureParameter(pass.getDepthTexture(), GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);

    const GLuint frameBuffer = pass.getFrameBuffer();
    ASSERT_TRUE(glIsFramebuffer(frameBuffer));
    const Attachment colorAttachment = attachment(frameBuffer, GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(colorAttachment.type, GL_TEXTURE);
    EXPECT_EQ(GLuint(colorAttachment.name), color);
    for (GLenum depthOrStencil : {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT})
    {
        const Attachment depthAttachment = attachment(frameBuffer, depthOrStencil);
        EXPECT_EQ(depthAttachment.type, GL_TEXTURE);
        EXPECT_EQ(GLuint(depthAttachment.name), pass.getDepthTexture());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(LmCommonGraphicsPassGLTest, DownscalingSizeReplacesTheBufferSize)
{
    LmCommonGraphicsPass pass;
    pass.setBufferSize(32, 16);
    pass.setImageDownscaling(true);
    pass.setImageDownscalingSize(640, 480);
    pass.initialize();
    expectTextureTargets(pass, 640, 480);

    pass.setImageDownscaling(false);
    pass.reset();
    expectTextureTargets(pass, 32, 16);
}

TEST_F(LmCommonGraphicsPassGLTest, SizeSettersTakeEffectAtReset)
{
    LmCommonGraphicsPass pass;
    pass.setBufferSize(8, 4);
    pass.initialize();
    pass.setBufferSize(20, 10);
    pass.setBufferWidth(24);
    EXPECT_EQ(pass.getBufferWidth(), 24);
    EXPECT_EQ(pass.getBufferHeight(), 10);
    expectTextureTargets(pass, 8, 4);

    pass.reset();
    expectTextureTargets(pass, 24, 10);
}

TEST_F(LmCommonGraphicsPassGLTest, TypeChangeSwapsTheColourTargetAtOnce)
{
    LmCommonGraphicsPass pass;
    pass.setBufferSize(16, 8);
    pass.initialize();
    const GLuint texture = pass.getColorTexture();

    pass.setType(1);
    EXPECT_EQ(pass.getType(), 1u);
    EXPECT_EQ(pass.getColorTexture(), 0u);
    EXPECT_FALSE(glIsTexture(texture) && texture != pass.getDepthTexture())
        << "the colour texture is deleted, not left behind";
    const GLuint renderBuffer = pass.getColorRenderBuffer();
    ASSERT_TRUE(glIsRenderbuffer(renderBuffer));
    EXPECT_EQ(renderBufferParameter(renderBuffer, GL_RENDERBUFFER_WIDTH), 16);
    EXPECT_EQ(renderBufferParameter(renderBuffer, GL_RENDERBUFFER_HEIGHT), 8);
    EXPECT_EQ(renderBufferParameter(renderBuffer, GL_RENDERBUFFER_INTERNAL_FORMAT), GL_RGBA8);
    const Attachment colorAttachment = attachment(pass.getFrameBuffer(), GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(colorAttachment.type, GL_RENDERBUFFER);
    EXPECT_EQ(GLuint(colorAttachment.name), renderBuffer);

    // The same value again rebuilds nothing.
    const GLuint frameBuffer = pass.getFrameBuffer();
    pass.setType(1);
    EXPECT_EQ(pass.getColorRenderBuffer(), renderBuffer);
    EXPECT_EQ(pass.getFrameBuffer(), frameBuffer);

    pass.setType(0);
    EXPECT_EQ(pass.getColorRenderBuffer(), 0u);
    EXPECT_FALSE(glIsRenderbuffer(renderBuffer));
    expectTextureTargets(pass, 16, 8);
}

TEST_F(LmCommonGraphicsPassGLTest, FinalizeDeletesEachObjectOnce)
{
    LmCommonGraphicsPass pass;
    pass.setBufferSize(8, 8);
    pass.initialize();
    const GLuint textures[] = {pass.getColorTexture(), pass.getDepthTexture()};
    const GLuint buffer = pass.getDepthBuffer();
    const GLuint frameBuffer = pass.getFrameBuffer();
    pass.finalize();
    EXPECT_EQ(pass.getColorTexture(), 0u);
    EXPECT_EQ(pass.getDepthTexture(), 0u);
    EXPECT_EQ(pass.getDepthBuffer(), 0u);
    EXPECT_EQ(pass.getFrameBuffer(), 0u);
    EXPECT_FALSE(glIsTexture(textures[0]));
    EXPECT_FALSE(glIsTexture(textures[1]));
    EXPECT_FALSE(glIsBuffer(buffer));
    EXPECT_FALSE(glIsFramebuffer(frameBuffer));

    // GL hands freed names out again: objects made now may carry the pass's old names, and a
    // second finalize (or the destructor) must leave them alone.
    GLuint others[2] = {0, 0};
    glGenTextures(2, others);
    for (GLuint other : others)
    {
        glBindTexture(GL_TEXTURE_2D, other);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    GLuint otherBuffer = 0;
    glGenBuffers(1, &otherBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, otherBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    pass.finalize();
    {
        LmCommonGraphicsPass destroyedUninitialised;
    }
    EXPECT_TRUE(glIsTexture(others[0]));
    EXPECT_TRUE(glIsTexture(others[1]));
    EXPECT_TRUE(glIsBuffer(otherBuffer));
    glDeleteTextures(2, others);
    glDeleteBuffers(1, &otherBuffer);
}

TEST_F(LmCommonGraphicsPassGLTest, DestructorReleasesTheObjects)
{
    GLuint texture = 0;
    GLuint frameBuffer = 0;
    {
        LmCommonGraphicsPass pass;
        pass.initialize();
        texture = pass.getColorTexture();
        frameBuffer = pass.getFrameBuffer();
        ASSERT_TRUE(glIsTexture(texture));
    }
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsFramebuffer(frameBuffer));
}

// Records the order of the buffer steps that the public operations dispatch to.
class RecordingPass : public LmCommonGraphicsPass
{
public:
    std::vector<std::string> calls;

protected:
    void initializeBuffers() override
    {
        calls.push_back("initializeBuffers");
        LmCommonGraphicsPass::initializeBuffers();
    }
    void finalizeBuffers() override
    {
        calls.push_back("finalizeBuffers");
        LmCommonGraphicsPass::finalizeBuffers();
    }
    void resetBuffers() override
    {
        calls.push_back("resetBuffers");
        LmCommonGraphicsPass::resetBuffers();
    }
};

TEST_F(LmCommonGraphicsPassGLTest, DerivedPassStepsRunThroughTheVirtualTable)
{
    RecordingPass pass;
    pass.initialize();
    pass.reset();
    pass.setType(1);
    pass.setType(1);
    pass.finalize();
    const std::vector<std::string> expected = {"initializeBuffers", // initialize
                                               "resetBuffers",      "finalizeBuffers",
                                               "initializeBuffers", // reset
                                               "resetBuffers",      "finalizeBuffers",
                                               "initializeBuffers", // setType(1); the second one does nothing
                                               "finalizeBuffers"};  // finalize
    EXPECT_EQ(pass.calls, expected);
}

using LmCommonGraphicsPassGLTestDeathTest = LmCommonGraphicsPassGLTest;

TEST_F(LmCommonGraphicsPassGLTestDeathTest, GLErrorWhileCreatingEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (unsigned int type : {0u, 1u})
    {
        EXPECT_EXIT(
            {
                LmCommonGraphicsPass pass;
                pass.setType(type);
                pass.setBufferSize(-4, 8);
                pass.initialize();
            },
            ::testing::ExitedWithCode(1),
            "GL Error in file '.*LmCommonGraphicsPass.cpp' in line [0-9]+ :\ninvalid value\n")
            << "type " << type;
    }
    EXPECT_EXIT(
        {
            LmCommonGraphicsPass pass;
            pass.setImageDownscaling(true);
            pass.setImageDownscalingSize(8, -1);
            pass.initialize();
        },
        ::testing::ExitedWithCode(1), "GL Error in file '.*LmCommonGraphicsPass.cpp' in line [0-9]+ :\n");
}

} // namespace
