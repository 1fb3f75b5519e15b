#pragma once
// The OpenGL entry points that graphics sharing calls, taken from whichever window-system
// library (EGL or GLX) the application has loaded and made a context current with. The runtime
// links no OpenGL library of its own, as the application decides which one it uses.

#include <GL/gl.h>
#include <GL/glext.h>

namespace LmCudaHost
{

// OpenGL 1.1 functions have no pointer types of their own; their declarations give them.
struct LmCudaHostGLFunctions
{
    decltype(&::glGetString) getString;
    decltype(&::glGetIntegerv) getIntegerv;
    decltype(&::glGetFloatv) getFloatv;
    decltype(&::glPixelStorei) pixelStorei;
    decltype(&::glPixelTransferf) pixelTransferf;
    PFNGLBINDBUFFERPROC bindBuffer;

    PFNGLISBUFFERPROC isBuffer;
    PFNGLGETNAMEDBUFFERPARAMETERIVPROC getNamedBufferParameteriv;
    PFNGLGETNAMEDBUFFERPARAMETERI64VPROC getNamedBufferParameteri64v;
    PFNGLGETNAMEDBUFFERSUBDATAPROC getNamedBufferSubData;
    PFNGLNAMEDBUFFERSUBDATAPROC namedBufferSubData;
    PFNGLCREATEBUFFERSPROC createBuffers;
    PFNGLNAMEDBUFFERSTORAGEPROC namedBufferStorage;
    PFNGLCOPYNAMEDBUFFERSUBDATAPROC copyNamedBufferSubData;
    PFNGLDELETEBUFFERSPROC deleteBuffers;

    decltype(&::glIsTexture) isTexture;
    decltype(&::glBindTexture) bindTexture;
    PFNGLACTIVETEXTUREPROC activeTexture;
    PFNGLBINDTEXTURESPROC bindTextures;
    PFNGLGETTEXTUREPARAMETERIVPROC getTextureParameteriv;
    PFNGLGETTEXTURELEVELPARAMETERIVPROC getTextureLevelParameteriv;
    PFNGLGETTEXTUREIMAGEPROC getTextureImage;
    PFNGLTEXTURESUBIMAGE2DPROC textureSubImage2D;
    PFNGLCREATETEXTURESPROC createTextures;
    PFNGLTEXTURESTORAGE2DPROC textureStorage2D;
    decltype(&::glDeleteTextures) deleteTextures;

    PFNGLISRENDERBUFFERPROC isRenderbuffer;
    PFNGLGETNAMEDRENDERBUFFERPARAMETERIVPROC getNamedRenderbufferParameteriv;
    PFNGLCOPYIMAGESUBDATAPROC copyImageSubData;

    // True when the context is of the compatibility profile, where pixel transfer and texture
    // borders exist.
    bool compatibilityProfile;
};

enum class GLContextState
{
    eReady,      // a desktop OpenGL 4.5 context is current and every entry point is known
    eNoContext,  // no OpenGL context is current on the calling thread
    eUnsupported // the current context is older than 4.5 (or OpenGL ES): its objects cannot be shared
};

// Checks the calling thread's context; on eReady, *pFunctions points at the entry points.
GLContextState currentGLContext(const LmCudaHostGLFunctions** pFunctions);

} // namespace LmCudaHost
