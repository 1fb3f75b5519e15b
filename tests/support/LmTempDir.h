#pragma once
// A fresh temporary directory for one test, removed with everything in it at the end.

#include <string>

namespace LmTest
{

class LmTempDir
{
public:
    LmTempDir();
    ~LmTempDir();

    LmTempDir(const LmTempDir&) = delete;
    LmTempDir& operator=(const LmTempDir&) = delete;

    const std::string& path() const { return _path; }
    // Path of pName inside the directory.
    std::string file(const std::string& pName) const { return _path + "/" + pName; }

private:
    std::string _path;
};

// Whole content of a file as bytes; empty when it cannot be read.
std::string readFile(const std::string& pPath);
// Writes pContent to pPath, replacing the file; false on failure.
bool writeFile(const std::string& pPath, const std::string& pContent);

} // namespace LmTest
