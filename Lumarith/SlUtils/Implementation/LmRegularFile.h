#pragma once
// Opens a path for reading only when it names a regular file. The file is opened without waiting (a named
// pipe with no writer would block an ordinary open) and checked on the open descriptor, so nothing can be
// swapped in between the check and the read.

#include <cstdio>
#include <string>

namespace SlUtils
{

class LmRegularFile
{
public:
    // A stream in "rb" mode, or null with the reason in pError: the text of errno, or "not a regular file".
    static FILE* open(const std::string& pPath, std::string* pError = nullptr);
    // The whole content of a regular file; false with the reason in pError.
    static bool read(const std::string& pPath, std::string& pContent, std::string* pError = nullptr);
};

} // namespace SlUtils
