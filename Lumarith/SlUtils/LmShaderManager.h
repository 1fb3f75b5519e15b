#pragma once
// Static helpers that turn GLSL files into OpenGL shaders and programs: "#include"
// expansion, compilation, linking and validation with the logs on the console, and
// recompilation of an existing program's shaders in place.

#include <Lumarith/LumarithExport.h>

#include <string>

namespace SlUtils
{

class LUMARITH_EXPORT LmShaderManager
{
public:
    // The file's lines, each ending in "\n"; empty, with a message, when it cannot be opened.
    static std::string loadTextFile(const char* pFilename);
    // Expands the "#include" directives of pSource, the text of the file pPath.
    static std::string manageIncludes(std::string pSource, std::string pPath);
    // Compiles pFilename into pShader, or into a new shader of pType when pShader is 0.
    static unsigned int createShader(const char* pFilename, unsigned int pType, unsigned int pShader);
    // Builds a program from the given stages (each may be null), or recompiles the
    // shaders of pProgram in place; with pLazyRecompile an existing program is kept as is.
    static unsigned int createShaderProgram(const char* pVertexFilename, const char* pGeometryFilename,
                                            const char* pFragmentFilename, unsigned int pProgram,
                                            bool pLazyRecompile);
    // Links and validates pProgram if shaders were created since the last link (one flag
    // for every program).
    static void linkShaderProgram(unsigned int pProgram);
    // Prints the program log when the status pStatusKind is not set; waits for an integer
    // on the standard input when that is a terminal, so the user can read the log.
    static void checkProgramInfos(unsigned int pProgram, unsigned int pStatusKind);
};

} // namespace SlUtils
