#include <Lumarith/SlStructure/LmIWriter.h>

namespace SlStructure
{

const char* const LmIWriter::_cModelFileExtension = "xml";
const char* const LmIWriter::_cNodeFileExtension = "nodes";
const char* const LmIWriter::_cBrickFileExtension = "bricks";
const char* const LmIWriter::_cFileSymbolSeperator = "_";
const char* const LmIWriter::_cBrickWidthSymbol = "BR";
const char* const LmIWriter::_cBrickBorderSizeSymbol = "B";
const char* const LmIWriter::_cLODIndexSymbol = "L";
const char* const LmIWriter::_cDataChannelIndexSymbol = "C";
const char* const LmIWriter::_cModelElementName = "Model";
const char* const LmIWriter::_cModelDirectoryAttributeName = "directory";
const char* const LmIWriter::_cModelNbLODAttributeName = "nbLevels";
const char* const LmIWriter::_cNodeTreeElementName = "NodeTree";
const char* const LmIWriter::_cBrickDataElementName = "BrickData";
const char* const LmIWriter::_cBrickResolutionAttributeName = "brickResolution";
const char* const LmIWriter::_cBrickBorderSizeAttributeName = "borderSize";
const char* const LmIWriter::_cBrickDataChannelElementName = "Channel";
const char* const LmIWriter::_cBrickDataTypeAttributeName = "type";
const char* const LmIWriter::_cNameAttributeName = "name";
const char* const LmIWriter::_cIdAttributeName = "id";
const char* const LmIWriter::_cFilenameAttributeName = "filename";
const char* const LmIWriter::_cLODElementName = "Level";

LmIWriter::LmIWriter() = default;

LmIWriter::~LmIWriter() = default;

bool LmIWriter::write()
{
    return false;
}

} // namespace SlStructure
