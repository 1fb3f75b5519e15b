#pragma once
// The two checks that end the process on a failed GL or CUDA call, with the library's texts.
// Callers pass their own source file and line, usually through the macros below.

#include <Lumarith/LumarithExport.h>

#include <driver_types.h>

#include <cstdlib>

namespace SlCore
{

// Reads one GL error. None: returns true. Otherwise reports it on the debugger output and on
// standard error, naming pFile and pLine, and returns false; every caller then ends the process
// with exit status 1 (LM_CHECK_GL_ERROR_OR_EXIT does both).
LUMARITH_EXPORT bool checkGLError(const char* pFile, int pLine);

// Does nothing for cudaSuccess. Otherwise writes the CUDA error text, naming pFile and pLine, to
// standard error and ends the process with exit status 1.
LUMARITH_EXPORT void checkCudaError(cudaError_t pError, const char* pFile, int pLine);

// Text for a debugger's output window. Linux has no such channel: the text is written to
// standard error only while a debugger (a tracer of this process) is attached, else dropped.
LUMARITH_EXPORT void writeDebuggerOutput(const char* pText);

} // namespace SlCore

#define LM_CHECK_GL_ERROR() ::SlCore::checkGLError(__FILE__, __LINE__)

#define LM_CHECK_GL_ERROR_OR_EXIT()                                                                          \
    do                                                                                                       \
    {                                                                                                        \
        if (!::SlCore::checkGLError(__FILE__, __LINE__))                                                     \
        {                                                                                                    \
            ::exit(1);                                                                                       \
        }                                                                                                    \
    } while (false)

#define LM_CUDA_SAFE_CALL(pCall) ::SlCore::checkCudaError((pCall), __FILE__, __LINE__)
