#pragma once
// Abstract data provider: produces the nodes and bricks that the data structure asks for,
// working for one data structure and one data production manager.

#include <Lumarith/LumarithExport.h>

namespace SlStructure
{
class LmIDataStructure;
class LmIDataProductionManager;
} // namespace SlStructure

namespace SlCore
{

class LUMARITH_EXPORT LmIProvider
{
public:
    // Runs this class's own finalize; a derived override is not reached from here.
    virtual ~LmIProvider();

    // Attaches the provider to the parts it works for. The empty body may be called by
    // an override.
    virtual void initialize(SlStructure::LmIDataStructure* pDataStructure,
                            SlStructure::LmIDataProductionManager* pDataProductionManager) = 0;

    virtual void finalize();

    // Fills the cache with what pNbElements requests ask for. pRequests and pLocations
    // are device arrays of pNbElements entries: the addresses of the requesting nodes
    // and the cache locations that receive the produced data, in the same order.
    virtual void produceNodes(unsigned int pNbElements, const unsigned int* pRequests,
                              const unsigned int* pLocations) = 0;
    virtual void produceBricks(unsigned int pNbElements, const unsigned int* pRequests,
                               const unsigned int* pLocations) = 0;

protected:
    LmIProvider();
};

} // namespace SlCore
