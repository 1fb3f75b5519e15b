#pragma once
// One OpenGL program object and its shader stages, each compiled from a GLSL file; a stage
// can be re-read and recompiled while the application runs.

#include <LmGraphics/LmGraphicsExport.h>

#include <cstdint>
#include <string>

namespace LmGraphics
{

class LMGRAPHICS_EXPORT LmShaderProgram
{
public:
    enum ShaderType : std::uint32_t
    {
        eVertexShader = 0,
        eTessellationControlShader,
        eTessellationEvaluationShader,
        eGeometryShader,
        eFragmentShader,
        eComputeShader,
        eNbShaderTypes
    };

    // Needs a current OpenGL context, as every operation does.
    LmShaderProgram();
    virtual ~LmShaderProgram();

    LmShaderProgram(const LmShaderProgram&) = delete;
    LmShaderProgram& operator=(const LmShaderProgram&) = delete;

    // Creates the program object; a program already held is released first.
    bool initialize();
    // Releases the shaders and the program and sets their names back to 0.
    bool finalize();

    // Reads, compiles and attaches one stage; a shader already in that stage is released.
    bool addShader(ShaderType pType, const std::string& pFilename);
    bool link();
    // Re-reads the stage's file, recompiles it in place and relinks.
    bool reloadShader(ShaderType pType);

    void use();
    static void unuse();
    static void setFixedPipeline();

    bool hasShaderType(ShaderType pType) const;
    std::string getShaderFilename(ShaderType pType) const;
    std::string getShaderSourceCode(ShaderType pType) const;

    // GL name of the program, for uniform look-ups.
    unsigned int getProgram() const { return _program; }
    // The last link succeeded and no stage was attached since: use() makes the program current.
    bool isLinked() const { return _linked; }

protected:
    static bool getFileContent(const std::string& pFilename, std::string& pText);

    unsigned int _program;
    std::string _shaderFilenames[eNbShaderTypes];
    std::string _shaderSourceCodes[eNbShaderTypes];
    unsigned int _shaderObjects[eNbShaderTypes];
    bool _linked;

private:
    bool isAttached(unsigned int pShader) const;
    void releaseShader(ShaderType pType);
};

} // namespace LmGraphics
