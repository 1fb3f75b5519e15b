#include <apps/lumarith/render/LmRenderKernel.h>
#include <apps/lumarith/render/LmRenderPipeline.h>

#include <LmCompute/LmDeviceManager.h>
#include <Lumarith/Lm.h>
#include <Lumarith/SlPerfMon/CUDAPerfMon.h>
#include <Lumarith/SlRendering/LmGraphicsResource.h>
#include <Lumarith/SlRendering/LmRendererContext.h>

#include <GL/glew.h>

#include <LmGraphics/LmShaderProgram.h>

#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace LmApp
{
namespace
{

typedef SlPerfMon::CUDAPerfMon Monitor;
typedef SlRendering::LmGraphicsInteroperabiltyHandler Handler;

// Entries of the transfer function table: finer than any 8-bit model needs.
const unsigned int cTransferEntries = 1024;

bool isFile(const std::string& pPath)
{
    struct stat info;
    return stat(pPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The shipped ray map shaders: beside an installed program first, then in the source tree it was built from.
std::string shaderDirectory()
{
    char executable[4096];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    std::vector<std::string> candidates;
    if (length > 0)
    {
        std::string path(executable, static_cast<size_t>(length));
        path = path.substr(0, path.rfind('/'));
        candidates.push_back(path.substr(0, path.rfind('/')) + "/share/lumarith/shaders");
    }
    candidates.push_back(LM_SOURCE_SHADER_DIR);
    for (const std::string& directory : candidates)
        if (isFile(directory + "/LmRayMapVert.glsl") && isFile(directory + "/LmRayMapFrag.glsl"))
            return directory;
    return std::string();
}

std::string cudaText(cudaError_t pError)
{
    return cudaGetErrorString(pError);
}

// Texture object over the mapped ray map: one float4 texel per pixel, read at texel centres.
bool createRayTexture(cudaArray_t pArray, cudaTextureObject_t& pTexture, std::string& pError)
{
    cudaResourceDesc resource;
    std::memset(&resource, 0, sizeof resource);
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = pArray;
    cudaTextureDesc description;
    std::memset(&description, 0, sizeof description);
    description.addressMode[0] = description.addressMode[1] = description.addressMode[2] =
        cudaAddressModeClamp;
    description.filterMode = cudaFilterModePoint;
    description.readMode = cudaReadModeElementType;
    description.normalizedCoords = 0;
    const cudaError_t error = cudaCreateTextureObject(&pTexture, &resource, &description, nullptr);
    if (error != cudaSuccess)
        pError = "cannot read the ray map: " + cudaText(error);
    return error == cudaSuccess;
}

double millisecondsSince(std::chrono::steady_clock::time_point& pStart)
{
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double, std::milli>(now - pStart).count();
    pStart = now;
    return elapsed;
}

// Clip coordinates of the model's unit cube: projection x model-view, both column-major. Rays start at the
// eye, so the frustum of the camera's field of view reaches from just in front of the eye (the camera's
// own near plane is its view plane, which may lie beyond the model) to far behind it.
float4x4 clipTransform(const LmRenderCamera& pCamera)
{
    float modelView[16], projection[16];
    pCamera.modelView(modelView);
    pCamera.projection(projection);
    const float nearest = 1e-4f, farthest = 1e4f;
    projection[10] = -(farthest + nearest) / (farthest - nearest);
    projection[14] = -2.0f * farthest * nearest / (farthest - nearest);
    float4x4 product;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += projection[4 * k + row] * modelView[4 * column + k];
            product.m[4 * column + row] = sum;
        }
    return product;
}

bool createColourSurface(cudaArray_t pArray, cudaSurfaceObject_t& pSurface, std::string& pError)
{
    cudaResourceDesc resource;
    std::memset(&resource, 0, sizeof resource);
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = pArray;
    const cudaError_t error = cudaCreateSurfaceObject(&pSurface, &resource);
    if (error != cudaSuccess)
        pError = "cannot write the colour target: " + cudaText(error);
    return error == cudaSuccess;
}

} // namespace

LmRenderPipeline::LmRenderPipeline()
    : _ownsContext(false), _width(0), _height(0), _downscaled(false), _libraryStarted(false)
{
}

LmRenderPipeline::~LmRenderPipeline()
{
    stop();
}

bool LmRenderPipeline::start(unsigned int pWidth, unsigned int pHeight,
                             const std::vector<LmControlPoint>& pPoints, std::string& pError,
                             GLContextSource pContext)
{
    _width = pWidth;
    _height = pHeight;
    _downscaled = false;
    _downscaling.setResolution((pWidth + 1) / 2, (pHeight + 1) / 2);
    const std::string shaders = shaderDirectory();
    if (shaders.empty())
    {
        pError =
            std::string("cannot find the ray map shaders LmRayMapVert.glsl and LmRayMapFrag.glsl (looked in "
                        "share/lumarith/shaders beside the program and in ") +
            LM_SOURCE_SHADER_DIR + ")";
        return false;
    }
    if (pContext == eHeadlessContext)
    {
        std::string reason;
        _ownsContext = true;
        if (!_context.create(reason))
        {
            pError = "no OpenGL context: " + reason;
            return false;
        }
    }
    if (!LmCompute::LmDeviceManager::get().initialize())
    {
        pError = "no usable CUDA device";
        return false;
    }
    Lm::initialize();
    _libraryStarted = true;

    Monitor& monitor = Monitor::get();
    monitor.init();
    monitor.frameResized(make_uint2(pWidth, pHeight));

    _pass.reset(new SlUtils::LmCommonGraphicsPass());
    _pass->setBufferSize(static_cast<int>(pWidth), static_cast<int>(pHeight));
    _pass->setImageDownscalingSize(static_cast<int>(_downscaling.getWidth()),
                                   static_cast<int>(_downscaling.getHeight()));
    _pass->initialize();

    _rayMap.reset(new SlUtils::LmRayMap());
    _rayMap->setResolution(pWidth, pHeight);
    _rayMap->setRayMapType(SlUtils::LmRayMap::eClassicalRayMap);
    if (!_rayMap->createShaderProgram((shaders + "/LmRayMapVert.glsl").c_str(),
                                      (shaders + "/LmRayMapFrag.glsl").c_str()))
    {
        pError = _rayMap->getShaderProgramFailure();
        return false;
    }

    _handler.reset(new Handler());
    _handler->initialize();
    _handler->connect(Handler::eColorOutputSlot, _pass->getColorTexture(), GL_TEXTURE_RECTANGLE);

    _transfer.reset(new SlUtils::LmTransferFunction());
    _transfer->create(cTransferEntries);
    setTransferFunction(pPoints);
    _transfer->bindToTextureReference(LmRenderKernel::transferTexture(),
                                      LmRenderKernel::transferTextureName(), true, cudaFilterModeLinear,
                                      cudaAddressModeClamp);
    warmUp();
    return true;
}

// The first draw of the ray map has a software renderer compile its shader for the pass's state, and the
// first mapping has the runtime make the storage of the two images: once, at start, as an application's
// set-up does, instead of in the first frame the monitor times.
void LmRenderPipeline::warmUp()
{
    const LmVec3 target = {0.5f, 0.5f, 0.5f};
    const LmRenderCamera camera(
        LmRenderCamera::framingEye(target, LmRenderCamera::defaultViewDirection(), 40.0f, _width, _height),
        target, {0.0f, 0.0f, 1.0f}, 40.0f, _width, _height);
    float matrix[16];
    glViewport(0, 0, static_cast<GLsizei>(_width), static_cast<GLsizei>(_height));
    glMatrixMode(GL_PROJECTION);
    camera.projection(matrix);
    glLoadMatrixf(matrix);
    glMatrixMode(GL_MODELVIEW);
    camera.modelView(matrix);
    glLoadMatrixf(matrix);
    _rayMap->render();
    _handler->mapResources();
    _rayMap->getGraphicsResource()->map();
    _rayMap->getGraphicsResource()->unmap();
    _handler->unmapResources();
}

unsigned int LmRenderPipeline::width() const
{
    return _downscaled ? _downscaling.getWidth() : _width;
}

unsigned int LmRenderPipeline::height() const
{
    return _downscaled ? _downscaling.getHeight() : _height;
}

void LmRenderPipeline::resize(unsigned int pWidth, unsigned int pHeight)
{
    if (pWidth == _width && pHeight == _height)
        return;
    _width = pWidth;
    _height = pHeight;
    _downscaling.setResolution((pWidth + 1) / 2, (pHeight + 1) / 2);
    applySize();
}

void LmRenderPipeline::setDownscaled(bool pDownscaled)
{
    if (pDownscaled == _downscaled)
        return;
    _downscaled = pDownscaled;
    applySize();
}

// The colour texture is made anew at the new size, so its registration is too; the ray map re-registers
// its own texture, and the monitor's per-pixel buffers follow the frame.
void LmRenderPipeline::applySize()
{
    if (!_pass)
        return;
    _handler->disconnect(Handler::eColorOutputSlot);
    _pass->setBufferSize(static_cast<int>(_width), static_cast<int>(_height));
    _pass->setImageDownscalingSize(static_cast<int>(_downscaling.getWidth()),
                                   static_cast<int>(_downscaling.getHeight()));
    _pass->setImageDownscaling(_downscaled);
    _pass->reset();
    _handler->connect(Handler::eColorOutputSlot, _pass->getColorTexture(), GL_TEXTURE_RECTANGLE);
    _rayMap->setResolution(width(), height());
    Monitor::get().frameResized(make_uint2(width(), height()));
}

void LmRenderPipeline::setTransferFunction(const std::vector<LmControlPoint>& pPoints)
{
    if (!_transfer)
        return;
    LmTransferFunctionText::tabulate(pPoints, _transfer->editData(), cTransferEntries);
    _transfer->updateDeviceMemory();
}

bool LmRenderPipeline::fillBackground(cudaArray_t pColour, const float4& pBackground,
                                      std::string& pError) const
{
    const uchar4 colour =
        make_uchar4(LmRenderKernel::toByte(pBackground.x), LmRenderKernel::toByte(pBackground.y),
                    LmRenderKernel::toByte(pBackground.z), 255);
    const std::vector<uchar4> pixels(size_t(width()) * height(), colour);
    const cudaError_t error = cudaMemcpy2DToArray(pColour, 0, 0, pixels.data(), width() * sizeof(uchar4),
                                                  width() * sizeof(uchar4), height(), cudaMemcpyHostToDevice);
    if (error != cudaSuccess)
        pError = "cannot write the colour target: " + cudaText(error);
    return error == cudaSuccess;
}

bool LmRenderPipeline::renderFrame(const LmRenderCamera& pCamera, const LmRayCastScene& pScene,
                                   const float4& pBackground, unsigned int pThreads, std::string& pError)
{
    const unsigned int frameWidth = width(), frameHeight = height();
    Monitor& monitor = Monitor::get();
    const std::chrono::steady_clock::time_point frameStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point clock = frameStart;
    monitor.startFrame();

    monitor.startEvent(Monitor::vsrender_initRays);
    float matrix[16];
    glViewport(0, 0, static_cast<GLsizei>(frameWidth), static_cast<GLsizei>(frameHeight));
    glMatrixMode(GL_PROJECTION);
    pCamera.projection(matrix);
    glLoadMatrixf(matrix);
    glMatrixMode(GL_MODELVIEW);
    pCamera.modelView(matrix);
    glLoadMatrixf(matrix);
    _rayMap->render();
    // A software renderer draws on its own threads once the draw is flushed: it does so while the colour
    // target is mapped, and the ray map's mapping waits for the rest.
    glFlush();
    monitor.stopEvent(Monitor::vsrender_initRays);
    _times.rayMap = millisecondsSince(clock);

    monitor.startEvent(Monitor::vsrender_pre_frame_mapbuffers);
    _handler->mapResources();
    SlRendering::LmRendererContext context;
    _handler->setRendererContextInfo(context);
    SlRendering::LmGraphicsResource* rays = _rayMap->getGraphicsResource();
    const cudaError_t mapped = rays->map();
    cudaArray_t rayArray = static_cast<cudaArray_t>(rays->getMappedAddress());
    cudaArray_t colourArray =
        static_cast<cudaArray_t>(context._graphicsResourceAddresses[SlRendering::eColorOutput]);
    monitor.stopEvent(Monitor::vsrender_pre_frame_mapbuffers);
    _times.map = millisecondsSince(clock);

    bool rendered = false;
    cudaTextureObject_t rayTexture = 0;
    cudaSurfaceObject_t colourSurface = 0;
    if (mapped != cudaSuccess || rayArray == nullptr || colourArray == nullptr ||
        context._graphicsResourceAddressTypes[SlRendering::eColorOutput] !=
            SlRendering::LmGraphicsResource::eSurfaceAddress)
        pError = "cannot share the ray map and the colour target with CUDA" +
                 (mapped != cudaSuccess ? ": " + cudaText(mapped) : std::string());
    else if (!_culler.boxInFrustum(clipTransform(pCamera)))
    {
        monitor.startEvent(Monitor::cudakernelRenderStellune);
        rendered = fillBackground(colourArray, pBackground, pError);
        monitor.stopEvent(Monitor::cudakernelRenderStellune);
    }
    else if (createRayTexture(rayArray, rayTexture, pError) &&
             createColourSurface(colourArray, colourSurface, pError))
    {
        monitor.startEvent(Monitor::cudakernelRenderStellune);
        LmRenderKernelParameters parameters;
        parameters.scene = pScene;
        parameters.eye = pCamera.eye();
        parameters.background = pBackground;
        parameters.width = frameWidth;
        parameters.height = frameHeight;
        parameters.rays = rayTexture;
        parameters.colour = colourSurface;
        parameters.transferEntries = _transfer->getResolution();
        cudaError_t fault = cudaSuccess;
        rendered = LmRenderKernel::launch(parameters, pThreads, fault);
        if (!rendered)
            pError = "the render kernel failed: " + cudaText(fault);
        monitor.stopEvent(Monitor::cudakernelRenderStellune);
    }
    if (rayTexture != 0)
        cudaDestroyTextureObject(rayTexture);
    if (colourSurface != 0)
        cudaDestroySurfaceObject(colourSurface);
    _times.kernel = millisecondsSince(clock);

    monitor.startEvent(Monitor::vsrender_post_frame_unmapbuffers);
    _handler->unmapResources();
    rays->unmap();
    monitor.stopEvent(Monitor::vsrender_post_frame_unmapbuffers);
    monitor.stopFrame();
    _times.unmap = millisecondsSince(clock);
    _times.frame = std::chrono::duration<double, std::milli>(clock - frameStart).count();
    return rendered;
}

bool LmRenderPipeline::readImage(std::vector<uint8_t>& pRgba, std::string& pError) const
{
    const unsigned int frameWidth = width(), frameHeight = height();
    // The colour texture's rows run bottom-up, as in OpenGL; the image's run top-down.
    std::vector<uint8_t> bottomUp(size_t(frameWidth) * frameHeight * 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_RECTANGLE, _pass->getColorTexture());
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        pError = "cannot read the image back from OpenGL (error " + std::to_string(error) + ")";
        return false;
    }
    const size_t row = size_t(frameWidth) * 4;
    pRgba.resize(bottomUp.size());
    for (unsigned int y = 0; y < frameHeight; ++y)
        std::memcpy(&pRgba[(frameHeight - 1 - y) * row], &bottomUp[y * row], row);
    return true;
}

bool LmRenderPipeline::renderFrame(const LmRenderCamera& pCamera, const LmRayCastScene& pScene,
                                   const float4& pBackground, unsigned int pThreads,
                                   std::vector<uint8_t>& pRgba, std::string& pError)
{
    return renderFrame(pCamera, pScene, pBackground, pThreads, pError) && readImage(pRgba, pError);
}

unsigned int LmRenderPipeline::frameBuffer() const
{
    return _pass ? _pass->getFrameBuffer() : 0;
}

unsigned int LmRenderPipeline::colourTexture() const
{
    return _pass ? _pass->getColorTexture() : 0;
}

void LmRenderPipeline::stop()
{
    if (_handler)
        _handler->finalize();
    if (_pass)
        _pass->finalize();
    if (_rayMap)
        _rayMap->finalize();
    _handler.reset();
    _pass.reset();
    _rayMap.reset();
    _transfer.reset();
    if (_libraryStarted)
    {
        Lm::finalize();
        cudaDeviceReset();
    }
    _libraryStarted = false;
    if (_ownsContext)
        _context.destroy();
    _ownsContext = false;
}

} // namespace LmApp
