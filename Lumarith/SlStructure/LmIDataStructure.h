#pragma once
// Abstract sparse voxel data structure held by a pipeline.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlCore/LmISerializable.h>

namespace SlStructure
{

class LUMARITH_EXPORT LmIDataStructure : public SlCore::LmISerializable
{
public:
    // Runs this class's own finalize; a derived override is not reached from here.
    ~LmIDataStructure() override;

    virtual void finalize();

protected:
    LmIDataStructure();
};

} // namespace SlStructure
