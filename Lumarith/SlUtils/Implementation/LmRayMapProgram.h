#pragma once
// The ray map's shader program: the graphics library's program, which also says in one line why it could not
// be built (the stage file and the first line of the GL log), so the ray map's caller can report it.

#include <LmGraphics/LmShaderProgram.h>

#include <string>

namespace SlUtils
{

class LmRayMapProgram : public LmGraphics::LmShaderProgram
{
public:
    // Reads, compiles and attaches the vertex and the fragment stage, then links them. False when a stage
    // cannot be read or compiled or the program does not link, with getFailure() saying why.
    bool build(const std::string& pVertexFilename, const std::string& pFragmentFilename);

    // "<file>: <first line of the GL log>" of the first step that failed in the last build (the two files
    // joined by " and " for a link); empty after a build that succeeded.
    const std::string& getFailure() const { return _failure; }

private:
    std::string stageFailure(ShaderType pType, const std::string& pFilename) const;

    std::string _failure;
};

} // namespace SlUtils
