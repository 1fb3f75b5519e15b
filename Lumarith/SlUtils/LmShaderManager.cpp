#include <Lumarith/SlUtils/LmShaderManager.h>

#include <Lumarith/SlUtils/Implementation/LmRegularFile.h>
#include <Lumarith/SlUtils/LmIncludeExpander.h>

#include <GL/glew.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace SlUtils
{

namespace
{

const GLsizei cLogSize = 2048;
char sLogBuffer[cLogSize];
bool sLinkPending = false;

// Only regular files count as files that open: a directory holds no text, and opening a named pipe would
// wait for a writer that may never come.
bool canOpen(const std::string& pPath)
{
    FILE* file = LmRegularFile::open(pPath);
    if (file == nullptr)
    {
        return false;
    }
    std::fclose(file);
    return true;
}

std::string load(const std::string& pPath)
{
    return LmShaderManager::loadTextFile(pPath.c_str());
}

// A null name is printed as such: writing a null pointer to a stream would silence it for good.
const char* printableName(const char* pFilename)
{
    return pFilename != nullptr ? pFilename : "(null)";
}

bool isShaderType(GLenum pType)
{
    switch (pType)
    {
    case GL_VERTEX_SHADER:
    case GL_TESS_CONTROL_SHADER:
    case GL_TESS_EVALUATION_SHADER:
    case GL_GEOMETRY_SHADER:
    case GL_FRAGMENT_SHADER:
    case GL_COMPUTE_SHADER:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string LmShaderManager::loadTextFile(const char* pFilename)
{
    std::string text;
    if (pFilename == nullptr || !LmRegularFile::read(pFilename, text))
    {
        std::cout << "loadFile: unable to open file: " << printableName(pFilename);
    }
    // Every line ends in a line end, the last one too.
    if (!text.empty() && text.back() != '\n')
    {
        text += '\n';
    }
    // The text ends at its first NUL character, as a C string would.
    return text.substr(0, text.find('\0'));
}

std::string LmShaderManager::manageIncludes(std::string pSource, std::string pPath)
{
    return LmIncludeExpander(canOpen, load).expand(std::move(pSource), pPath);
}

unsigned int LmShaderManager::createShader(const char* pFilename, unsigned int pType, unsigned int pShader)
{
    if (pShader == 0)
    {
        // Checked here so that a bad type is reported instead of a GL error left pending.
        if (!isShaderType(pType))
        {
            std::cerr << "createShader : invalid shader type " << pType << " for \""
                      << printableName(pFilename) << "\"\n";
            return 0;
        }
        pShader = glCreateShader(pType);
        if (pShader == 0)
        {
            return 0;
        }
    }
    std::string text = loadTextFile(pFilename);
    text = manageIncludes(text, pFilename != nullptr ? pFilename : "");

    const GLchar* source = text.c_str();
    glShaderSource(pShader, 1, &source, nullptr);
    glCompileShader(pShader);
    GLint status = GL_FALSE;
    glGetShaderiv(pShader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE)
    {
        sLogBuffer[0] = '\0';
        glGetShaderInfoLog(pShader, cLogSize, nullptr, sLogBuffer);
        std::cout << "Compilation error (" << printableName(pFilename) << ") : " << sLogBuffer;
    }
    return pShader;
}

unsigned int LmShaderManager::createShaderProgram(const char* pVertexFilename, const char* pGeometryFilename,
                                                  const char* pFragmentFilename, unsigned int pProgram,
                                                  bool pLazyRecompile)
{
    if (pProgram != 0 && pLazyRecompile)
    {
        return pProgram;
    }
    sLinkPending = true;

    GLuint vertexShader = 0;
    GLuint geometryShader = 0;
    GLuint fragmentShader = 0;
    const bool created = pProgram == 0;
    if (created)
    {
        pProgram = glCreateProgram();
    }
    else
    {
        GLuint attached[3] = {0, 0, 0};
        GLsizei count = 0;
        glGetAttachedShaders(pProgram, 3, &count, attached);
        for (GLsizei i = 0; i < count; ++i)
        {
            GLint type = 0;
            glGetShaderiv(attached[i], GL_SHADER_TYPE, &type);
            if (type == GL_VERTEX_SHADER)
            {
                vertexShader = attached[i];
            }
            else if (type == GL_GEOMETRY_SHADER)
            {
                geometryShader = attached[i];
            }
            else if (type == GL_FRAGMENT_SHADER)
            {
                fragmentShader = attached[i];
            }
        }
    }

    const struct
    {
        const char* filename;
        GLenum type;
        GLuint shader;
    } stages[] = {{pVertexFilename, GL_VERTEX_SHADER, vertexShader},
                  {pGeometryFilename, GL_GEOMETRY_SHADER, geometryShader},
                  {pFragmentFilename, GL_FRAGMENT_SHADER, fragmentShader}};
    for (const auto& stage : stages)
    {
        if (stage.filename == nullptr)
        {
            continue;
        }
        GLuint shader = createShader(stage.filename, stage.type, stage.shader);
        if (created && shader != 0)
        {
            glAttachShader(pProgram, shader);
        }
    }
    return pProgram;
}

void LmShaderManager::linkShaderProgram(unsigned int pProgram)
{
    if (!sLinkPending)
    {
        return;
    }
    glLinkProgram(pProgram);
    checkProgramInfos(pProgram, GL_LINK_STATUS);
    glValidateProgram(pProgram);
    checkProgramInfos(pProgram, GL_VALIDATE_STATUS);
    sLinkPending = false;
}

void LmShaderManager::checkProgramInfos(unsigned int pProgram, unsigned int pStatusKind)
{
    GLint status = 0;
    glGetProgramiv(pProgram, pStatusKind, &status);
    if (status != 0)
    {
        return;
    }
    sLogBuffer[0] = '\0';
    glGetProgramInfoLog(pProgram, cLogSize, nullptr, sLogBuffer);
    std::cout << "Program error :\n" << sLogBuffer << "\n";
    // Holds a console open on the log; scripts and CI have no one to answer.
    if (isatty(STDIN_FILENO))
    {
        int answer = 0;
        std::cin >> answer;
    }
}

} // namespace SlUtils
