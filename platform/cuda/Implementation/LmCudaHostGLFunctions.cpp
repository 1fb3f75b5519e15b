#include "Implementation/LmCudaHostGLFunctions.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace
{

using GetCurrentContext = void* (*)();
using GetProcAddress = void* (*)(const char*);

// One window-system library of the process: how to ask it for the current context and for
// OpenGL entry points. Missing functions stay null.
struct WindowSystem
{
    GetCurrentContext getCurrentContext = nullptr;
    GetProcAddress getProcAddress = nullptr;
};

// Looks the library up among those already loaded; loading one here would not give the
// application a context, and a library the application never loaded has none current.
WindowSystem loadedWindowSystem(const char* const* pLibraries, const char* pCurrentContext,
                                const char* pProcAddress)
{
    WindowSystem system;
    for (const char* const* library = pLibraries; *library != nullptr; ++library)
    {
        // The handle is kept for the life of the process, so the functions stay valid.
        void* handle = dlopen(*library, RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr)
        {
            continue;
        }
        system.getCurrentContext = reinterpret_cast<GetCurrentContext>(dlsym(handle, pCurrentContext));
        system.getProcAddress = reinterpret_cast<GetProcAddress>(dlsym(handle, pProcAddress));
        if (system.getCurrentContext != nullptr && system.getProcAddress != nullptr)
        {
            return system;
        }
    }
    return WindowSystem{};
}

WindowSystem eglSystem()
{
    static const char* const cLibraries[] = {"libEGL.so.1", "libEGL.so", nullptr};
    return loadedWindowSystem(cLibraries, "eglGetCurrentContext", "eglGetProcAddress");
}

WindowSystem glxSystem()
{
    static const char* const cLibraries[] = {"libGLX.so.0", "libGL.so.1", "libGL.so", nullptr};
    return loadedWindowSystem(cLibraries, "glXGetCurrentContext", "glXGetProcAddressARB");
}

template <class Function> bool resolve(GetProcAddress pGetProcAddress, const char* pName, Function* pFunction)
{
    *pFunction = reinterpret_cast<Function>(pGetProcAddress(pName));
    return *pFunction != nullptr;
}

bool resolveAll(GetProcAddress pGet, LmCudaHost::LmCudaHostGLFunctions* pGL)
{
    return resolve(pGet, "glGetString", &pGL->getString) &&
           resolve(pGet, "glGetIntegerv", &pGL->getIntegerv) &&
           resolve(pGet, "glGetFloatv", &pGL->getFloatv) &&
           resolve(pGet, "glPixelStorei", &pGL->pixelStorei) &&
           resolve(pGet, "glPixelTransferf", &pGL->pixelTransferf) &&
           resolve(pGet, "glBindBuffer", &pGL->bindBuffer) && resolve(pGet, "glIsBuffer", &pGL->isBuffer) &&
           resolve(pGet, "glGetNamedBufferParameteriv", &pGL->getNamedBufferParameteriv) &&
           resolve(pGet, "glGetNamedBufferParameteri64v", &pGL->getNamedBufferParameteri64v) &&
           resolve(pGet, "glGetNamedBufferSubData", &pGL->getNamedBufferSubData) &&
           resolve(pGet, "glNamedBufferSubData", &pGL->namedBufferSubData) &&
           resolve(pGet, "glCreateBuffers", &pGL->createBuffers) &&
           resolve(pGet, "glNamedBufferStorage", &pGL->namedBufferStorage) &&
           resolve(pGet, "glCopyNamedBufferSubData", &pGL->copyNamedBufferSubData) &&
           resolve(pGet, "glDeleteBuffers", &pGL->deleteBuffers) &&
           resolve(pGet, "glIsTexture", &pGL->isTexture) &&
           resolve(pGet, "glBindTexture", &pGL->bindTexture) &&
           resolve(pGet, "glActiveTexture", &pGL->activeTexture) &&
           resolve(pGet, "glBindTextures", &pGL->bindTextures) &&
           resolve(pGet, "glGetTextureParameteriv", &pGL->getTextureParameteriv) &&
           resolve(pGet, "glGetTextureLevelParameteriv", &pGL->getTextureLevelParameteriv) &&
           resolve(pGet, "glGetTextureImage", &pGL->getTextureImage) &&
           resolve(pGet, "glTextureSubImage2D", &pGL->textureSubImage2D) &&
           resolve(pGet, "glCreateTextures", &pGL->createTextures) &&
           resolve(pGet, "glTextureStorage2D", &pGL->textureStorage2D) &&
           resolve(pGet, "glDeleteTextures", &pGL->deleteTextures) &&
           resolve(pGet, "glIsRenderbuffer", &pGL->isRenderbuffer) &&
           resolve(pGet, "glGetNamedRenderbufferParameteriv", &pGL->getNamedRenderbufferParameteriv) &&
           resolve(pGet, "glCopyImageSubData", &pGL->copyImageSubData);
}

// Desktop OpenGL 4.5 or later, from the version string, which every context answers without error.
bool isDesktop45(const LmCudaHost::LmCudaHostGLFunctions& pGL)
{
    const char* version = reinterpret_cast<const char*>(pGL.getString(GL_VERSION));
    int major = 0;
    int minor = 0;
    if (version == nullptr || std::sscanf(version, "%d.%d", &major, &minor) != 2)
    {
        return false;
    }
    return major > 4 || (major == 4 && minor >= 5);
}

} // namespace

namespace LmCudaHost
{

GLContextState currentGLContext(const LmCudaHostGLFunctions** pFunctions)
{
    static std::mutex mutex;
    static WindowSystem egl;
    static WindowSystem glx;
    static LmCudaHostGLFunctions functions{};
    static bool resolved = false;

    WindowSystem current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Looked up again until found, since the application may load its window system late.
        if (egl.getCurrentContext == nullptr)
        {
            egl = eglSystem();
        }
        if (glx.getCurrentContext == nullptr)
        {
            glx = glxSystem();
        }
        if (egl.getCurrentContext != nullptr && egl.getCurrentContext() != nullptr)
        {
            current = egl;
        }
        else if (glx.getCurrentContext != nullptr && glx.getCurrentContext() != nullptr)
        {
            current = glx;
        }
        else
        {
            return GLContextState::eNoContext;
        }
        if (!resolved)
        {
            resolved = resolveAll(current.getProcAddress, &functions);
        }
        if (!resolved)
        {
            return GLContextState::eUnsupported;
        }
    }
    if (!isDesktop45(functions))
    {
        return GLContextState::eUnsupported;
    }
    GLint profile = 0;
    functions.getIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Each thread sees its own copy of the profile flag, as contexts differ between threads.
    thread_local LmCudaHostGLFunctions perThread{};
    perThread = functions;
    perThread.compatibilityProfile = (profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
    *pFunctions = &perThread;
    return GLContextState::eReady;
}

} // namespace LmCudaHost
