#include <Lumarith/SlStructure/LmIReader.h>

namespace SlStructure
{

const char* const LmIReader::_cModelFileExtension = "xml";
const char* const LmIReader::_cNodeFileExtension = "nodes";
const char* const LmIReader::_cBrickFileExtension = "bricks";
const char* const LmIReader::_cFileSymbolSeperator = "_";
const char* const LmIReader::_cBrickWidthSymbol = "BR";
const char* const LmIReader::_cBrickBorderSizeSymbol = "B";
const char* const LmIReader::_cLODIndexSymbol = "L";
const char* const LmIReader::_cDataChannelIndexSymbol = "C";
const char* const LmIReader::_cModelElementName = "Model";
const char* const LmIReader::_cModelDirectoryAttributeName = "directory";
const char* const LmIReader::_cModelNbLODAttributeName = "nbLevels";
const char* const LmIReader::_cNodeTreeElementName = "NodeTree";
const char* const LmIReader::_cBrickDataElementName = "BrickData";
const char* const LmIReader::_cBrickResolutionAttributeName = "brickResolution";
const char* const LmIReader::_cBrickBorderSizeAttributeName = "borderSize";
const char* const LmIReader::_cBrickDataChannelElementName = "Channel";
const char* const LmIReader::_cBrickDataTypeAttributeName = "type";
const char* const LmIReader::_cNameAttributeName = "name";
const char* const LmIReader::_cIdAttributeName = "id";
const char* const LmIReader::_cFilenameAttributeName = "filename";
const char* const LmIReader::_cLODElementName = "Level";

LmIReader::LmIReader() = default;

LmIReader::~LmIReader() = default;

bool LmIReader::read(const char* /*pFilename*/)
{
    return false;
}

} // namespace SlStructure
