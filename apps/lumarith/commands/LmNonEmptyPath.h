#pragma once
// The check of the commands' path options and arguments: an empty path names no file, and is refused as a
// usage error before any work.

#include <CLI/CLI.hpp>

namespace LmApp
{

const CLI::Validator& nonEmptyPath();

} // namespace LmApp
