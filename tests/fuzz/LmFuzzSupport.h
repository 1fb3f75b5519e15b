#pragma once
// Shared pieces of the fuzz targets: a scratch directory of the process, whole-file writes, inputs
// cut into sections, and the check that turns a broken property into a crash libFuzzer reports.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace LmFuzz
{

// A fresh directory for this process, removed with its content at exit.
const std::string& scratchDirectory();
// Path of pName inside the scratch directory.
std::string scratchFile(const std::string& pName);
// Empties pDirectory, or creates it.
void resetDirectory(const std::string& pDirectory);

bool writeFile(const std::string& pPath, const void* pData, size_t pSize);
bool writeFile(const std::string& pPath, const std::string& pContent);
std::string readFile(const std::string& pPath);

// pData cut at every occurrence of pSeparator.
std::vector<std::string> splitSections(const uint8_t* pData, size_t pSize, const std::string& pSeparator);

// Writes a small model into pDirectory (emptied first) from an input cut at "\n~~file~~\n": the first
// section is the description pDirectory/m.xml, every further one a file whose name is its first line.
// Returns the description's path.
std::string writeSectionedModel(const uint8_t* pData, size_t pSize, const std::string& pDirectory);

// '<' characters of pText before its first NUL: the bound of the XML loader.
size_t tagCount(const std::string& pText);

// Ends the run with pProperty on stderr when pHolds is false.
void check(bool pHolds, const char* pProperty);

} // namespace LmFuzz
