// Model descriptions read by the model reader. A refused description lists no file; an accepted one
// stays within the loader's tag bound.

#include <tests/fuzz/LmFuzzSupport.h>

#include <Lumarith/SlStructure/LmReader.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    static const std::string path = LmFuzz::scratchFile("model.xml");
    const std::string text(reinterpret_cast<const char*>(pData), pSize);
    LmFuzz::writeFile(path, text);

    SlStructure::LmReader reader;
    // Left over from a previous description, which a new read must forget.
    static const std::string other = LmFuzz::scratchFile("other.xml");
    LmFuzz::writeFile(other,
                      "<Model directory=\"d\" nbLevels=\"1\"><NodeTree><Level id=\"0\" filename=\"n\"/>"
                      "</NodeTree><BrickData brickResolution=\"8\"/></Model>");
    reader.read(other.c_str());
    LmFuzz::check(reader.getFilenames().size() == 1, "the previous description is read");

    if (reader.read(path.c_str()))
    {
        LmFuzz::check(LmFuzz::tagCount(text) <= 1024, "an accepted description holds at most 1024 tags");
    }
    else
    {
        LmFuzz::check(reader.getFilenames().empty(), "a refused description lists no file");
    }
    return 0;
}
