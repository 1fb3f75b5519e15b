#pragma once
// A headless OpenGL 4.5 compatibility-profile context (EGL on the surfaceless platform, rendering into
// framebuffer objects only) made current on the calling thread, with GLEW's entry points loaded.

#include <string>

namespace LmApp
{

class LmHeadlessGLContext
{
public:
    LmHeadlessGLContext();
    // Releases the context and the display.
    ~LmHeadlessGLContext();

    LmHeadlessGLContext(const LmHeadlessGLContext&) = delete;
    LmHeadlessGLContext& operator=(const LmHeadlessGLContext&) = delete;

    // False with pError saying why when no context can be made.
    bool create(std::string& pError);
    void destroy();

private:
    void* _display;
    void* _context;
};

} // namespace LmApp
