/*
 * Manages a GL vertex buffer together with its CUDA registration and draws its leading points.
 * initialize comes first, CUDA code then fills the buffer through the registered resource, and
 * setNbPoints decides how many points render reads. The GL context must be current for all of
 * these GL calls, including those the destructor makes through finalize.
 */
#include <Lumarith/SlUtils/LmProxyGeometryHandler.h>

#include <Lumarith/SlCore/LmErrorChecks.h>

#include <GL/glew.h>
#include <cuda_gl_interop.h>

#include <cassert>

namespace SlUtils
{

LmProxyGeometryHandler::LmProxyGeometryHandler()
    : _cudaGraphicsResource(nullptr), _nbPoints(0), _vertexBuffer(0), _indexBuffer(0)
{
}

LmProxyGeometryHandler::~LmProxyGeometryHandler()
{
    finalize();
}

bool LmProxyGeometryHandler::initialize()
{
    // A second call without finalize in between would overwrite the buffer name and lose the first
    // buffer.
    assert(_vertexBuffer == 0);
    assert(_indexBuffer == 0);

    glGenBuffers(1, &_vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
    // Null data reserves 1000 * 3 * 4 = 12000 bytes without filling them; the storage must exist
    // before CUDA registers the buffer.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(cMaxNbPoints) * 3 * GLsizeiptr(sizeof(GLfloat)), nullptr,
                 GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    cudaGraphicsGLRegisterBuffer(&_cudaGraphicsResource, _vertexBuffer,
                                 cudaGraphicsRegisterFlagsWriteDiscard);

    LM_CHECK_GL_ERROR_OR_EXIT();
    return false;
}

bool LmProxyGeometryHandler::finalize()
{
    // The registration refers to the buffer, so it is released first; resetting each handle lets
    // the destructor follow an explicit finalize harmlessly.
    if (_cudaGraphicsResource != nullptr)
    {
        cudaGraphicsUnregisterResource(_cudaGraphicsResource);
        _cudaGraphicsResource = nullptr;
    }
    if (_vertexBuffer != 0)
    {
        glDeleteBuffers(1, &_vertexBuffer);
        _vertexBuffer = 0;
    }
    if (_indexBuffer != 0)
    {
        glDeleteBuffers(1, &_indexBuffer);
        _indexBuffer = 0;
    }
    return false;
}

bool LmProxyGeometryHandler::setNbPoints(int pNbPoints)
{
    if (pNbPoints < 0 || pNbPoints > cMaxNbPoints)
    {
        return false;
    }
    _nbPoints = pNbPoints;
    return true;
}

void LmProxyGeometryHandler::render()
{
    // Without a buffer the vertex pointer would be read as client memory at address 0.
    if (_vertexBuffer == 0)
    {
        return;
    }
    glColor3f(1.0f, 1.0f, 1.0f);
    glPointSize(5.0f);
    glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    // With a buffer bound, null means byte offset 0, and stride 0 means tightly packed points.
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glDrawArrays(GL_POINTS, 0, _nbPoints);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace SlUtils
