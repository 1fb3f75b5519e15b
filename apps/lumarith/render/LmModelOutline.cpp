#include <apps/lumarith/render/LmModelOutline.h>

#include <GL/glew.h>

#include <cuda_gl_interop.h>
#include <cuda_runtime.h>

#include <vector>

namespace LmApp
{

bool LmModelOutline::initialize(std::string& pError, const LmVec3& pSize)
{
    _handler.initialize();
    // Each edge runs along one axis from a corner whose other two coordinates are 0 or 1.
    std::vector<float> points;
    for (int axis = 0; axis < 3; ++axis)
        for (int corner = 0; corner < 4; ++corner)
            for (int i = 0; i < cPointsPerEdge; ++i)
            {
                float point[3];
                point[axis] = static_cast<float>(i) / (cPointsPerEdge - 1);
                point[(axis + 1) % 3] = static_cast<float>(corner & 1);
                point[(axis + 2) % 3] = static_cast<float>(corner >> 1);
                point[0] *= pSize.x;
                point[1] *= pSize.y;
                point[2] *= pSize.z;
                points.insert(points.end(), point, point + 3);
            }
    cudaGraphicsResource_t resource = _handler.getGraphicsResource();
    void* device = nullptr;
    size_t bytes = 0;
    cudaError_t error = cudaGraphicsMapResources(1, &resource, 0);
    if (error == cudaSuccess)
    {
        error = cudaGraphicsResourceGetMappedPointer(&device, &bytes, resource);
        if (error == cudaSuccess)
            error = bytes < points.size() * sizeof(float)
                        ? cudaErrorInvalidValue
                        : cudaMemcpy(device, points.data(), points.size() * sizeof(float),
                                     cudaMemcpyHostToDevice);
        const cudaError_t unmapped = cudaGraphicsUnmapResources(1, &resource, 0);
        error = error == cudaSuccess ? unmapped : error;
    }
    if (error != cudaSuccess)
    {
        pError = std::string("cannot write the model's outline: ") + cudaGetErrorString(error);
        return false;
    }
    _handler.setNbPoints(static_cast<int>(points.size() / 3));
    return true;
}

void LmModelOutline::draw(const LmRenderCamera& pCamera, unsigned int pWidth, unsigned int pHeight)
{
    float matrix[16];
    glViewport(0, 0, static_cast<GLsizei>(pWidth), static_cast<GLsizei>(pHeight));
    glMatrixMode(GL_PROJECTION);
    pCamera.projection(matrix);
    // The camera's near plane is its view plane, which may lie beyond the model; points are drawn from just
    // in front of the eye.
    const float nearest = 1e-3f, farthest = 1e4f;
    matrix[10] = -(farthest + nearest) / (farthest - nearest);
    matrix[14] = -2.0f * farthest * nearest / (farthest - nearest);
    glLoadMatrixf(matrix);
    glMatrixMode(GL_MODELVIEW);
    pCamera.modelView(matrix);
    glLoadMatrixf(matrix);
    glDisable(GL_DEPTH_TEST);
    _handler.render();
}

void LmModelOutline::finalize()
{
    _handler.finalize();
}

} // namespace LmApp
