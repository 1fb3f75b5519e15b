/*
 * Owns the OpenGL side of a triangle mesh, from the data a derived class reads to the draw call.
 * load() passes empty arrays to read(), then initializeGraphicsResources() checks them and uploads
 * them into buffers tied together by one vertex array. Separately, initializeShaderProgram()
 * builds the program from the stored configuration, and render() needs both halves. A name of 0 or
 * a null program means not created, which the release functions and render() rely on. Creating,
 * drawing and releasing, including destruction, need the OpenGL context to be current.
 */
#include <LmGraphics/LmIGraphicsObject.h>

#include <GL/glew.h>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cassert>
#include <iostream>
#include <limits>

namespace LmGraphics
{

namespace
{

// Returns a new buffer name that the caller owns and must delete. The target is left unbound.
GLuint uploadBuffer(GLenum pTarget, const void* pData, size_t pSize)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(pTarget, buffer);
    glBufferData(pTarget, static_cast<GLsizeiptr>(pSize), pData, GL_STATIC_DRAW);
    glBindBuffer(pTarget, 0);
    return buffer;
}

// The vertex array to be filled must already be bound. glVertexAttribPointer records the buffer
// bound at that moment, so unbinding it afterwards does not affect the attribute. A stride of 0
// means tightly packed floats.
void pointAttribute(GLuint pIndex, GLuint pBuffer, GLint pComponents)
{
    glEnableVertexAttribArray(pIndex);
    glBindBuffer(GL_ARRAY_BUFFER, pBuffer);
    glVertexAttribPointer(pIndex, pComponents, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// A draw reads every attribute at each index it meets, so each attribute needs an entry for
// every vertex and every index must name a vertex; otherwise the GPU reads past the buffers.
bool canDraw(const std::vector<glm::vec3>& pVertices, const std::vector<glm::vec3>& pNormals,
             const std::vector<glm::vec2>& pTexCoords, const std::vector<unsigned int>& pIndices,
             bool pHasNormals, bool pHasTexCoords, bool pHasIndices)
{
    const size_t vertices = pVertices.size();
    // Surplus normals are accepted, since no index reaches them.
    if (pHasNormals && pNormals.size() < vertices)
    {
        std::cerr << "LmIGraphicsObject : " << pNormals.size() << " normals for " << vertices
                  << " vertices, mesh not uploaded\n";
        return false;
    }
    if (pHasTexCoords && pTexCoords.size() < vertices)
    {
        std::cerr << "LmIGraphicsObject : " << pTexCoords.size() << " texture coordinates for " << vertices
                  << " vertices, mesh not uploaded\n";
        return false;
    }
    if (pHasIndices)
    {
        // With 4 vertices, the indices 0 to 3 pass and 4 is refused. The message gives the first
        // offending position.
        const auto beyond = std::find_if(pIndices.begin(), pIndices.end(),
                                         [vertices](unsigned int pIndex) { return pIndex >= vertices; });
        if (beyond != pIndices.end())
        {
            std::cerr << "LmIGraphicsObject : index " << *beyond << " at position "
                      << beyond - pIndices.begin() << " is not below the vertex count " << vertices
                      << ", mesh not uploaded\n";
            return false;
        }
    }
    return true;
}

void deleteBuffer(GLuint& pBuffer)
{
    if (pBuffer != 0)
    {
        glDeleteBuffers(1, &pBuffer);
        // Back to 0, so a second release does nothing.
        pBuffer = 0;
    }
}

} // namespace

// By default a mesh is expected to have normals and indices but no texture coordinates. A derived
// class whose data differs has to set the flags before the upload, which checks the arrays against
// them.
LmIGraphicsObject::LmIGraphicsObject()
    : _boundingBoxMin{0.f, 0.f, 0.f}, _boundingBoxMax{0.f, 0.f, 0.f}, _shaderProgram(nullptr),
      _vertexArray(0), _vertexBuffer(0), _normalBuffer(0), _texCoordBuffer(0), _indexBuffer(0),
      _nbTriangles(0), _hasNormals(true), _hasTexCoords(false), _hasIndices(true), _color(1.f, 1.f, 1.f),
      _isWireframeEnabled(false), _wireframeColor(0.f, 0.f, 0.f), _wireframeLineWidth(1.f)
{
}

LmIGraphicsObject::~LmIGraphicsObject()
{
    // The derived part is already gone here, so only the base cleanup can run; a derived class
    // releases its own resources in its own destructor.
    LmIGraphicsObject::finalize();
}

bool LmIGraphicsObject::initialize()
{
    releaseShaderProgram();
    // This program has no stages yet, so render() draws nothing with it until it is linked.
    _shaderProgram = new LmShaderProgram();
    return true;
}

bool LmIGraphicsObject::finalize()
{
    releaseShaderProgram();
    releaseGraphicsResources();
    return true;
}

bool LmIGraphicsObject::load(const char* pFilename)
{
    // The assertion stops debug builds; the test below covers builds where assertions are compiled
    // out.
    assert(pFilename != NULL);
    if (pFilename == nullptr)
    {
        return false;
    }
    // The box starts inverted so that the first point replaces both bounds: for x = 2,
    // min(largest, 2) and max(-largest, 2) both give 2. Extending it is left to the read()
    // override.
    const float largest = std::numeric_limits<float>::max();
    for (int i = 0; i < 3; ++i)
    {
        _boundingBoxMin[i] = largest;
        _boundingBoxMax[i] = -largest;
    }
    std::vector<glm::vec3> vertices;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> texCoords;
    std::vector<unsigned int> indices;
    // Failing here happens before any upload, so the mesh already on the GPU stays.
    if (!read(pFilename, vertices, normals, texCoords, indices))
    {
        return false;
    }
    return initializeGraphicsResources(vertices, normals, texCoords, indices);
}

void LmIGraphicsObject::render(const glm::mat4& pModelViewMatrix, const glm::mat4& pProjectionMatrix,
                               const glm::uvec4& /*pViewport*/)
{
    // A program whose link failed, or whose stages changed since its last link, is not used.
    if (_shaderProgram == nullptr || !_shaderProgram->isLinked() || _vertexArray == 0)
    {
        return;
    }
    const GLuint program = _shaderProgram->getProgram();
    _shaderProgram->use();
    glBindVertexArray(_vertexArray);

    // Locations are looked up on every draw, so a rebuilt program needs no refresh. A uniform the
    // shader lacks gives location -1, which OpenGL silently ignores.
    glUniformMatrix4fv(glGetUniformLocation(program, "uModelViewMatrix"), 1, GL_FALSE,
                       glm::value_ptr(pModelViewMatrix));
    glUniformMatrix4fv(glGetUniformLocation(program, "uProjectionMatrix"), 1, GL_FALSE,
                       glm::value_ptr(pProjectionMatrix));
    const glm::vec4 color(_color, 1.f);
    glUniform4f(glGetUniformLocation(program, "uMeshColor"), color.r, color.g, color.b, color.a);
    if (_hasNormals)
    {
        // Normals follow the model-view transform without its scaling and shearing.
        const glm::mat3 normalMatrix = glm::inverseTranspose(glm::mat3(pModelViewMatrix));
        // The matrix does not keep unit length: a model-view scale of 2 scales normals by 0.5, so
        // a shader that needs unit normals must normalise them.
        glUniformMatrix3fv(glGetUniformLocation(program, "uNormalMatrix"), 1, GL_FALSE,
                           glm::value_ptr(normalMatrix));
    }

    // Whole triangles only: 10 indices give 3 triangles and a count of 9.
    const GLsizei count = static_cast<GLsizei>(3 * _nbTriangles);
    // The uploaded buffers decide, not the flags, which a derived class may change later.
    if (_indexBuffer != 0)
    {
        // The null pointer is offset 0 in the index buffer recorded by the vertex array. The type
        // must match the unsigned int indices uploaded.
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
    }
    else
    {
        glDrawArrays(GL_TRIANGLES, 0, count);
    }

    // Leaves no vertex array and no program bound; whatever the caller had bound before is not
    // restored.
    glBindVertexArray(0);
    glUseProgram(0);
}

// An override fills the arrays selected by the flags and returns true. Returning false makes
// load() stop.
bool LmIGraphicsObject::read(const char* /*pFilename*/, std::vector<glm::vec3>& /*pVertices*/,
                             std::vector<glm::vec3>& /*pNormals*/, std::vector<glm::vec2>& /*pTexCoords*/,
                             std::vector<unsigned int>& /*pIndices*/)
{
    return false;
}

bool LmIGraphicsObject::initializeGraphicsResources(std::vector<glm::vec3>& pVertices,
                                                    std::vector<glm::vec3>& pNormals,
                                                    std::vector<glm::vec2>& pTexCoords,
                                                    std::vector<unsigned int>& pIndices)
{
    assert(pVertices.size() > 0);
    assert(!_hasNormals || pNormals.size() > 0);
    assert(!_hasTexCoords || pTexCoords.size() > 0);
    assert(!_hasIndices || pIndices.size() > 0);
    // Missing data is refused before anything is created, so a failed upload leaves the
    // mesh already uploaded as it was.
    if (pVertices.empty() || (_hasNormals && pNormals.empty()) || (_hasTexCoords && pTexCoords.empty()) ||
        (_hasIndices && pIndices.empty()))
    {
        return false;
    }
    if (!canDraw(pVertices, pNormals, pTexCoords, pIndices, _hasNormals, _hasTexCoords, _hasIndices))
    {
        return false;
    }
    // The old mesh is released only once the new data has passed every check.
    releaseGraphicsResources();

    // The index buffer binding belongs to the bound vertex array: uploading with a caller's
    // array bound would unbind that array's own indices. The function ends with none bound.
    glBindVertexArray(0);
    _vertexBuffer = uploadBuffer(GL_ARRAY_BUFFER, pVertices.data(), pVertices.size() * sizeof(glm::vec3));
    if (_hasNormals)
    {
        _normalBuffer = uploadBuffer(GL_ARRAY_BUFFER, pNormals.data(), pNormals.size() * sizeof(glm::vec3));
    }
    if (_hasTexCoords)
    {
        _texCoordBuffer =
            uploadBuffer(GL_ARRAY_BUFFER, pTexCoords.data(), pTexCoords.size() * sizeof(glm::vec2));
    }
    if (_hasIndices)
    {
        _indexBuffer =
            uploadBuffer(GL_ELEMENT_ARRAY_BUFFER, pIndices.data(), pIndices.size() * sizeof(unsigned int));
    }

    glGenVertexArrays(1, &_vertexArray);
    glBindVertexArray(_vertexArray);
    // Attribute locations are fixed: position 0, normal 1, texture coordinates 2. Shaders have to
    // declare their inputs to match.
    pointAttribute(0, _vertexBuffer, 3);
    if (_hasNormals)
    {
        pointAttribute(1, _normalBuffer, 3);
    }
    if (_hasTexCoords)
    {
        pointAttribute(2, _texCoordBuffer, 2);
    }
    if (_hasIndices)
    {
        // Bound while the vertex array is bound, so the array remembers it for glDrawElements.
        // Unlike the attribute buffers it must stay bound until the array itself is unbound.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer);
    }
    glBindVertexArray(0);

    // A cube with 8 shared vertices and 36 indices gives 12 triangles; without indices it would
    // need 36 vertices for the same count.
    const size_t drawnElements = _hasIndices ? pIndices.size() : pVertices.size();
    _nbTriangles = static_cast<unsigned int>(drawnElements / 3);
    return true;
}

bool LmIGraphicsObject::initializeShaderProgram()
{
    // Also replaces the empty program made by initialize(). The configuration has to be set before
    // this call.
    releaseShaderProgram();
    _shaderProgram = new LmShaderProgram();
    assert(_shaderProgram != NULL);
    bool statusOK = true;
    for (const auto& entry : _shaderProgramConfiguration._shaderFiles)
    {
        // addShader() stands before statusOK so that it still runs after an earlier failure, and
        // every stage gets its attempt. The link below follows the same pattern.
        statusOK = _shaderProgram->addShader(entry.first, entry.second) && statusOK;
    }
    statusOK = _shaderProgram->link() && statusOK;
    assert(statusOK);
    (void)statusOK;
    return true;
}

void LmIGraphicsObject::setShaderProgramConfiguration(
    const ShaderProgramConfiguration& pShaderProgramConfiguration)
{
    // Only stored; an existing program is unchanged until initializeShaderProgram() runs again.
    _shaderProgramConfiguration = pShaderProgramConfiguration;
}

const glm::vec3& LmIGraphicsObject::getColor() const
{
    return _color;
}

void LmIGraphicsObject::setColor(const glm::vec3& pColor)
{
    // Takes effect at the next render(), which sends it with an alpha of 1.
    _color = pColor;
}

bool LmIGraphicsObject::isWireframeEnabled() const
{
    return _isWireframeEnabled;
}

void LmIGraphicsObject::setWireframeEnabled(bool pFlag)
{
    _isWireframeEnabled = pFlag;
}

const glm::vec3& LmIGraphicsObject::getWireframeColor() const
{
    return _wireframeColor;
}

void LmIGraphicsObject::setWireframeColor(const glm::vec3& pColor)
{
    _wireframeColor = pColor;
}

float LmIGraphicsObject::getWireframeLineWidth() const
{
    return _wireframeLineWidth;
}

void LmIGraphicsObject::setWireframeLineWidth(float pValue)
{
    _wireframeLineWidth = pValue;
}

void LmIGraphicsObject::releaseShaderProgram()
{
    delete _shaderProgram;
    // Null makes render() return early and a repeated release harmless.
    _shaderProgram = nullptr;
}

void LmIGraphicsObject::releaseGraphicsResources()
{
    deleteBuffer(_indexBuffer);
    deleteBuffer(_texCoordBuffer);
    deleteBuffer(_normalBuffer);
    deleteBuffer(_vertexBuffer);
    // With the name back at 0, render() skips the mesh until the next upload.
    if (_vertexArray != 0)
    {
        glDeleteVertexArrays(1, &_vertexArray);
        _vertexArray = 0;
    }
    _nbTriangles = 0;
}

} // namespace LmGraphics
