#include <LmGraphics/LmShaderProgram.h>

#include <tests/support/LmGLContext.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using LmGraphics::LmShaderProgram;

const char cVertexText[] = "#version 330 core\n"
                           "layout(location = 0) in vec3 aPosition;\n"
                           "void main() { gl_Position = vec4(aPosition, 1.0); }\n";
const char cFragmentText[] = "#version 330 core\n"
                             "uniform vec4 uFirst;\n"
                             "out vec4 oColor;\n"
                             "void main() { oColor = uFirst; }\n";
const char cOtherFragmentText[] = "#version 330 core\n"
                                  "uniform vec4 uSecond;\n"
                                  "out vec4 oColor;\n"
                                  "void main() { oColor = uSecond; }\n";
const char cBrokenText[] = "#version 330 core\n"
                           "void main() { undeclared = 1.0; }\n";
// Compiles, but links only where some other stage defines shade(), which none does.
const char cUnlinkableFragmentText[] = "#version 330 core\n"
                                       "vec4 shade();\n"
                                       "out vec4 oColor;\n"
                                       "void main() { oColor = shade(); }\n";

class LmShaderProgramGLTest : public LmTest::LmGLTest
{
protected:
    std::string write(const std::string& pName, const std::string& pText)
    {
        std::string path = _dir.file(pName);
        EXPECT_TRUE(LmTest::writeFile(path, pText));
        return path;
    }

    LmTest::LmTempDir _dir;
};

std::vector<GLuint> attachedShaders(GLuint pProgram)
{
    GLuint shaders[8] = {};
    GLsizei count = 0;
    glGetAttachedShaders(pProgram, 8, &count, shaders);
    return std::vector<GLuint>(shaders, shaders + count);
}

GLint shaderType(GLuint pShader)
{
    GLint type = 0;
    glGetShaderiv(pShader, GL_SHADER_TYPE, &type);
    return type;
}

GLint programParameter(GLuint pProgram, GLenum pName)
{
    GLint value = 0;
    glGetProgramiv(pProgram, pName, &value);
    return value;
}

GLint currentProgram()
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return program;
}

// The driver's log for pText, compiled on its own.
std::string compileLog(GLenum pType, const std::string& pText)
{
    GLuint shader = glCreateShader(pType);
    const char* source = pText.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    char log[4096] = {};
    glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    glDeleteShader(shader);
    return log;
}

TEST_F(LmShaderProgramGLTest, BuildsLinksAndUsesAProgramFromFiles)
{
    const std::string vertex = std::string(LM_TEST_SHADER_DIR) + "/LmGraphicsObjectVert.glsl";
    const std::string fragment = std::string(LM_TEST_SHADER_DIR) + "/LmGraphicsObjectFrag.glsl";
    LmShaderProgram program;
    ASSERT_NE(program.getProgram(), 0u);
    EXPECT_TRUE(glIsProgram(program.getProgram()));

    LmTest::LmOutputCapture capture;
    EXPECT_TRUE(program.addShader(LmShaderProgram::eVertexShader, vertex));
    EXPECT_TRUE(program.addShader(LmShaderProgram::eFragmentShader, fragment));
    EXPECT_TRUE(program.link());
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");

    EXPECT_TRUE(program.hasShaderType(LmShaderProgram::eVertexShader));
    EXPECT_TRUE(program.hasShaderType(LmShaderProgram::eFragmentShader));
    EXPECT_FALSE(program.hasShaderType(LmShaderProgram::eGeometryShader));
    EXPECT_EQ(program.getShaderFilename(LmShaderProgram::eVertexShader), vertex);
    EXPECT_EQ(program.getShaderFilename(LmShaderProgram::eGeometryShader), "");
    EXPECT_EQ(program.getShaderSourceCode(LmShaderProgram::eFragmentShader), LmTest::readFile(fragment));

    std::vector<GLuint> shaders = attachedShaders(program.getProgram());
    ASSERT_EQ(shaders.size(), 2u);
    EXPECT_EQ(shaderType(shaders[0]), GL_VERTEX_SHADER);
    EXPECT_EQ(shaderType(shaders[1]), GL_FRAGMENT_SHADER);
    EXPECT_EQ(programParameter(program.getProgram(), GL_LINK_STATUS), GL_TRUE);
    for (const char* uniform : {"uModelViewMatrix", "uProjectionMatrix", "uNormalMatrix", "uMeshColor"})
    {
        EXPECT_NE(glGetUniformLocation(program.getProgram(), uniform), -1) << uniform;
    }

    program.use();
    EXPECT_EQ(currentProgram(), static_cast<GLint>(program.getProgram()));
    LmShaderProgram::unuse();
    EXPECT_EQ(currentProgram(), 0);
    program.use();
    LmShaderProgram::setFixedPipeline();
    EXPECT_EQ(currentProgram(), 0);
}

TEST_F(LmShaderProgramGLTest, AddShaderRefusesMissingFilesAndUnknownStages)
{
    const std::string missing = _dir.file("missing.glsl");
    const std::string vertex = write("v.glsl", cVertexText);
    LmShaderProgram program;

    LmTest::LmOutputCapture capture;
    EXPECT_FALSE(program.addShader(LmShaderProgram::eVertexShader, missing));
    EXPECT_EQ(capture.err(), "Error: can't read file " + missing + "\n");
    EXPECT_EQ(capture.out(), "");
    EXPECT_FALSE(program.hasShaderType(LmShaderProgram::eVertexShader));
    EXPECT_EQ(program.getShaderFilename(LmShaderProgram::eVertexShader), "");
    {
        LmTest::LmOutputCapture directory;
        EXPECT_FALSE(program.addShader(LmShaderProgram::eVertexShader, _dir.path()));
        EXPECT_EQ(directory.err(), "Error: can't read file " + _dir.path() + "\n");
    }
    // Opening a named pipe that nobody writes to would wait for good.
    const std::string pipe = _dir.file("pipe.glsl");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            alarm(10);
            LmTest::LmOutputCapture quiet;
            std::_Exit(program.addShader(LmShaderProgram::eVertexShader, pipe) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");

    for (std::uint32_t type : {6u, 7u, 1000u})
    {
        LmTest::LmOutputCapture quiet;
        const auto outOfRange = static_cast<LmShaderProgram::ShaderType>(type);
        EXPECT_FALSE(program.addShader(outOfRange, vertex)) << type;
        EXPECT_FALSE(program.hasShaderType(outOfRange));
        EXPECT_EQ(program.getShaderFilename(outOfRange), "");
        EXPECT_EQ(program.getShaderSourceCode(outOfRange), "");
        EXPECT_FALSE(program.reloadShader(outOfRange));
        EXPECT_EQ(quiet.out(), "");
        EXPECT_EQ(quiet.err(), "");
    }
    EXPECT_TRUE(attachedShaders(program.getProgram()).empty());
}

TEST_F(LmShaderProgramGLTest, AFailedCompilationKeepsTheStageUnattachedWithItsLog)
{
    const std::string broken = write("broken.glsl", cBrokenText);
    LmShaderProgram program;

    LmTest::LmOutputCapture capture;
    EXPECT_FALSE(program.addShader(LmShaderProgram::eFragmentShader, broken));
    const std::string log = compileLog(GL_FRAGMENT_SHADER, cBrokenText);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(capture.out(),
              "\nLmShaderProgram::addShader() - compilation ERROR\nFile : " + broken + "\n" + log + "\n");
    EXPECT_EQ(capture.err(), "");

    EXPECT_TRUE(program.hasShaderType(LmShaderProgram::eFragmentShader));
    EXPECT_EQ(program.getShaderFilename(LmShaderProgram::eFragmentShader), broken);
    EXPECT_EQ(program.getShaderSourceCode(LmShaderProgram::eFragmentShader), cBrokenText);
    EXPECT_TRUE(attachedShaders(program.getProgram()).empty());
}

TEST_F(LmShaderProgramGLTest, LinkReportsItsLogAndLinksOnlyOnceAfterSuccess)
{
    LmShaderProgram unlinkable;
    ASSERT_TRUE(unlinkable.addShader(LmShaderProgram::eVertexShader, write("v.glsl", cVertexText)));
    ASSERT_TRUE(
        unlinkable.addShader(LmShaderProgram::eFragmentShader, write("f.glsl", cUnlinkableFragmentText)));
    {
        LmTest::LmOutputCapture capture;
        EXPECT_FALSE(unlinkable.link());
        char log[4096] = {};
        glGetProgramInfoLog(unlinkable.getProgram(), sizeof(log), nullptr, log);
        ASSERT_NE(log[0], '\0');
        EXPECT_EQ(capture.out(), std::string("\nLmShaderProgram::link() - compilation ERROR\n") + log + "\n");
    }
#ifdef NDEBUG
    // Using an unlinked program is a caller error that leaves the current program alone.
    unlinkable.use();
    EXPECT_EQ(currentProgram(), 0);
#endif

    LmShaderProgram program;
    ASSERT_TRUE(program.addShader(LmShaderProgram::eVertexShader, write("v2.glsl", cVertexText)));
    ASSERT_TRUE(program.addShader(LmShaderProgram::eFragmentShader, write("f2.glsl", cFragmentText)));
    ASSERT_TRUE(program.link());
    // Without its vertex stage a relink would fail: a second link must not relink.
    const GLuint vertexShader = attachedShaders(program.getProgram()).at(0);
    glDetachShader(program.getProgram(), vertexShader);
    LmTest::LmOutputCapture capture;
    EXPECT_TRUE(program.link());
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(programParameter(program.getProgram(), GL_LINK_STATUS), GL_TRUE);
    glAttachShader(program.getProgram(), vertexShader);
}

TEST_F(LmShaderProgramGLTest, AStageAddedAgainReplacesAndReleasesItsShader)
{
    LmShaderProgram program;
    ASSERT_TRUE(program.addShader(LmShaderProgram::eVertexShader, write("v.glsl", cVertexText)));
    ASSERT_TRUE(program.addShader(LmShaderProgram::eFragmentShader, write("f1.glsl", cFragmentText)));
    ASSERT_TRUE(program.link());
    const std::vector<GLuint> before = attachedShaders(program.getProgram());
    ASSERT_EQ(before.size(), 2u);

    const std::string second = write("f2.glsl", cOtherFragmentText);
    ASSERT_TRUE(program.addShader(LmShaderProgram::eFragmentShader, second));
    const std::vector<GLuint> after = attachedShaders(program.getProgram());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_FALSE(glIsShader(before[1])) << "the replaced shader is deleted";
    EXPECT_EQ(program.getShaderFilename(LmShaderProgram::eFragmentShader), second);

    // The new stage is linked in by the next link.
    ASSERT_TRUE(program.link());
    EXPECT_EQ(glGetUniformLocation(program.getProgram(), "uFirst"), -1);
    EXPECT_NE(glGetUniformLocation(program.getProgram(), "uSecond"), -1);
}

TEST_F(LmShaderProgramGLTest, ReloadShaderRecompilesTheStageFromItsFile)
{
    const std::string fragment = write("f.glsl", cFragmentText);
    LmShaderProgram program;
    EXPECT_FALSE(program.reloadShader(LmShaderProgram::eFragmentShader)) << "stage never added";
    ASSERT_TRUE(program.addShader(LmShaderProgram::eVertexShader, write("v.glsl", cVertexText)));
    ASSERT_TRUE(program.addShader(LmShaderProgram::eFragmentShader, fragment));
    ASSERT_TRUE(program.link());
    const std::vector<GLuint> shaders = attachedShaders(program.getProgram());

    ASSERT_TRUE(LmTest::writeFile(fragment, cOtherFragmentText));
    {
        LmTest::LmOutputCapture capture;
        EXPECT_TRUE(program.reloadShader(LmShaderProgram::eFragmentShader));
        EXPECT_EQ(capture.out(), "");
    }
    EXPECT_EQ(attachedShaders(program.getProgram()), shaders) << "recompiled in place";
    EXPECT_EQ(program.getShaderSourceCode(LmShaderProgram::eFragmentShader), cOtherFragmentText);
    EXPECT_NE(glGetUniformLocation(program.getProgram(), "uSecond"), -1);

    // A text that does not compile keeps the program running with its last linked code.
    ASSERT_TRUE(LmTest::writeFile(fragment, cBrokenText));
    {
        LmTest::LmOutputCapture capture;
        EXPECT_FALSE(program.reloadShader(LmShaderProgram::eFragmentShader));
        EXPECT_EQ(capture.out(), "\nLmShaderProgram::reloadShader() - compilation ERROR\n" +
                                     compileLog(GL_FRAGMENT_SHADER, cBrokenText) + "\n");
    }
    EXPECT_EQ(program.getShaderSourceCode(LmShaderProgram::eFragmentShader), cBrokenText);
    program.use();
    EXPECT_EQ(currentProgram(), static_cast<GLint>(program.getProgram()));
    LmShaderProgram::unuse();

    // A file that has gone away fails quietly.
    ASSERT_EQ(std::remove(fragment.c_str()), 0);
    LmTest::LmOutputCapture capture;
    EXPECT_FALSE(program.reloadShader(LmShaderProgram::eFragmentShader));
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
}

TEST_F(LmShaderProgramGLTest, ReloadingAStageThatFailedAttachesItOnceItCompiles)
{
    const std::string fragment = write("f.glsl", cBrokenText);
    LmShaderProgram program;
    ASSERT_TRUE(program.addShader(LmShaderProgram::eVertexShader, write("v.glsl", cVertexText)));
    {
        LmTest::LmOutputCapture capture;
        ASSERT_FALSE(program.addShader(LmShaderProgram::eFragmentShader, fragment));
    }
    ASSERT_TRUE(LmTest::writeFile(fragment, cFragmentText));
    EXPECT_TRUE(program.reloadShader(LmShaderProgram::eFragmentShader));
    EXPECT_EQ(attachedShaders(program.getProgram()).size(), 2u);
    EXPECT_NE(glGetUniformLocation(program.getProgram(), "uFirst"), -1);
}

TEST_F(LmShaderProgramGLTest, FinalizeReleasesEveryNameOnce)
{
    auto program = std::make_unique<LmShaderProgram>();
    ASSERT_TRUE(program->addShader(LmShaderProgram::eVertexShader, write("v.glsl", cVertexText)));
    {
        LmTest::LmOutputCapture capture;
        ASSERT_FALSE(program->addShader(LmShaderProgram::eFragmentShader, write("f.glsl", cBrokenText)));
    }
    const GLuint name = program->getProgram();
    const GLuint vertexShader = attachedShaders(name).at(0);

    EXPECT_TRUE(program->finalize());
    EXPECT_EQ(program->getProgram(), 0u);
    EXPECT_FALSE(program->hasShaderType(LmShaderProgram::eVertexShader));
    EXPECT_FALSE(program->hasShaderType(LmShaderProgram::eFragmentShader));
    EXPECT_FALSE(glIsProgram(name));
    EXPECT_FALSE(glIsShader(vertexShader));
    EXPECT_TRUE(program->finalize());

    // Names freed by finalize may be handed out again; the destructor must not delete them.
    GLuint otherProgram = glCreateProgram();
    GLuint otherShader = glCreateShader(GL_VERTEX_SHADER);
    program.reset();
    EXPECT_TRUE(glIsProgram(otherProgram));
    EXPECT_TRUE(glIsShader(otherShader));
    glDeleteShader(otherShader);
    glDeleteProgram(otherProgram);
}

TEST_F(LmShaderProgramGLTest, InitializeAfterFinalizeMakesAFreshProgram)
{
    LmShaderProgram program;
    ASSERT_TRUE(program.finalize());
    EXPECT_TRUE(program.initialize());
    EXPECT_NE(program.getProgram(), 0u);
    EXPECT_TRUE(glIsProgram(program.getProgram()));
    EXPECT_TRUE(program.addShader(LmShaderProgram::eVertexShader, write("v.glsl", cVertexText)));
}

#ifdef NDEBUG
TEST_F(LmShaderProgramGLTest, CallsInTheWrongStateFailWithoutGLErrors)
{
    const std::string vertex = write("v.glsl", cVertexText);
    LmShaderProgram program;
    const GLuint held = program.getProgram();
    EXPECT_TRUE(program.initialize()) << "a held program is replaced";
    EXPECT_FALSE(glIsProgram(held));
    EXPECT_TRUE(glIsProgram(program.getProgram()));

    program.finalize();
    EXPECT_FALSE(program.addShader(LmShaderProgram::eVertexShader, vertex));
    EXPECT_FALSE(program.link());
}
#else
TEST_F(LmShaderProgramGLTest, CallsInTheWrongStateAreAsserted)
{
    const std::string vertex = write("v.glsl", cVertexText);
    LmShaderProgram program;
    EXPECT_DEATH(program.initialize(), "_program == 0");
    EXPECT_DEATH(program.use(), "_linked");
    program.finalize();
    EXPECT_DEATH(program.addShader(LmShaderProgram::eVertexShader, vertex), "_program != 0");
    EXPECT_DEATH(program.link(), "_program != 0");
}
#endif

} // namespace
