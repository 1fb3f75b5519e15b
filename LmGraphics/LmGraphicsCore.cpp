/*
 * Prints a report on the current OpenGL context, using helpers that turn missing answers into
 * empty strings or zeros. The version is parsed first, because it decides how extensions are
 * listed and which queries may be made. Each optional group of figures starts at zero and is
 * filled only when the context supports it, so the report keeps the same layout on every driver.
 */
#include <LmGraphics/LmGraphicsCore.h>

#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <iostream>

namespace LmGraphics
{

namespace
{

// The NVIDIA memory figures, queried only where the extension exists.
const GLenum cGpuMemoryInfoDedicatedVidmem = 0x9047;
const GLenum cGpuMemoryInfoTotalAvailableMemory = 0x9048;
const GLenum cGpuMemoryInfoCurrentAvailableVidmem = 0x9049;
const GLenum cGpuMemoryInfoEvictionCount = 0x904A;
const GLenum cGpuMemoryInfoEvictedMemory = 0x904B;

// glGetString returns null on an error, such as a name the context does not know. The empty string
// keeps printf and strstr valid.
const char* glString(GLenum pName)
{
    const GLubyte* value = glGetString(pName);
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
}

// Version from the version string, which every context has (the integer queries need 3.0).
void contextVersion(int& pMajor, int& pMinor)
{
    pMajor = 0;
    pMinor = 0;
    // A string starting "4.6.0" gives 4 and 6. One that starts with text, as OpenGL ES strings do,
    // matches nothing.
    if (std::sscanf(glString(GL_VERSION), "%d.%d", &pMajor, &pMinor) != 2)
    {
        // A partial match may already have set the major number, so both go back to 0 together.
        pMajor = 0;
        pMinor = 0;
    }
}

// pMajor selects the way of listing: core profiles from 3.1 on reject the single extension string,
// so contexts from 3.0 on are asked name by name.
bool hasExtension(const char* pName, int pMajor)
{
    // glGetStringi is a function pointer loaded by GLEW and stays null where the driver lacks it.
    if (pMajor >= 3 && glGetStringi != nullptr)
    {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i)
        {
            const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
            if (name != nullptr && std::strcmp(reinterpret_cast<const char*>(name), pName) == 0)
            {
                return true;
            }
        }
        return false;
    }
    // Older contexts list their extensions in one string, separated by spaces.
    const char* list = glString(GL_EXTENSIONS);
    size_t length = std::strlen(pName);
    // A plain substring search would also accept a longer name that merely contains pName, so both
    // ends of a match must fall on a space or an end of the list. After a rejected match the
    // search resumes one character further on.
    for (const char* found = std::strstr(list, pName); found != nullptr;
         found = std::strstr(found + 1, pName))
    {
        // The test against list comes first, so found[-1] is not read before the start of the
        // string.
        bool startsWord = found == list || found[-1] == ' ';
        bool endsWord = found[length] == '\0' || found[length] == ' ';
        if (startsWord && endsWord)
        {
            return true;
        }
    }
    return false;
}

} // namespace

LmGraphicsCore::LmGraphicsCore() {}

LmGraphicsCore::LmGraphicsCore(const LmGraphicsCore& /*pOther*/) {}

LmGraphicsCore::~LmGraphicsCore() {}

// The class has no data members, so there is nothing to copy.
LmGraphicsCore& LmGraphicsCore::operator=(const LmGraphicsCore& /*pOther*/)
{
    return *this;
}

void LmGraphicsCore::printInfo()
{
    const char* vendor = glString(GL_VENDOR);
    const char* renderer = glString(GL_RENDERER);
    const char* version = glString(GL_VERSION);
    const char* shadingLanguageVersion = glString(GL_SHADING_LANGUAGE_VERSION);
    GLint major = 0;
    GLint minor = 0;
    contextVersion(major, minor);
    // Below 3.0 the integer queries would raise an error, so the parsed numbers stand.
    if (major >= 3)
    {
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
    }

    std::printf("\n");
    std::printf("GL Vendor : %s\n", vendor);
    std::printf("GL Renderer : %s\n", renderer);
    std::printf("GL Version (string) : %s\n", version);
    std::printf("GL Version (integer) : %d.%d\n", major, minor);
    std::printf("GLSL Version : %s\n", shadingLanguageVersion);

    // Queries of unsupported features would raise GL errors for the caller to find, so
    // they are made only where the driver offers them.
    GLint memory[5] = {0, 0, 0, 0, 0};
    if (hasExtension("GL_NVX_gpu_memory_info", major))
    {
        glGetIntegerv(cGpuMemoryInfoDedicatedVidmem, &memory[0]);
        glGetIntegerv(cGpuMemoryInfoTotalAvailableMemory, &memory[1]);
        glGetIntegerv(cGpuMemoryInfoCurrentAvailableVidmem, &memory[2]);
        // This figure is a number of evictions, so it prints without the kB unit.
        glGetIntegerv(cGpuMemoryInfoEvictionCount, &memory[3]);
        glGetIntegerv(cGpuMemoryInfoEvictedMemory, &memory[4]);
    }
    std::cout << "\nNVIDIA Memory Status" << std::endl;
    std::cout << "- GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX : " << memory[0] << " kB" << std::endl;
    std::cout << "- GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX : " << memory[1] << " kB" << std::endl;
    std::cout << "- GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX : " << memory[2] << " kB" << std::endl;
    std::cout << "- GL_GPU_MEMORY_INFO_EVICTION_COUNT_NVX : " << memory[3] << std::endl;
    std::cout << "- GL_GPU_MEMORY_INFO_EVICTED_MEMORY_NVX : " << memory[4] << " kB" << std::endl;

    GLint invocations = 0;
    GLint count[3] = {0, 0, 0};
    GLint size[3] = {0, 0, 0};
    // Compute shaders are core from 4.3: 4.5 and 5.0 pass on the version alone, while 4.2 needs
    // the extension.
    bool hasCompute =
        (major > 4 || (major == 4 && minor >= 3)) || hasExtension("GL_ARB_compute_shader", major);
    if (hasCompute && glGetIntegeri_v != nullptr)
    {
        glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &invocations);
        // Count and size have one limit per axis, x, y and z, and need the indexed query; the
        // invocation limit is a single value.
        for (GLuint i = 0; i < 3; ++i)
        {
            glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, i, &count[i]);
            glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, i, &size[i]);
        }
    }
    std::cout << "\nOpenGL Compute Shader features" << std::endl;
    std::cout << "- GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS : " << invocations << std::endl;
    std::cout << "- GL_MAX_COMPUTE_WORK_GROUP_COUNT : " << count[0] << " - " << count[1] << " - " << count[2]
              << std::endl;
    std::cout << "- GL_MAX_COMPUTE_WORK_GROUP_SIZE : " << size[0] << " - " << size[1] << " - " << size[2]
              << std::endl;
}

} // namespace LmGraphics
