#include <Lumarith/SlUtils/Implementation/LmRayMapProgram.h>

#include <GL/glew.h>

#include <vector>

namespace SlUtils
{

namespace
{

// The first line of a GL log that says something, without its line end.
std::string firstLine(const std::string& pLog)
{
    size_t start = 0;
    while (start < pLog.size())
    {
        size_t end = pLog.find('\n', start);
        if (end == std::string::npos)
        {
            end = pLog.size();
        }
        size_t last = end;
        while (last > start && (pLog[last - 1] == '\r' || pLog[last - 1] == ' ' || pLog[last - 1] == '\t'))
        {
            --last;
        }
        if (last > start)
        {
            return pLog.substr(start, last - start);
        }
        start = end + 1;
    }
    return std::string();
}

std::string shaderLog(GLuint pShader)
{
    GLint length = 0;
    glGetShaderiv(pShader, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> log(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    if (length > 0)
    {
        glGetShaderInfoLog(pShader, length, nullptr, log.data());
    }
    return std::string(log.data());
}

std::string programLog(GLuint pProgram)
{
    GLint length = 0;
    glGetProgramiv(pProgram, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> log(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    if (length > 0)
    {
        glGetProgramInfoLog(pProgram, length, nullptr, log.data());
    }
    return std::string(log.data());
}

std::string orDefault(const std::string& pLine, const char* pDefault)
{
    return pLine.empty() ? std::string(pDefault) : pLine;
}

} // namespace

bool LmRayMapProgram::build(const std::string& pVertexFilename, const std::string& pFragmentFilename)
{
    _failure.clear();
    // Every step runs, so each prints its own messages, but the first failure is the one to report: a
    // program whose vertex stage failed may still link its fragment stage alone.
    const bool vertex = addShader(eVertexShader, pVertexFilename);
    const bool fragment = addShader(eFragmentShader, pFragmentFilename);
    const bool linked = link();
    if (!vertex)
    {
        _failure = stageFailure(eVertexShader, pVertexFilename);
    }
    else if (!fragment)
    {
        _failure = stageFailure(eFragmentShader, pFragmentFilename);
    }
    else if (!linked)
    {
        _failure = pVertexFilename + " and " + pFragmentFilename + ": " +
                   orDefault(firstLine(programLog(_program)), "the program does not link");
    }
    return _failure.empty();
}

std::string LmRayMapProgram::stageFailure(ShaderType pType, const std::string& pFilename) const
{
    // A stage that was read has its shader object, compiled or not; one that was not read has none.
    if (_shaderObjects[pType] == 0)
    {
        return pFilename + ": cannot be read";
    }
    return pFilename + ": " + orDefault(firstLine(shaderLog(_shaderObjects[pType])), "does not compile");
}

} // namespace SlUtils
