#pragma once
// A small tmpfs mounted on a fresh directory for one test, so that a file system really runs out of
// space. Mounting needs root; where it cannot be mounted, reason() says why and the test skips.

#include <tests/support/LmTempDir.h>

#include <cstddef>
#include <string>

namespace LmTest
{

class LmTmpfs
{
public:
    // pBytes of data and, when pInodes is not 0, that many files and directories.
    explicit LmTmpfs(size_t pBytes, size_t pInodes = 0);
    ~LmTmpfs();

    LmTmpfs(const LmTmpfs&) = delete;
    LmTmpfs& operator=(const LmTmpfs&) = delete;

    bool isMounted() const { return _mounted; }
    const std::string& reason() const { return _reason; }
    const std::string& path() const { return _dir.path(); }
    std::string file(const std::string& pName) const { return _dir.file(pName); }

    // Writes pName until the file system has no byte left; true when it is full.
    bool fill(const std::string& pName) const;

private:
    LmTempDir _dir;
    bool _mounted = false;
    std::string _reason;
};

} // namespace LmTest
