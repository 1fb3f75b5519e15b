#include <tests/fuzz/LmFuzzSupport.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace LmFuzz
{

namespace
{

std::string makeScratchDirectory()
{
    // Memory-backed when available: every run writes files.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = std::string(base) + "/lumarith-fuzz-XXXXXX";
    if (mkdtemp(&path[0]) == nullptr)
    {
        std::perror("mkdtemp");
        std::abort();
    }
    return path;
}

void removeScratchDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratchDirectory(), ignored);
}

} // namespace

const std::string& scratchDirectory()
{
    // Never destroyed, so that it outlives the exit handler that removes the directory.
    static const std::string* const directory = []
    {
        const std::string* path = new std::string(makeScratchDirectory());
        std::atexit(removeScratchDirectory);
        return path;
    }();
    return *directory;
}

std::string scratchFile(const std::string& pName)
{
    return scratchDirectory() + "/" + pName;
}

void resetDirectory(const std::string& pDirectory)
{
    std::error_code ignored;
    std::filesystem::remove_all(pDirectory, ignored);
    std::filesystem::create_directories(pDirectory, ignored);
}

bool writeFile(const std::string& pPath, const void* pData, size_t pSize)
{
    FILE* file = std::fopen(pPath.c_str(), "wb");
    if (file == nullptr)
    {
        return false;
    }
    const bool written = pSize == 0 || std::fwrite(pData, 1, pSize, file) == pSize;
    return std::fclose(file) == 0 && written;
}

bool writeFile(const std::string& pPath, const std::string& pContent)
{
    return writeFile(pPath, pContent.data(), pContent.size());
}

std::string readFile(const std::string& pPath)
{
    std::ifstream file(pPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> splitSections(const uint8_t* pData, size_t pSize, const std::string& pSeparator)
{
    const std::string text(reinterpret_cast<const char*>(pData), pSize);
    std::vector<std::string> sections;
    size_t start = 0;
    for (size_t found = text.find(pSeparator); found != std::string::npos;
         found = text.find(pSeparator, start))
    {
        sections.push_back(text.substr(start, found - start));
        start = found + pSeparator.size();
    }
    sections.push_back(text.substr(start));
    return sections;
}

namespace
{

// A name inside the model directory.
std::string modelFileName(std::string pName)
{
    pName = pName.substr(0, 200);
    for (char& c : pName)
    {
        c = c == '/' || c == '\0' ? '_' : c;
    }
    return pName == "." || pName == ".." ? std::string() : pName;
}

} // namespace

std::string writeSectionedModel(const uint8_t* pData, size_t pSize, const std::string& pDirectory)
{
    resetDirectory(pDirectory);
    const std::vector<std::string> sections = splitSections(pData, pSize, "\n~~file~~\n");
    const std::string description = pDirectory + "/m.xml";
    writeFile(description, sections[0]);
    for (size_t i = 1; i < sections.size(); ++i)
    {
        const size_t end = sections[i].find('\n');
        const std::string name = modelFileName(sections[i].substr(0, end));
        if (!name.empty() && name != "m.xml")
        {
            writeFile(pDirectory + "/" + name,
                      end == std::string::npos ? std::string() : sections[i].substr(end + 1));
        }
    }
    return description;
}

size_t tagCount(const std::string& pText)
{
    const auto end = std::find(pText.begin(), pText.end(), '\0');
    return static_cast<size_t>(std::count(pText.begin(), end, '<'));
}

void check(bool pHolds, const char* pProperty)
{
    if (!pHolds)
    {
        std::fprintf(stderr, "property broken: %s\n", pProperty);
        std::abort();
    }
}

} // namespace LmFuzz
