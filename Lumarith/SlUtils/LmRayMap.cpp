#include <Lumarith/SlUtils/LmRayMap.h>

#include <Lumarith/SlCore/LmErrorChecks.h>
#include <Lumarith/SlRendering/LmGraphicsResource.h>
#include <Lumarith/SlUtils/Implementation/LmRayMapProgram.h>

#include <LmGraphics/LmShaderProgram.h>

#include <GL/glew.h>
#include <cuda_runtime_api.h>

#include <cassert>
#include <cmath>
#include <iostream>
#include <utility>

namespace SlUtils
{

namespace
{

// Fragment-stage subroutines, indexed by RayMapType.
const char* const cRayDirectionSubroutines[LmRayMap::eNbRayMapTypes] = {
    "getClassicalRayDirection", "getFishEyeRayDirection", "getReflectionMapRayDirection",
    "getRefractionMapRayDirection"};

// A program drawn with must have both stages of the ray map attached: one whose fragment shader
// could not be read or compiled still links, and would then fail the subroutine selection.
bool hasVertexAndFragmentStages(GLuint pProgram)
{
    GLuint shaders[8] = {};
    GLsizei count = 0;
    glGetAttachedShaders(pProgram, 8, &count, shaders);
    bool vertex = false;
    bool fragment = false;
    for (GLsizei index = 0; index < count; ++index)
    {
        GLint type = 0;
        glGetShaderiv(shaders[index], GL_SHADER_TYPE, &type);
        vertex = vertex || type == GL_VERTEX_SHADER;
        fragment = fragment || type == GL_FRAGMENT_SHADER;
    }
    return vertex && fragment;
}

void setZero(float pMatrix[16])
{
    for (int index = 0; index < 16; ++index)
    {
        pMatrix[index] = 0.0f;
    }
}

} // namespace

LmRayMap::LmRayMap()
    : _rayMapType(eClassicalRayMap), _rayMap(0), _graphicsResource(nullptr), _isInitialized(false),
      _shaderProgram(nullptr), _width(0), _height(0), _frameBuffer(0),
      _shaderProgramFailure("no shader program")
{
}

LmRayMap::~LmRayMap()
{
    finalize();
    delete _shaderProgram;
    _shaderProgram = nullptr;
}

bool LmRayMap::initialize()
{
    if (_isInitialized)
    {
        finalize();
    }
    _graphicsResource = new SlRendering::LmGraphicsResource();
    glGenTextures(1, &_rayMap);
    LM_CHECK_GL_ERROR_OR_EXIT();
    glGenFramebuffers(1, &_frameBuffer);
    LM_CHECK_GL_ERROR_OR_EXIT();
    _isInitialized = true;
    return true;
}

bool LmRayMap::finalize()
{
    if (_graphicsResource != nullptr)
    {
        delete _graphicsResource;
        _graphicsResource = nullptr;
    }
    if (_rayMap != 0)
    {
        glDeleteTextures(1, &_rayMap);
        _rayMap = 0;
        LM_CHECK_GL_ERROR_OR_EXIT();
    }
    if (_frameBuffer != 0)
    {
        glDeleteFramebuffers(1, &_frameBuffer);
        _frameBuffer = 0;
    }
    _isInitialized = false;
    return true;
}

void LmRayMap::setResolution(unsigned int pWidth, unsigned int pHeight)
{
    assert(!(pWidth == 0 || pHeight == 0));
    if (!_isInitialized)
    {
        initialize();
    }
    _width = pWidth;
    _height = pHeight;

    if (_graphicsResource->isRegistered())
    {
        const cudaError_t error = _graphicsResource->unregister();
        if (error != cudaSuccess)
        {
            assert(false);
        }
    }

    glBindTexture(GL_TEXTURE_RECTANGLE, _rayMap);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA32F, GLsizei(pWidth), GLsizei(pHeight), 0, GL_RGBA, GL_FLOAT,
                 nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    LM_CHECK_GL_ERROR_OR_EXIT();

    const cudaError_t error =
        _graphicsResource->registerImage(_rayMap, GL_TEXTURE_RECTANGLE, cudaGraphicsRegisterFlagsReadOnly);
    if (error != cudaSuccess)
    {
        assert(false);
    }
}

bool LmRayMap::createShaderProgram(const char* pVertexShaderFilename, const char* pFragmentShaderFilename)
{
    delete _shaderProgram;
    LmRayMapProgram* program = new LmRayMapProgram();
    _shaderProgram = program;
    const bool built = program->build(pVertexShaderFilename != nullptr ? pVertexShaderFilename : "",
                                      pFragmentShaderFilename != nullptr ? pFragmentShaderFilename : "");
    _shaderProgramFailure = program->getFailure();
    if (!built)
    {
        std::cout << "LmRayMap::createShaderProgram : " << _shaderProgramFailure << std::endl;
    }
    return built;
}

void LmRayMap::render()
{
    assert(_rayMap != 0);
    assert(_graphicsResource != NULL);
    assert(_isInitialized);
    assert(_shaderProgram != NULL);
    // Without a sized texture there is nothing to draw into. Drawing without a built program would
    // fill the texture with fixed-function colours instead of directions, or fail the subroutine
    // selection.
    if (!_isInitialized || _width == 0)
    {
        return;
    }
    if (_shaderProgram == nullptr || !_shaderProgram->isLinked() ||
        !hasVertexAndFragmentStages(_shaderProgram->getProgram()))
    {
        std::cout << "LmRayMap::render : no shader program was built, nothing is drawn" << std::endl;
        return;
    }
    const GLuint program = _shaderProgram->getProgram();

    glBindFramebuffer(GL_FRAMEBUFFER, _frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, _rayMap, 0);
    LM_CHECK_GL_ERROR_OR_EXIT();

    _shaderProgram->use();
    LM_CHECK_GL_ERROR_OR_EXIT();

    const GLint positionAttribute = glGetAttribLocation(program, "iPosition");
    glProgramUniform2fEXT(program, glGetUniformLocation(program, "uImageResolution"), float(_width),
                          float(_height));

    float modelViewMatrix[16];
    float invModelViewMatrix[16];
    float projectionMatrix[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelViewMatrix);
    invertMatrix(modelViewMatrix, invModelViewMatrix);
    glGetFloatv(GL_PROJECTION_MATRIX, projectionMatrix);

    glProgramUniform3fEXT(program, glGetUniformLocation(program, "uCameraXAxis"), invModelViewMatrix[0],
                          invModelViewMatrix[1], invModelViewMatrix[2]);
    glProgramUniform3fEXT(program, glGetUniformLocation(program, "uCameraYAxis"), invModelViewMatrix[4],
                          invModelViewMatrix[5], invModelViewMatrix[6]);
    glProgramUniform3fEXT(program, glGetUniformLocation(program, "uCameraZAxis"), invModelViewMatrix[8],
                          invModelViewMatrix[9], invModelViewMatrix[10]);
    // -2fn / (f - n) over -2f / (f - n) for a perspective projection with near n and far f.
    const float viewPlaneDistance = projectionMatrix[14] / (projectionMatrix[10] - 1.0f);
    glProgramUniform1fEXT(program, glGetUniformLocation(program, "uCameraViewPlaneDistance"),
                          viewPlaneDistance);
    glProgramUniform1fEXT(program, glGetUniformLocation(program, "uFishEyePsiMaxAngle"), 90.0f);

    GLuint subroutines[eNbRayMapTypes];
    for (unsigned int type = 0; type < eNbRayMapTypes; ++type)
    {
        subroutines[type] = glGetSubroutineIndex(program, GL_FRAGMENT_SHADER, cRayDirectionSubroutines[type]);
    }
    if (_rayMapType < eNbRayMapTypes)
    {
        glUniformSubroutinesuiv(GL_FRAGMENT_SHADER, 1, &subroutines[_rayMapType]);
    }
    else
    {
        std::cout << "LmRayMap::render() wrong enum passed to switch statement for rayMap type." << std::endl;
        assert(false);
    }
    LM_CHECK_GL_ERROR_OR_EXIT();

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_TEXTURE_RECTANGLE);
    glDisable(GL_DEPTH_TEST);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE, _rayMap);
    LM_CHECK_GL_ERROR_OR_EXIT();

    const GLuint position = GLuint(positionAttribute);
    glBegin(GL_QUADS);
    glVertexAttrib2f(position, -1.0f, -1.0f);
    glVertexAttrib2f(position, 1.0f, -1.0f);
    glVertexAttrib2f(position, 1.0f, 1.0f);
    glVertexAttrib2f(position, -1.0f, 1.0f);
    glEnd();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glDisable(GL_TEXTURE_RECTANGLE);
    LM_CHECK_GL_ERROR_OR_EXIT();

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    LmGraphics::LmShaderProgram::unuse();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    LM_CHECK_GL_ERROR_OR_EXIT();
}

void LmRayMap::invertMatrix(const float pMatrix[16], float pInverse[16])
{
    // Rows of the augmented matrix [M | I], element (row r, column c) of M at index r + 4c.
    float rows[4][8];
    float scales[4];
    for (int r = 0; r < 4; ++r)
    {
        scales[r] = 0.0f;
        for (int c = 0; c < 4; ++c)
        {
            rows[r][c] = pMatrix[r + 4 * c];
            rows[r][4 + c] = r == c ? 1.0f : 0.0f;
            scales[r] = std::fmax(scales[r], std::fabs(rows[r][c]));
        }
        if (scales[r] == 0.0f)
        {
            setZero(pInverse);
            return;
        }
    }

    for (int p = 0; p < 4; ++p)
    {
        int pivotRow = p;
        float best = std::fabs(rows[p][p]) / scales[p];
        for (int r = p + 1; r < 4; ++r)
        {
            const float candidate = std::fabs(rows[r][p]) / scales[r];
            if (candidate > best)
            {
                best = candidate;
                pivotRow = r;
            }
        }
        if (pivotRow != p)
        {
            std::swap(rows[p], rows[pivotRow]);
            std::swap(scales[p], scales[pivotRow]);
        }
        // A zero pivot in any column, not only the last, means a singular matrix; dividing by it
        // would fill the result with infinities and NaNs.
        if (rows[p][p] == 0.0f)
        {
            setZero(pInverse);
            return;
        }
        for (int r = p + 1; r < 4; ++r)
        {
            const float factor = rows[r][p] / rows[p][p];
            for (int c = p; c < 8; ++c)
            {
                rows[r][c] -= factor * rows[p][c];
            }
        }
    }

    for (int p = 3; p > 0; --p)
    {
        for (int r = 0; r < p; ++r)
        {
            const float factor = rows[r][p] / rows[p][p];
            for (int c = 0; c < 8; ++c)
            {
                rows[r][c] -= factor * rows[p][c];
            }
        }
    }

    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            pInverse[r + 4 * c] = rows[r][4 + c] / rows[r][r];
        }
    }
}

} // namespace SlUtils
