/*
 * Checks how LmShaderManager compiles, links and recompiles shaders, by asking OpenGL for the
 * state of the resulting objects and by comparing the printed messages. The fixture writes small
 * shader files to a temporary directory and deletes the programs handed to it, with their attached
 * shaders. A program is first created from its files and then linked in a second call, and a
 * single pending flag shared by all programs decides whether that second call does anything.
 * Failed links are run with standard input replaced by a pipe or a terminal, since the manager
 * waits for an answer only on a terminal.
 */
#include <Lumarith/SlUtils/LmShaderManager.h>

#include <tests/support/LmGLContext.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using SlUtils::LmShaderManager;

const char cVertexText[] = "#version 330 core\n"
                           "layout(location = 0) in vec3 aPosition;\n"
                           "void main() { gl_Position = vec4(aPosition, 1.0); }\n";
// The directive follows #version, which GLSL requires to come before everything but comments and
// blanks. As shade() is defined only in the included file, this text cannot compile unless the
// include is expanded.
const char cFragmentText[] = "#version 330 core\n"
                             "#include \"color.glsl\"\n"
                             "out vec4 oColor;\n"
                             "void main() { oColor = shade(); }\n";
const char cColorText[] = "uniform vec4 uFirst;\n"
                          "vec4 shade() { return uFirst; }\n";
// Differs from cColorText only in the uniform's name, so the name found in a shader or program
// tells which version of color.glsl was compiled. shade() returns the uniform because a linker may
// drop one that is not used.
const char cOtherColorText[] = "uniform vec4 uSecond;\n"
                               "vec4 shade() { return uSecond; }\n";
const char cBrokenText[] = "#version 330 core\n"
                           "void main() { undeclared = 1.0; }\n";
const char cGeometryText[] =
    "#version 330 core\n"
    "layout(triangles) in;\n"
    "layout(triangle_strip, max_vertices = 3) out;\n"
    "void main() {\n"
    "  for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); }\n"
    "  EndPrimitive();\n"
    "}\n";
// Compiles, but links only where another stage defines shade(), which none does.
const char cUnlinkableText[] = "#version 330 core\n"
                               "vec4 shade();\n"
                               "out vec4 oColor;\n"
                               "void main() { oColor = shade(); }\n";

// Room for 8 names is ample, since the programs here have at most three shaders. OpenGL sets count
// to the number written, and only those are copied.
std::vector<GLuint> attachedShaders(GLuint pProgram)
{
    GLuint shaders[8] = {};
    GLsizei count = 0;
    glGetAttachedShaders(pProgram, 8, &count, shaders);
    return std::vector<GLuint>(shaders, shaders + count);
}

// The initial 0 remains if OpenGL rejects the query, so a bad shader name reads as GL_FALSE for a
// status.
GLint shaderParameter(GLuint pShader, GLenum pName)
{
    GLint value = 0;
    glGetShaderiv(pShader, pName, &value);
    return value;
}

GLint programParameter(GLuint pProgram, GLenum pName)
{
    GLint value = 0;
    glGetProgramiv(pProgram, pName, &value);
    return value;
}

std::string shaderSource(GLuint pShader)
{
    // The length OpenGL reports includes the terminating NUL, but is 0 for a shader without
    // source. The extra element keeps the buffer from being empty, so data() always points at a
    // terminated string.
    std::vector<char> text(static_cast<size_t>(shaderParameter(pShader, GL_SHADER_SOURCE_LENGTH)) + 1, '\0');
    glGetShaderSource(pShader, static_cast<GLsizei>(text.size()), nullptr, text.data());
    return text.data();
}

std::string shaderLog(GLuint pShader)
{
    char log[2048] = {};
    glGetShaderInfoLog(pShader, sizeof(log), nullptr, log);
    return log;
}

// Returns the log as it stands now: linking and validating each replace it, so the moment of the
// call decides which one is read.
std::string programLog(GLuint pProgram)
{
    char log[2048] = {};
    glGetProgramInfoLog(pProgram, sizeof(log), nullptr, log);
    return log;
}

// Standard input replaced by another descriptor for the scope of the object.
class LmStdinFrom
{
public:
    // The initializer duplicates the current standard input before dup2 closes descriptor 0 and
    // puts pFd in its place. The caller still owns pFd and closes it.
    explicit LmStdinFrom(int pFd) : _saved(dup(STDIN_FILENO)) { dup2(pFd, STDIN_FILENO); }
    ~LmStdinFrom()
    {
        // Descriptor 0 must be restored before the saved duplicate is closed, as that duplicate is
        // the only hold this object has on the original input.
        dup2(_saved, STDIN_FILENO);
        close(_saved);
    }

private:
    int _saved;
};

// Runs checkProgramInfos with a terminal as standard input, on which "42" was typed:
// 0 when the call read it, 3 when it was left unread, 2 when no terminal could be made.
int checkOnTerminal(GLuint pProgram)
{
    // Ends the process by signal if the call blocks for good. That suits a child process only,
    // which is also why the descriptors opened below are left to its exit.
    alarm(10);
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    {
        return 2;
    }
    // The terminal side can be opened only after grantpt and unlockpt have succeeded on the
    // master.
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    // Bytes written to the master arrive at the other side as if typed. The line break matters,
    // because a terminal in its default mode hands over input by whole lines.
    if (terminal < 0 || ::write(master, "42\n", 3) != 3)
    {
        return 2;
    }
    LmStdinFrom stdinFrom(terminal);
    LmShaderManager::checkProgramInfos(pProgram, GL_LINK_STATUS);
    pollfd pending = {terminal, POLLIN, 0};
    // With a timeout of 0, poll reports at once whether input is waiting. A result of 0 means that
    // the typed line was consumed; an unread line gives 1 and so the code 3.
    return poll(&pending, 1, 0) == 0 ? 0 : 3;
}

class LmShaderManagerGLTest : public LmTest::LmGLTest
{
protected:
    void SetUp() override
    {
        LmTest::LmGLTest::SetUp();
        _vertex = write("vert.glsl", cVertexText);
        _fragment = write("frag.glsl", cFragmentText);
        // The path is not kept, since nobody names this file directly: it is found beside
        // frag.glsl through the include. Tests rewrite it to change the fragment shader without
        // touching frag.glsl.
        write("color.glsl", cColorText);
    }
    void TearDown() override
    {
        for (GLuint program : _programs)
        {
            // The shaders are looked up while the program still exists. Deleting an attached
            // shader only marks it, and it goes away once glDeleteProgram detaches it. A shader
            // that a test has detached would be missed here.
            for (GLuint shader : attachedShaders(program))
            {
                glDeleteShader(shader);
            }
            glDeleteProgram(program);
        }
        LmTest::LmGLTest::TearDown();
    }

    std::string write(const std::string& pName, const std::string& pText)
    {
        const std::string path = _dir.file(pName);
        // The ASSERT macros return without a value and do not compile in a function that returns a
        // string, so a failed write is recorded and the test goes on.
        EXPECT_TRUE(LmTest::writeFile(path, pText));
        return path;
    }
    // Registers a program for deletion in TearDown and hands it back, so a call that creates one
    // can be wrapped in place.
    GLuint keep(GLuint pProgram)
    {
        _programs.push_back(pProgram);
        return pProgram;
    }
    // A program whose link fails, linked by the manager with standard input not a terminal.
    GLuint unlinkableProgram()
    {
        const std::string fragment = write("unlinkable.glsl", cUnlinkableText);
        GLuint program =
            keep(LmShaderManager::createShaderProgram(_vertex.c_str(), nullptr, fragment.c_str(), 0, false));
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        // Closed at the other end: a read would meet the end of input instead of blocking.
        close(pipeFds[1]);
        {
            // The inner scope ends before the read end is closed, so standard input is back in
            // place by then. The capture keeps the expected error logs out of the test output.
            LmStdinFrom stdinFrom(pipeFds[0]);
            LmTest::LmOutputCapture capture;
            LmShaderManager::linkShaderProgram(program);
        }
        close(pipeFds[0]);
        return program;
    }

    LmTest::LmTempDir _dir;
    std::string _vertex;
    std::string _fragment;
    std::vector<GLuint> _programs;
};

TEST_F(LmShaderManagerGLTest, CreateShaderCompilesTheExpandedFile)
{
    LmTest::LmOutputCapture capture;
    GLuint shader = LmShaderManager::createShader(_fragment.c_str(), GL_FRAGMENT_SHADER, 0);
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
    ASSERT_NE(shader, 0u);
    EXPECT_EQ(shaderParameter(shader, GL_SHADER_TYPE), GL_FRAGMENT_SHADER);
    EXPECT_EQ(shaderParameter(shader, GL_COMPILE_STATUS), GL_TRUE);
    // The text in memory can stand for the loaded file because it ends in a line break and holds
    // no NUL, so loading would not alter it.
    EXPECT_EQ(shaderSource(shader), LmShaderManager::manageIncludes(cFragmentText, _fragment));
    EXPECT_NE(shaderSource(shader).find("uniform vec4 uFirst;"), std::string::npos);

    // Given a shader, it recompiles that one in place.
    ASSERT_TRUE(LmTest::writeFile(_dir.file("color.glsl"), cOtherColorText));
    // The last argument selects the shader to reuse. Its name stays the same while its source is
    // replaced, so programs it is attached to need no new attachment.
    EXPECT_EQ(LmShaderManager::createShader(_fragment.c_str(), GL_FRAGMENT_SHADER, shader), shader);
    EXPECT_NE(shaderSource(shader).find("uniform vec4 uSecond;"), std::string::npos);
    glDeleteShader(shader);
}

TEST_F(LmShaderManagerGLTest, CreateShaderReportsWhatFails)
{
    const std::string broken = write("broken.glsl", cBrokenText);
    {
        LmTest::LmOutputCapture capture;
        GLuint shader = LmShaderManager::createShader(broken.c_str(), GL_VERTEX_SHADER, 0);
        // A failed compilation still returns a shader, which carries the log and has to be deleted
        // by the caller.
        ASSERT_NE(shader, 0u);
        EXPECT_EQ(shaderParameter(shader, GL_COMPILE_STATUS), GL_FALSE);
        ASSERT_FALSE(shaderLog(shader).empty());
        EXPECT_EQ(capture.out(), "Compilation error (" + broken + ") : " + shaderLog(shader));
        glDeleteShader(shader);
    }
    {
        const std::string missing = _dir.file("missing.glsl");
        LmTest::LmOutputCapture capture;
        GLuint shader = LmShaderManager::createShader(missing.c_str(), GL_VERTEX_SHADER, 0);
        ASSERT_NE(shader, 0u);
        EXPECT_EQ(shaderParameter(shader, GL_COMPILE_STATUS), GL_FALSE);
        // The loader's message has no line break, so the compilation error follows on the same
        // line. The empty text is still handed to the compiler, which rejects it.
        EXPECT_EQ(capture.out(), "loadFile: unable to open file: " + missing + "Compilation error (" +
                                     missing + ") : " + shaderLog(shader));
        glDeleteShader(shader);
    }
    // Covers zero, a valid OpenGL constant that is no shader type, and the largest value, which
    // must be printed unsigned as 4294967295.
    for (GLenum type : {0u, static_cast<unsigned int>(GL_TEXTURE_2D), 0xFFFFFFFFu})
    {
        LmTest::LmOutputCapture capture;
        EXPECT_EQ(LmShaderManager::createShader(_vertex.c_str(), type, 0), 0u);
        EXPECT_EQ(capture.err(), "createShader : invalid shader type " + std::to_string(type) + " for \"" +
                                     _vertex + "\"\n");
        EXPECT_EQ(capture.out(), "");
    }
}

TEST_F(LmShaderManagerGLTest, CreateShaderOfANullNameFailsToCompileLikeAMissingFile)
{
    LmTest::LmOutputCapture capture;
    GLuint shader = LmShaderManager::createShader(nullptr, GL_FRAGMENT_SHADER, 0);
    // Written directly after the call to show that printing a null name left the stream usable; a
    // stream in a failed state would drop this line.
    std::cout << "later line\n" << std::flush;
    capture.stop();
    EXPECT_TRUE(std::cout.good());
    std::cout.clear();
    ASSERT_NE(shader, 0u);
    EXPECT_EQ(shaderParameter(shader, GL_COMPILE_STATUS), GL_FALSE);
    EXPECT_EQ(capture.out(), "loadFile: unable to open file: (null)Compilation error ((null)) : " +
                                 shaderLog(shader) + "later line\n");
    glDeleteShader(shader);
    LmTest::LmOutputCapture typeCapture;
    EXPECT_EQ(LmShaderManager::createShader(nullptr, 0, 0), 0u);
    EXPECT_EQ(typeCapture.err(), "createShader : invalid shader type 0 for \"(null)\"\n");
}

TEST_F(LmShaderManagerGLTest, CreatesLinksAndValidatesAProgram)
{
    const std::string geometry = write("geom.glsl", cGeometryText);
    LmTest::LmOutputCapture capture;
    GLuint program = keep(
        LmShaderManager::createShaderProgram(_vertex.c_str(), geometry.c_str(), _fragment.c_str(), 0, false));
    LmShaderManager::linkShaderProgram(program);
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");

    ASSERT_TRUE(glIsProgram(program));
    // The checks below rely on the order of the stages as well as their number: vertex, geometry,
    // fragment.
    const std::vector<GLuint> shaders = attachedShaders(program);
    ASSERT_EQ(shaders.size(), 3u);
    EXPECT_EQ(shaderParameter(shaders[0], GL_SHADER_TYPE), GL_VERTEX_SHADER);
    EXPECT_EQ(shaderParameter(shaders[1], GL_SHADER_TYPE), GL_GEOMETRY_SHADER);
    EXPECT_EQ(shaderParameter(shaders[2], GL_SHADER_TYPE), GL_FRAGMENT_SHADER);
    EXPECT_EQ(programParameter(program, GL_LINK_STATUS), GL_TRUE);
    // No test code validates the program, so this status shows that linkShaderProgram does so
    // after linking.
    EXPECT_EQ(programParameter(program, GL_VALIDATE_STATUS), GL_TRUE);

    // The uniform that came in through the include works.
    const GLint location = glGetUniformLocation(program, "uFirst");
    ASSERT_NE(location, -1);
    // Sets the uniform without making the program current, so the test leaves the binding
    // untouched.
    glProgramUniform4fEXT(program, location, 0.25f, 0.5f, 0.75f, 1.f);
    float value[4] = {};
    glGetUniformfv(program, location, value);
    // 0.75 has an exact binary form, so comparing with == is sound here.
    EXPECT_EQ(value[2], 0.75f);
}

TEST_F(LmShaderManagerGLTest, AnExistingProgramIsRecompiledInPlaceUnlessLazy)
{
    GLuint program =
        keep(LmShaderManager::createShaderProgram(_vertex.c_str(), nullptr, _fragment.c_str(), 0, false));
    LmShaderManager::linkShaderProgram(program);
    const std::vector<GLuint> shaders = attachedShaders(program);
    ASSERT_EQ(shaders.size(), 2u);

    {
        LmTest::LmOutputCapture capture;
        // With the lazy flag and an existing program, the paths are not used. Had either been
        // opened, the loader would have printed its message.
        EXPECT_EQ(LmShaderManager::createShaderProgram("/nonexistent/v.glsl", nullptr, "/nonexistent/f.glsl",
                                                       program, true),
                  program);
        EXPECT_EQ(capture.out(), "") << "nothing is read";
    }

    ASSERT_TRUE(LmTest::writeFile(_dir.file("color.glsl"), cOtherColorText));
    EXPECT_EQ(
        LmShaderManager::createShaderProgram(_vertex.c_str(), nullptr, _fragment.c_str(), program, false),
        program);
    LmShaderManager::linkShaderProgram(program);
    EXPECT_EQ(attachedShaders(program), shaders) << "same shader objects";
    EXPECT_EQ(programParameter(program, GL_LINK_STATUS), GL_TRUE);
    // The old name must be gone as well: finding only the new one would not show that the previous
    // link result was replaced.
    EXPECT_EQ(glGetUniformLocation(program, "uFirst"), -1);
    EXPECT_NE(glGetUniformLocation(program, "uSecond"), -1);
}

TEST_F(LmShaderManagerGLTest, OneFlagMarksThePendingLinkOfEveryProgram)
{
    GLuint first =
        keep(LmShaderManager::createShaderProgram(_vertex.c_str(), nullptr, _fragment.c_str(), 0, false));
    GLuint second =
        keep(LmShaderManager::createShaderProgram(_vertex.c_str(), nullptr, _fragment.c_str(), 0, false));
    // Both creations raised the same flag. This call links second and clears it, so the next call
    // finds nothing pending and leaves first unlinked. Each creation therefore needs its own link
    // before another program is created and linked.
    LmShaderManager::linkShaderProgram(second);
    LmShaderManager::linkShaderProgram(first);
    EXPECT_EQ(programParameter(second, GL_LINK_STATUS), GL_TRUE);
    EXPECT_EQ(programParameter(first, GL_LINK_STATUS), GL_FALSE) << "the flag was cleared by the first link";

    // Linked twice in a row, a program links once: without its shaders a relink would fail.
    GLuint third =
        keep(LmShaderManager::createShaderProgram(_vertex.c_str(), nullptr, _fragment.c_str(), 0, false));
    LmShaderManager::linkShaderProgram(third);
    const std::vector<GLuint> shaders = attachedShaders(third);
    for (GLuint shader : shaders)
    {
        // Detaching does not undo the finished link, so the status stays GL_TRUE unless a second
        // link really takes place.
        glDetachShader(third, shader);
    }
    LmTest::LmOutputCapture capture;
    LmShaderManager::linkShaderProgram(third);
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(programParameter(third, GL_LINK_STATUS), GL_TRUE);
    for (GLuint shader : shaders)
    {
        // Attached again so that TearDown finds the shaders through the program and deletes them.
        glAttachShader(third, shader);
    }
}

TEST_F(LmShaderManagerGLTest, AFailedLinkPrintsBothLogsWithoutWaitingForInput)
{
    const std::string fragment = write("unlinkable.glsl", cUnlinkableText);
    GLuint program =
        keep(LmShaderManager::createShaderProgram(_vertex.c_str(), nullptr, fragment.c_str(), 0, false));
    // The link log, from the same shaders linked apart, since validation replaces it.
    GLuint reference = glCreateProgram();
    for (GLuint shader : attachedShaders(program))
    {
        // A shader may be attached to several programs at once. Deleting the reference later only
        // detaches it, and the shaders live on in the program under test.
        glAttachShader(reference, shader);
    }
    glLinkProgram(reference);
    const std::string linkLog = programLog(reference);
    glDeleteProgram(reference);
    ASSERT_FALSE(linkLog.empty());

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The answer is placed in the pipe beforehand, so a manager that did read would return at once
    // and be caught by the check on the leftover bytes below.
    ASSERT_EQ(::write(pipeFds[1], "7\n", 2), 2);
    close(pipeFds[1]);
    {
        LmStdinFrom stdinFrom(pipeFds[0]);
        LmTest::LmOutputCapture capture;
        LmShaderManager::linkShaderProgram(program);
        // The link log is printed first and the validation log second. By now the program holds
        // only the latter, which is why programLog supplies the second half.
        EXPECT_EQ(capture.out(),
                  "Program error :\n" + linkLog + "\nProgram error :\n" + programLog(program) + "\n");
    }
    EXPECT_EQ(programParameter(program, GL_LINK_STATUS), GL_FALSE);
    // Standard input was not a terminal: the answer is still unread.
    char unread[4] = {};
    // The two bytes must still be there. The buffer has four zeroed bytes, so the text stays
    // terminated for the comparison that follows.
    EXPECT_EQ(read(pipeFds[0], unread, sizeof(unread)), 2);
    EXPECT_STREQ(unread, "7\n");
    close(pipeFds[0]);
}

TEST_F(LmShaderManagerGLTest, AFailedLinkWaitsForAnAnswerOnATerminal)
{
    // The first failing link happens inside this helper, where standard input is a pipe, so the
    // parent process does not wait. The child then only has to repeat the report on a terminal.
    GLuint program = unlinkableProgram();
    ASSERT_EQ(programParameter(program, GL_LINK_STATUS), GL_FALSE);
    // In a child process, so the terminal stays apart from this program's standard input.
    EXPECT_EXIT(std::_Exit(checkOnTerminal(program)), ::testing::ExitedWithCode(0), "");
}

} // namespace
