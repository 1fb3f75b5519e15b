#pragma once
// Abstract manager of data production: the part of a pipeline that gathers requests for
// missing data and hands them to the producers (a pipeline's cache is reached as one).

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlCore/LmISerializable.h>

namespace SlStructure
{

class LUMARITH_EXPORT LmIDataProductionManager : public SlCore::LmISerializable
{
public:
    ~LmIDataProductionManager() override;

protected:
    LmIDataProductionManager();
};

} // namespace SlStructure
