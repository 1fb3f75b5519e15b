#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cctype>
#include <limits>

namespace SlVoxelizer
{

namespace
{

// Walks a name backwards from its end; every step either consumes what it expects or fails.
class BackwardReader
{
public:
    explicit BackwardReader(const std::string& pText) : _text(pText), _end(pText.size()) {}

    bool literal(const char* pSuffix)
    {
        const std::string suffix(pSuffix);
        if (_end < suffix.size() || _text.compare(_end - suffix.size(), suffix.size(), suffix) != 0)
        {
            return false;
        }
        _end -= suffix.size();
        return true;
    }

    // A non-empty run of decimal digits; pValue saturates at UINT64_MAX beyond 32 bits.
    bool number(std::string& pText, uint64_t& pValue)
    {
        size_t begin = _end;
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(_text[begin - 1])))
        {
            --begin;
        }
        if (begin == _end)
        {
            return false;
        }
        pText = _text.substr(begin, _end - begin);
        pValue = 0;
        for (char digit : pText)
        {
            pValue = pValue * 10 + static_cast<uint64_t>(digit - '0');
            if (pValue > std::numeric_limits<uint32_t>::max())
            {
                pValue = std::numeric_limits<uint64_t>::max();
                break;
            }
        }
        _end = begin;
        return true;
    }

    bool number(uint64_t& pValue)
    {
        std::string text;
        return number(text, pValue);
    }

    // A non-empty run of letters and digits.
    bool word(std::string& pWord)
    {
        size_t begin = _end;
        while (begin > 0 && std::isalnum(static_cast<unsigned char>(_text[begin - 1])))
        {
            --begin;
        }
        if (begin == _end)
        {
            return false;
        }
        pWord = _text.substr(begin, _end - begin);
        _end = begin;
        return true;
    }

    std::string rest() const { return _text.substr(0, _end); }

private:
    const std::string& _text;
    size_t _end;
};

// Reads "_BR<W>_B1_L<L>" backwards, the part common to both kinds of names.
bool readLevelPart(BackwardReader& pReader, LmLevelFormat::FileName& pName)
{
    return pReader.number(pName.level) && pReader.literal("_B1_L") &&
           pReader.number(pName.brickWidthText, pName.brickWidth) && pReader.literal("_BR");
}

} // namespace

unsigned int LmLevelFormat::getFinestLevel(unsigned int pResolution, unsigned int pBrickWidth)
{
    unsigned int level = 0;
    for (unsigned int nodes = pBrickWidth != 0 ? pResolution / pBrickWidth : 0; nodes > 1; nodes >>= 1)
    {
        ++level;
    }
    return level;
}

std::string LmLevelFormat::getFileNameNode(const std::string& pBaseName, unsigned int pLevel,
                                           unsigned int pBrickWidth)
{
    return pBaseName + "_BR" + std::to_string(pBrickWidth) + "_B1_L" + std::to_string(pLevel) + ".nodes";
}

std::string LmLevelFormat::getFileNameBrick(const std::string& pBaseName, unsigned int pLevel,
                                            unsigned int pBrickWidth, unsigned int pChannel,
                                            const std::string& pTypeName)
{
    return pBaseName + "_BR" + std::to_string(pBrickWidth) + "_B1_L" + std::to_string(pLevel) + "_C" +
           std::to_string(pChannel) + "_" + pTypeName + ".bricks";
}

LmLevelFormat::FileName LmLevelFormat::parseFileName(const std::string& pPath)
{
    FileName name;
    if (pPath.size() > cMaxFileNameLength)
    {
        return name;
    }
    BackwardReader reader(pPath);
    if (reader.literal(".nodes"))
    {
        if (readLevelPart(reader, name))
        {
            name.kind = FileName::eNodeFile;
            name.baseName = reader.rest();
        }
        return name;
    }
    if (reader.literal(".bricks") && reader.word(name.typeName) && reader.literal("_") &&
        reader.number(name.channel) && reader.literal("_C") && readLevelPart(reader, name))
    {
        name.kind = FileName::eBrickFile;
        name.baseName = reader.rest();
    }
    return name;
}

} // namespace SlVoxelizer
