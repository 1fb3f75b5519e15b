#include <apps/lumarith/render/LmRenderKernel.h>
#include <apps/lumarith/render/LmRenderPipeline.h>

#include <LmCompute/LmDeviceManager.h>
#include <Lumarith/Lm.h>
#include <Lumarith/SlPerfMon/CUDAPerfMon.h>
#include <Lumarith/SlRendering/LmGraphicsResource.h>
#include <Lumarith/SlRendering/LmRendererContext.h>

#include <GL/glew.h>

#include <LmGraphics/LmShaderProgram.h>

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

LmRenderPipeline::LmRenderPipeline() : _width(0), _height(0), _libraryStarted(false) {}

LmRenderPipeline::~LmRenderPipeline()
{
    stop();
}

bool LmRenderPipeline::start(unsigned int pWidth, unsigned int pHeight,
                             const std::vector<LmControlPoint>& pPoints, std::string& pError)
{
    _width = pWidth;
    _height = pHeight;
    const std::string shaders = shaderDirectory();
    if (shaders.empty())
    {
        pError =
            std::string("cannot find the ray map shaders LmRayMapVert.glsl and LmRayMapFrag.glsl (looked in "
                        "share/lumarith/shaders beside the program and in ") +
            LM_SOURCE_SHADER_DIR + ")";
        return false;
    }
    std::string reason;
    if (!_context.create(reason))
    {
        pError = "no OpenGL context: " + reason;
        return false;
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
    LmTransferFunctionText::tabulate(pPoints, _transfer->editData(), cTransferEntries);
    _transfer->updateDeviceMemory();
    _transfer->bindToTextureReference(LmRenderKernel::transferTexture(),
                                      LmRenderKernel::transferTextureName(), true, cudaFilterModeLinear,
                                      cudaAddressModeClamp);
    return true;
}

bool LmRenderPipeline::renderFrame(const LmRenderCamera& pCamera, const LmRayCastScene& pScene,
                                   const float4& pBackground, unsigned int pThreads,
                                   std::vector<uint8_t>& pRgba, std::string& pError)
{
    Monitor& monitor = Monitor::get();
    monitor.startFrame();

    monitor.startEvent(Monitor::vsrender_initRays);
    float matrix[16];
    glViewport(0, 0, static_cast<GLsizei>(_width), static_cast<GLsizei>(_height));
    glMatrixMode(GL_PROJECTION);
    pCamera.projection(matrix);
    glLoadMatrixf(matrix);
    glMatrixMode(GL_MODELVIEW);
    pCamera.modelView(matrix);
    glLoadMatrixf(matrix);
    _rayMap->render();
    monitor.stopEvent(Monitor::vsrender_initRays);

    monitor.startEvent(Monitor::vsrender_pre_frame_mapbuffers);
    SlRendering::LmGraphicsResource* rays = _rayMap->getGraphicsResource();
    const cudaError_t mapped = rays->map();
    _handler->mapResources();
    SlRendering::LmRendererContext context;
    _handler->setRendererContextInfo(context);
    cudaArray_t rayArray = static_cast<cudaArray_t>(rays->getMappedAddress());
    cudaArray_t colourArray =
        static_cast<cudaArray_t>(context._graphicsResourceAddresses[SlRendering::eColorOutput]);
    monitor.stopEvent(Monitor::vsrender_pre_frame_mapbuffers);

    bool rendered = false;
    cudaTextureObject_t rayTexture = 0;
    cudaSurfaceObject_t colourSurface = 0;
    if (mapped != cudaSuccess || rayArray == nullptr || colourArray == nullptr ||
        context._graphicsResourceAddressTypes[SlRendering::eColorOutput] !=
            SlRendering::LmGraphicsResource::eSurfaceAddress)
        pError = "cannot share the ray map and the colour target with CUDA" +
                 (mapped != cudaSuccess ? ": " + cudaText(mapped) : std::string());
    else if (createRayTexture(rayArray, rayTexture, pError) &&
             createColourSurface(colourArray, colourSurface, pError))
    {
        monitor.startEvent(Monitor::cudakernelRenderStellune);
        LmRenderKernelParameters parameters;
        parameters.scene = pScene;
        parameters.eye = pCamera.eye();
        parameters.background = pBackground;
        parameters.width = _width;
        parameters.height = _height;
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

    monitor.startEvent(Monitor::vsrender_post_frame_unmapbuffers);
    _handler->unmapResources();
    rays->unmap();
    monitor.stopEvent(Monitor::vsrender_post_frame_unmapbuffers);
    monitor.stopFrame();
    if (!rendered)
        return false;

    // The colour texture's rows run bottom-up, as in OpenGL; the image's run top-down.
    std::vector<uint8_t> bottomUp(size_t(_width) * _height * 4);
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
    const size_t row = size_t(_width) * 4;
    pRgba.resize(bottomUp.size());
    for (unsigned int y = 0; y < _height; ++y)
        std::memcpy(&pRgba[(_height - 1 - y) * row], &bottomUp[y * row], row);
    return true;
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
    _context.destroy();
}

} // namespace LmApp
