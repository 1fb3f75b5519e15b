// lumarith: prepares sparse voxel models on disk (generate a raw volume, voxelize it, inspect a model) and
// renders them.

#include "LmCommands.h"

#include <CLI/CLI.hpp>

int main(int argc, char** argv)
{
    CLI::App app("Prepares multi-level sparse voxel models from raw volumes and renders them.", "lumarith");
    app.require_subcommand(1);
    app.fallthrough(false);

    int status = 0;
    LmApp::addGenerateCommand(app, status);
    LmApp::addVoxelizeCommand(app, status);
    LmApp::addInspectCommand(app, status);
    LmApp::addRenderCommand(app, status);

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        // Usage errors exit with 2, the convention of command-line tools; --help exits with 0.
        return app.exit(error) == 0 ? 0 : 2;
    }
    return status;
}
