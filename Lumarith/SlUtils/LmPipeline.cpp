/*
 * Gives each pipeline accessor a default body that returns null whatever the index, so a derived
 * class overrides just the parts it has and callers must test the result.
 */
#include <Lumarith/SlUtils/LmPipeline.h>

namespace SlUtils
{

LmPipeline::LmPipeline() = default;

LmPipeline::~LmPipeline() = default;

// The destructor above does not call this, so a derived class that releases resources here needs
// an explicit call.
void LmPipeline::finalize() {}

const SlStructure::LmIDataStructure* LmPipeline::getDataStructure() const
{
    return nullptr;
}

SlStructure::LmIDataStructure* LmPipeline::editDataStructure()
{
    return nullptr;
}

const SlStructure::LmIDataProductionManager* LmPipeline::getCache() const
{
    return nullptr;
}

SlStructure::LmIDataProductionManager* LmPipeline::editCache()
{
    return nullptr;
}

const SlCore::LmIProvider* LmPipeline::getProducer(unsigned int /*pIndex*/) const
{
    return nullptr;
}

SlCore::LmIProvider* LmPipeline::editProducer(unsigned int /*pIndex*/)
{
    return nullptr;
}

const SlRendering::LmIRenderer* LmPipeline::getRenderer(unsigned int /*pIndex*/) const
{
    return nullptr;
}

SlRendering::LmIRenderer* LmPipeline::editRenderer(unsigned int /*pIndex*/)
{
    return nullptr;
}

} // namespace SlUtils
