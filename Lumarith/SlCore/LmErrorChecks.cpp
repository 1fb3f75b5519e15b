/*
 * Turns GL and CUDA error codes into messages on standard error that name the caller's source
 * position. A GL error is only reported and returned as false, leaving the exit to the caller,
 * while a CUDA error ends the process here. GL errors are also sent through writeDebuggerOutput(),
 * which prints only while a tracer is attached.
 */
#include <Lumarith/SlCore/LmErrorChecks.h>

#include <GL/glew.h>
#include <GL/glu.h>
#include <cuda_runtime_api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// A tracer (gdb, strace) shows in the TracerPid line of /proc/self/status.
bool debuggerAttached()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
    {
        return false;
    }
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof(line), status) != nullptr)
    {
        if (std::strncmp(line, "TracerPid:", 10) == 0)
        {
            // The number after the ten characters of the label is the tracer's process id; atoi
            // skips the tab before it. "TracerPid:\t0" gives 0, meaning no tracer.
            attached = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return attached;
}

} // namespace

namespace SlCore
{

void writeDebuggerOutput(const char* pText)
{
    if (pText != nullptr && debuggerAttached())
    {
        std::fputs(pText, stderr);
        std::fflush(stderr);
    }
}

bool checkGLError(const char* pFile, int pLine)
{
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR)
    {
        return true;
    }
    const GLubyte* text = gluErrorString(error);
    // gluErrorString returns null for codes it does not know.
    const char* errorText = text != nullptr ? reinterpret_cast<const char*>(text) : "unknown GL error";

    char debuggerText[1024];
    // snprintf cuts an overlong text to fit the buffer; the report on standard error below is not
    // cut.
    std::snprintf(debuggerText, sizeof(debuggerText), "\n%s(%i) : GL Error : %s\n\n", pFile, pLine,
                  errorText);
    writeDebuggerOutput(debuggerText);

    std::fprintf(stderr, "GL Error in file '%s' in line %d :\n", pFile, pLine);
    std::fprintf(stderr, "%s\n", errorText);
    std::fflush(stderr);
    return false;
}

void checkCudaError(cudaError_t pError, const char* pFile, int pLine)
{
    if (pError == cudaSuccess)
    {
        return;
    }
    std::fprintf(stderr, "\nCuda error :\n\t- file : '%s' \n\t- line %i : %s", pFile, pLine,
                 cudaGetErrorString(pError));
    std::fflush(stderr);
    std::exit(1);
}

} // namespace SlCore
