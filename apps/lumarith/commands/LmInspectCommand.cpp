// lumarith inspect: reads a model description and checks every file it lists against the node and brick
// layouts: sizes, well-formed node words, brick indices in range and used once.

#include <apps/lumarith/commands/LmCommands.h>
#include <apps/lumarith/commands/LmNonEmptyPath.h>
#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/model/LmVolumeFormat.h>

#include <Lumarith/SlStructure/LmReader.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <endian.h>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace LmApp
{
namespace
{

typedef SlVoxelizer::LmDataTypeHandler Types;
typedef SlVoxelizer::LmLevelFormat Format;

// CLI11 writes the parsed values into these fields through references taken in addInspectCommand,
// so the object must stay in place until parsing ends.
struct InspectOptions
{
    std::string model;
    bool json = false;
    bool verbose = false;
};

typedef LmModelBrickFile BrickFile;
typedef LmModelLevel Level;
typedef LmModelReport Model;

std::string jsonText(const std::string& pText)
{
    std::string out = "\"";
    for (const char c : pText)
    {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20)
        {
            // The escape takes six characters and the terminator one, so eight bytes hold it.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        else
            out += c;
    }
    return out + "\"";
}

// An empty vector gives [], so the report keeps its fields when there are no faults or channels.
std::string jsonList(const std::vector<std::string>& pTexts)
{
    std::string out = "[";
    for (size_t i = 0; i < pTexts.size(); ++i)
        out += (i ? ", " : "") + jsonText(pTexts[i]);
    return out + "]";
}

// Nodes of level pIndex; 0 for an index whose 8^pIndex has no 64-bit value, which only a broken
// description lists (its files are named as faults).
uint64_t levelNodes(unsigned int pIndex)
{
    // A level has 8^pIndex nodes, that is 2^(3 pIndex): index 21 gives 2^63 and still fits, index
    // 22 would need 2^66 and yields 0. Widening before the product keeps a huge index from
    // wrapping to a small one.
    return 3 * uint64_t(pIndex) < 64 ? Format::getNodeCount(pIndex) : 0;
}

// Share of the level's nodes that have a brick, as a fraction: 16 bricks on the 64 nodes of level
// 2 give 0.25. The zero that levelNodes returns for an impossible index gives 0 instead of a
// division by zero.
double levelOccupancy(uint64_t pBricks, uint64_t pNodes)
{
    return pNodes != 0 ? static_cast<double>(pBricks) / static_cast<double>(pNodes) : 0.0;
}

// Collects the whole document first and writes it with one call; a failed write is noticed by the
// caller's flush. Byte counts appear as the report holds them, whereas printTable raises negative
// ones to 0.
void printJson(const Model& pModel, bool pConsistent)
{
    std::ostringstream out;
    out << "{\n  \"model\": " << jsonText(pModel.description) << ",\n  \"resolution\": " << pModel.resolution
        << ",\n  \"brickWidth\": " << pModel.brickWidth
        << ",\n  \"channels\": " << jsonList(pModel.channelTypes) << ",\n  \"levels\": [";
    for (size_t i = 0; i < pModel.levels.size(); ++i)
    {
        const Level& level = pModel.levels[i];
        const uint64_t nodes = levelNodes(level.index);
        out << (i ? "," : "") << "\n    {\"level\": " << level.index << ", \"nodes\": " << nodes
            << ", \"bricks\": " << level.bricks << ", \"occupancy\": " << levelOccupancy(level.bricks, nodes)
            << ", \"nodeFile\": {\"path\": " << jsonText(level.nodeFile) << ", \"bytes\": " << level.nodeBytes
            << "}, \"brickFiles\": [";
        for (size_t c = 0; c < level.brickFiles.size(); ++c)
            out << (c ? ", " : "") << "{\"path\": " << jsonText(level.brickFiles[c].path)
                << ", \"bytes\": " << level.brickFiles[c].bytes << "}";
        out << "], \"faults\": " << jsonList(level.faults) << "}";
    }
    out << "\n  ],\n  \"faults\": " << jsonList(pModel.faults)
        << ",\n  \"consistent\": " << (pConsistent ? "true" : "false") << "\n}\n";
    std::fputs(out.str().c_str(), stdout);
}

void printTable(const Model& pModel, bool pConsistent)
{
    std::string channels;
    for (size_t c = 0; c < pModel.channelTypes.size(); ++c)
        channels += (c ? ", " : "") + pModel.channelTypes[c];
    std::printf("model: %s\n", pModel.description.c_str());
    std::printf("resolution %u, %zu level%s, brick width %u, channels: %s\n", pModel.resolution,
                pModel.levels.size(), pModel.levels.size() == 1 ? "" : "s", pModel.brickWidth,
                channels.empty() ? "none" : channels.c_str());
    std::printf("%5s %12s %12s %10s %12s %14s  %s\n", "level", "nodes", "bricks", "occupancy", "node bytes",
                "brick bytes", "state");
    for (const Level& level : pModel.levels)
    {
        const uint64_t nodes = levelNodes(level.index);
        long long brickBytes = 0;
        // A negative size counts as 0, so it cannot lower the sum of the others: sizes of -1 and
        // 4096 add up to 4096.
        for (const BrickFile& brick : level.brickFiles)
            brickBytes += std::max(0LL, brick.bytes);
        // The brick count of a level that was not scanned is shown as a question mark, so that it
        // is not mistaken for a result. Occupancy is printed in percent here, but as a fraction in
        // the JSON report.
        std::printf("%5u %12llu %12s %9.2f%% %12lld %14lld  %s\n", level.index,
                    static_cast<unsigned long long>(nodes),
                    level.scanned ? std::to_string(level.bricks).c_str() : "?",
                    100.0 * levelOccupancy(level.bricks, nodes), std::max(0LL, level.nodeBytes), brickBytes,
                    level.faults.empty() ? "ok" : "FAULTY");
    }
    std::printf("%s\n", pConsistent ? "consistent" : "inconsistent");
}

// Returns the process status: 0 only if the description was read, no fault was found and the
// report reached stdout. Faults do not stop the report; it is printed first and then each fault by
// itself.
int runInspect(const InspectOptions& pOptions)
{
    LmModelCheck check(pOptions.model);
    std::string error;
    if (!check.readDescription(pOptions.verbose, error))
    {
        // Scripts reading --json get an answer on stdout whatever went wrong.
        if (pOptions.json)
            std::printf("{\n  \"model\": %s,\n  \"error\": %s,\n  \"consistent\": false\n}\n",
                        jsonText(pOptions.model).c_str(), jsonText(error).c_str());
        printError(error);
        return 1;
    }
    {
        // The inner scope destroys the progress bar before anything of the report is printed.
        LmProgressBar progress;
        check.checkFiles(progress);
    }
    const Model& model = check.report();
    const std::vector<std::string> faults = check.faults();
    const bool consistent = faults.empty();
    if (pOptions.json)
        printJson(model, consistent);
    else
        printTable(model, consistent);
    // Flushing here puts the report out ahead of the fault messages and reveals a failed write,
    // such as on a full disk, which makes the status 1 even for a consistent model.
    const bool written = flushOutput();
    for (const std::string& fault : faults)
        printError(fault);
    return consistent && written ? 0 : 1;
}

} // namespace

void addInspectCommand(CLI::App& pApp, int& pStatus)
{
    // Shared ownership is needed because this function returns before the command line is parsed:
    // the callback's copy of the pointer keeps the fields bound below alive. pStatus is captured
    // by reference, so the caller's variable must outlive the parse as well.
    auto options = std::make_shared<InspectOptions>();
    CLI::App* command = pApp.add_subcommand("inspect", "Check a model description and every file it lists");
    command->footer("Exits with 1 and names each fault when a file is missing, has the wrong size, or\n"
                    "its node words are malformed (bit 31 set, brick index out of range or used twice).");
    command->add_option("MODEL", options->model, "Model description (NAME.xml)")
        ->required()
        ->check(nonEmptyPath())
        ->type_name("MODEL.xml");
    command->add_flag("--json", options->json, "Print the report as JSON");
    command->add_flag("--verbose", options->verbose, "Print the description reader's lines on stdout");
    command->callback(
        [options, &pStatus]()
        {
            // An exception ends here as a message and status 1 instead of passing through CLI11's
            // parser to the caller.
            try
            {
                pStatus = runInspect(*options);
            }
            catch (const std::exception& error)
            {
                printError(std::string("inspect failed: ") + error.what());
                pStatus = 1;
            }
        });
}

} // namespace LmApp
