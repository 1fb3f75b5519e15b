#pragma once
// Base class of a drawable triangle mesh: derived classes read a file format, the base
// uploads the mesh to OpenGL buffers, builds its GLSL program and draws it.

#include <LmGraphics/LmGraphicsExport.h>
#include <LmGraphics/LmShaderProgram.h>

#include <glm/glm.hpp>

#include <map>
#include <string>
#include <vector>

namespace LmGraphics
{

class LMGRAPHICS_EXPORT LmIGraphicsObject
{
public:
    // Shader file of each stage, built in ascending stage order.
    struct ShaderProgramConfiguration
    {
        std::map<LmShaderProgram::ShaderType, std::string> _shaderFiles;
    };

    virtual ~LmIGraphicsObject();

    LmIGraphicsObject(const LmIGraphicsObject&) = delete;
    LmIGraphicsObject& operator=(const LmIGraphicsObject&) = delete;

    // Creates an empty shader program, releasing one already held.
    virtual bool initialize();
    // Releases the program, the buffers and the vertex array; their names go back to 0.
    virtual bool finalize();
    // Reads pFilename with read() and uploads the mesh.
    virtual bool load(const char* pFilename);
    // Draws the mesh; does nothing without a linked program and an uploaded mesh.
    virtual void render(const glm::mat4& pModelViewMatrix, const glm::mat4& pProjectionMatrix,
                        const glm::uvec4& pViewport);

    void setShaderProgramConfiguration(const ShaderProgramConfiguration& pShaderProgramConfiguration);

    const glm::vec3& getColor() const;
    void setColor(const glm::vec3& pColor);
    bool isWireframeEnabled() const;
    void setWireframeEnabled(bool pFlag);
    const glm::vec3& getWireframeColor() const;
    void setWireframeColor(const glm::vec3& pColor);
    float getWireframeLineWidth() const;
    void setWireframeLineWidth(float pValue);

protected:
    LmIGraphicsObject();

    // The base supplies no file format and reports failure.
    virtual bool read(const char* pFilename, std::vector<glm::vec3>& pVertices,
                      std::vector<glm::vec3>& pNormals, std::vector<glm::vec2>& pTexCoords,
                      std::vector<unsigned int>& pIndices);
    // Replaces any mesh already uploaded. The triangle count follows the index count, or
    // the vertex count for a mesh without indices.
    virtual bool initializeGraphicsResources(std::vector<glm::vec3>& pVertices,
                                             std::vector<glm::vec3>& pNormals,
                                             std::vector<glm::vec2>& pTexCoords,
                                             std::vector<unsigned int>& pIndices);
    // Builds a new program from the configuration, releasing one already held. Shader
    // errors are reported by the program's messages, not by the result.
    virtual bool initializeShaderProgram();

    float _boundingBoxMin[3];
    float _boundingBoxMax[3];
    LmShaderProgram* _shaderProgram;
    unsigned int _vertexArray;
    unsigned int _vertexBuffer;
    unsigned int _normalBuffer;
    unsigned int _texCoordBuffer;
    unsigned int _indexBuffer;
    unsigned int _nbTriangles;
    bool _hasNormals;
    bool _hasTexCoords;
    bool _hasIndices;
    glm::vec3 _color;
    bool _isWireframeEnabled;
    glm::vec3 _wireframeColor;
    float _wireframeLineWidth;
    ShaderProgramConfiguration _shaderProgramConfiguration;

private:
    void releaseShaderProgram();
    void releaseGraphicsResources();
};

} // namespace LmGraphics
