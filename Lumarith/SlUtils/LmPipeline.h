#pragma once
// Base class of application pipelines: every accessor answers null until the application
// overrides it to return its own parts.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlCore/LmIPipeline.h>

namespace SlCore
{
class LmIProvider;
} // namespace SlCore

namespace SlRendering
{
class LmIRenderer;
} // namespace SlRendering

namespace SlStructure
{
class LmIDataStructure;
class LmIDataProductionManager;
} // namespace SlStructure

namespace SlUtils
{

class LUMARITH_EXPORT LmPipeline : public SlCore::LmIPipeline
{
public:
    ~LmPipeline() override;

    virtual void finalize();

    virtual const SlStructure::LmIDataStructure* getDataStructure() const;
    virtual SlStructure::LmIDataStructure* editDataStructure();

    // The pipeline's cache, reached as the manager of data production.
    virtual const SlStructure::LmIDataProductionManager* getCache() const;
    virtual SlStructure::LmIDataProductionManager* editCache();

    virtual const SlCore::LmIProvider* getProducer(unsigned int pIndex) const;
    virtual SlCore::LmIProvider* editProducer(unsigned int pIndex);

    virtual const SlRendering::LmIRenderer* getRenderer(unsigned int pIndex) const;
    virtual SlRendering::LmIRenderer* editRenderer(unsigned int pIndex);

protected:
    LmPipeline();
};

} // namespace SlUtils
