/*
 * Builds one shared CLI11 validator on first use; its function returns an error text, or nothing
 * for acceptance.
 */
#include <apps/lumarith/commands/LmNonEmptyPath.h>

#include <string>

namespace LmApp
{

const CLI::Validator& nonEmptyPath()
{
    static const CLI::Validator check(
        [](std::string& pPath)
        { return pPath.empty() ? std::string("an empty path names no file") : std::string(); },
        "", "non-empty path");
    return check;
}

} // namespace LmApp
