#include <tests/support/LmTempDir.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace LmTest
{

LmTempDir::LmTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lm-test-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr)
    {
        throw std::runtime_error("LmTempDir: cannot create a temporary directory");
    }
    _path = pattern;
}

LmTempDir::~LmTempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

std::string readFile(const std::string& pPath)
{
    std::ifstream in(pPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& pPath, const std::string& pContent)
{
    std::ofstream out(pPath, std::ios::binary | std::ios::trunc);
    out.write(pContent.data(), static_cast<std::streamsize>(pContent.size()));
    return static_cast<bool>(out);
}

} // namespace LmTest
