#pragma once
// Builds the coarser levels of a model, down to level 0, from its finest level: each level from the one
// below it, then its borders, each the way the conversion's route says. The level next to the finest may come
// built already (with its borders) from a conversion that wrote both at once; it is then only reported, as
// its build would report it.

#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>

#include <memory>
#include <string>

namespace SlVoxelizer
{

class LmProgressObserver;

class LmPyramidBuilder
{
public:
    // The model's resolution and channel types are the route's. pObserver null prints the console lines.
    LmPyramidBuilder(const std::string& pFileName, const LmConversionRoute& pRoute,
                     LmProgressObserver* pObserver);
    ~LmPyramidBuilder();

    // The level below the finest, built with it by a conversion whose route builds it
    // (LmConversionRoute::buildsLevelBelowFinest), its borders filled, and still open, so that its store
    // knows its borders are filled.
    void setBuiltLevel(std::unique_ptr<LmDataStructureIOHandler> pLevel);

    // False (with a message on stderr) when the resolution has no finest level or a level's files fail.
    bool build();

private:
    bool buildLevels();

    std::string _fileName;
    LmConversionRoute _route;
    LmProgressObserver* _observer;
    std::unique_ptr<LmDataStructureIOHandler> _builtLevel;
};

} // namespace SlVoxelizer
