/*
 * Builds an OpenGL program from GLSL files, holding at most one shader object per stage.
 * addShader() reads, compiles and attaches a stage, link() turns the attached stages into an
 * executable, and use() makes that current. The _linked flag joins these steps: attaching a stage
 * clears it, a successful link sets it, and use() depends on it. Each stage's file name is kept,
 * so reloadShader() needs only the stage to read the file again, recompile and relink.
 */
#include <LmGraphics/LmShaderProgram.h>

#include <GL/glew.h>

#include <cassert>
#include <cstdio>
#include <iostream>
#include <sys/stat.h>
#include <vector>

namespace LmGraphics
{

namespace
{

// Indexed by ShaderType, so the order must follow the enum: eFragmentShader is 4 and picks
// GL_FRAGMENT_SHADER. A new stage needs an entry at the same position here.
const GLenum cGLShaderTypes[LmShaderProgram::eNbShaderTypes] = {
    GL_VERTEX_SHADER,   GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER,
    GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER,     GL_COMPUTE_SHADER};

// Guards every array indexed by stage. The enum's underlying type is unsigned, so one comparison
// is enough: 5 (eComputeShader) passes, 6 (eNbShaderTypes) does not.
bool isShaderType(LmShaderProgram::ShaderType pType)
{
    return pType < LmShaderProgram::eNbShaderTypes;
}

std::string shaderLog(GLuint pShader)
{
    GLint length = 0;
    glGetShaderiv(pShader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
    {
        return std::string();
    }
    // GL's length already counts the terminating null. The extra zeroed byte keeps the buffer
    // terminated even if GL writes nothing into it.
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    glGetShaderInfoLog(pShader, length, nullptr, log.data());
    return std::string(log.data());
}

std::string programLog(GLuint pProgram)
{
    GLint length = 0;
    glGetProgramiv(pProgram, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
    {
        return std::string();
    }
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    glGetProgramInfoLog(pProgram, length, nullptr, log.data());
    return std::string(log.data());
}

// Replaces the shader's source and compiles it under the same GL name, which lets reloadShader()
// keep the object and its attachment. GL copies the text in glShaderSource, so pText need not
// outlive the call.
bool compile(GLuint pShader, const std::string& pText)
{
    const GLchar* source = pText.c_str();
    // One string with a null length array: GL reads the source up to its terminating null.
    glShaderSource(pShader, 1, &source, nullptr);
    glCompileShader(pShader);
    GLint status = GL_FALSE;
    glGetShaderiv(pShader, GL_COMPILE_STATUS, &status);
    return status == GL_TRUE;
}

} // namespace

// The names must be 0 before initialize() runs, because it takes a non-zero _program for one
// already held.
LmShaderProgram::LmShaderProgram() : _program(0), _shaderObjects{0, 0, 0, 0, 0, 0}, _linked(false)
{
    initialize();
}

LmShaderProgram::~LmShaderProgram()
{
    finalize();
}

bool LmShaderProgram::initialize()
{
    assert(_program == 0);
    if (_program != 0)
    {
        finalize();
    }
    _program = glCreateProgram();
    // glCreateProgram returns 0 on failure; addShader() and link() then refuse to work.
    return _program != 0;
}

bool LmShaderProgram::finalize()
{
    // Shaders go before the program, since releaseShader() needs the program's name to detach
    // them. Names are zeroed on the way, so a second call finds nothing to release. File names and
    // source texts stay readable.
    for (std::uint32_t type = 0; type < eNbShaderTypes; ++type)
    {
        releaseShader(static_cast<ShaderType>(type));
    }
    if (_program != 0)
    {
        glDeleteProgram(_program);
        _program = 0;
    }
    _linked = false;
    return true;
}

bool LmShaderProgram::addShader(ShaderType pType, const std::string& pFilename)
{
    assert(_program != 0);
    std::string text;
    // Reading comes before any change, so an unreadable file leaves the stage's present shader in
    // place.
    if (!getFileContent(pFilename, text))
    {
        std::cerr << "Error: can't read file " << pFilename << std::endl;
        return false;
    }
    if (!isShaderType(pType) || _program == 0)
    {
        return false;
    }
    // The new shader is created before the old one is released, so a failed creation also keeps
    // the old stage.
    GLuint shader = glCreateShader(cGLShaderTypes[pType]);
    if (shader == 0)
    {
        std::cerr << "Error creating shader " << pFilename << std::endl;
        return false;
    }
    // The replaced shader would otherwise stay attached beside the new one and leak.
    releaseShader(pType);
    _shaderObjects[pType] = shader;
    // Recorded before compiling: after a compile error the stage still holds its shader and file
    // name, and reloadShader() can try again once the file is corrected.
    _shaderFilenames[pType] = pFilename;
    _shaderSourceCodes[pType] = text;

    if (compile(shader, text))
    {
        glAttachShader(_program, shader);
        // The program's attachments changed: the next link() must link them.
        _linked = false;
        return true;
    }
    std::string log = shaderLog(shader);
    if (!log.empty())
    {
        std::cout << "\nLmShaderProgram::addShader() - compilation ERROR" << std::endl;
        std::cout << "File : " << pFilename << std::endl;
        std::cout << log << std::endl;
    }
    return false;
}

bool LmShaderProgram::link()
{
    assert(_program != 0);
    // Nothing was attached since the last successful link, so the executable is still current and
    // relinking is skipped.
    if (_linked)
    {
        return true;
    }
    if (_program == 0)
    {
        return false;
    }
    glLinkProgram(_program);
    GLint status = GL_FALSE;
    glGetProgramiv(_program, GL_LINK_STATUS, &status);
    if (status == GL_TRUE)
    {
        _linked = true;
        return true;
    }
    std::string log = programLog(_program);
    if (!log.empty())
    {
        std::cout << "\nLmShaderProgram::link() - compilation ERROR" << std::endl;
        std::cout << log << std::endl;
    }
    return false;
}

// Needs a stage filled earlier by addShader(). If the new text does not compile, _linked is left
// alone and GL keeps the executable from the last link, so a program that was linked can still be
// used. If it compiles but does not link, _linked stays false and use() will not make the program
// current.
bool LmShaderProgram::reloadShader(ShaderType pType)
{
    if (!hasShaderType(pType))
    {
        return false;
    }
    std::string text;
    if (!getFileContent(_shaderFilenames[pType], text))
    {
        return false;
    }
    GLuint shader = _shaderObjects[pType];
    if (shader == 0)
    {
        return false;
    }
    _shaderSourceCodes[pType] = text;
    if (compile(shader, text))
    {
        // A stage whose first text failed to compile was never attached.
        if (!isAttached(shader))
        {
            glAttachShader(_program, shader);
        }
        // Recompiling alone does not alter the linked executable. Without clearing the flag,
        // link() would return at once and the new code would never take effect.
        _linked = false;
        return link();
    }
    std::string log = shaderLog(shader);
    if (!log.empty())
    {
        std::cout << "\nLmShaderProgram::reloadShader() - compilation ERROR" << std::endl;
        std::cout << log << std::endl;
    }
    return false;
}

void LmShaderProgram::use()
{
    assert(_linked);
    if (_linked)
    {
        glUseProgram(_program);
    }
}

// Static, because it drops whichever program is current, not just one belonging to a particular
// object.
void LmShaderProgram::unuse()
{
    glUseProgram(0);
}

void LmShaderProgram::setFixedPipeline()
{
    glUseProgram(0);
}

// True also for a stage whose text failed to compile: the shader object exists although it is not
// attached.
bool LmShaderProgram::hasShaderType(ShaderType pType) const
{
    return isShaderType(pType) && _shaderObjects[pType] != 0;
}

std::string LmShaderProgram::getShaderFilename(ShaderType pType) const
{
    return isShaderType(pType) ? _shaderFilenames[pType] : std::string();
}

std::string LmShaderProgram::getShaderSourceCode(ShaderType pType) const
{
    return isShaderType(pType) ? _shaderSourceCodes[pType] : std::string();
}

bool LmShaderProgram::getFileContent(const std::string& pFilename, std::string& pText)
{
    // Only regular files: a directory opens too, but its "length" is no size to read, and
    // opening a named pipe waits for a writer that may never come.
    struct stat status;
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (stat(pFilename.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    {
        return false;
    }
    std::FILE* file = std::fopen(pFilename.c_str(), "r");
    if (file == nullptr)
    {
        return false;
    }
    // The position at the end of the file gives its length; the second fseek goes back to the
    // start for reading.
    std::fseek(file, 0, SEEK_END);
    long length = std::ftell(file);
    if (length < 0)
    {
        std::fclose(file);
        return false;
    }
    pText.resize(static_cast<size_t>(length));
    std::fseek(file, 0, SEEK_SET);
    // An empty file skips the read and yields an empty text, which still counts as success.
    size_t read = length > 0 ? std::fread(&pText[0], 1, static_cast<size_t>(length), file) : 0;
    // Text mode may deliver fewer characters than the file's byte length.
    pText.resize(read);
    std::fclose(file);
    return true;
}

// Asks GL instead of keeping a flag per stage. The array has room for every shader this class
// attaches, as each stage holds at most one.
bool LmShaderProgram::isAttached(unsigned int pShader) const
{
    GLuint shaders[eNbShaderTypes] = {0, 0, 0, 0, 0, 0};
    GLsizei count = 0;
    glGetAttachedShaders(_program, eNbShaderTypes, &count, shaders);
    for (GLsizei i = 0; i < count; ++i)
    {
        if (shaders[i] == pShader)
        {
            return true;
        }
    }
    return false;
}

void LmShaderProgram::releaseShader(ShaderType pType)
{
    GLuint shader = _shaderObjects[pType];
    if (shader == 0)
    {
        return;
    }
    // Detaching comes first because glDeleteShader only marks a shader that is still attached, and
    // GL would keep it until it is detached. A stage that never compiled was not attached, and
    // detaching it would raise a GL error.
    if (_program != 0 && isAttached(shader))
    {
        glDetachShader(_program, shader);
    }
    glDeleteShader(shader);
    _shaderObjects[pType] = 0;
}

} // namespace LmGraphics
