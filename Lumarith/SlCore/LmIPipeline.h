#pragma once
// Abstract pipeline: the bundle of one data structure, one cache and numbered producers
// and renderers that an application drives.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlCore/LmISerializable.h>

namespace SlCore
{

class LUMARITH_EXPORT LmIPipeline : public LmISerializable
{
public:
    ~LmIPipeline() override;

protected:
    LmIPipeline();
};

} // namespace SlCore
