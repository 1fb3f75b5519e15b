#include <tests/Lumarith/SlVoxelizer/LmVdbTestFile.h>

#include <dlfcn.h>

namespace LmTest
{

bool writeVdbFile(const std::string& pPath, const std::vector<LmTestGrid>& pGrids)
{
    typedef bool (*Writer)(const std::string&, const std::vector<LmTestGrid>&);
    static void* module = dlopen(LM_TEST_VDB_WRITER, RTLD_NOW | RTLD_LOCAL);
    const Writer write =
        module != nullptr ? reinterpret_cast<Writer>(dlsym(module, "lmWriteVdbTestFile")) : nullptr;
    return write != nullptr && write(pPath, pGrids);
}

} // namespace LmTest
