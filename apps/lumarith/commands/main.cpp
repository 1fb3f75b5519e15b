// lumarith: prepares sparse voxel models on disk (generate a raw volume, voxelize it, inspect a model) and
// renders them.

#include <apps/lumarith/commands/LmCommands.h>
#include <apps/lumarith/model/LmConsole.h>

#include <Lumarith/SlCore/LmVersion.h>

#include <CLI/CLI.hpp>

#include <csignal>
#include <string>

int main(int argc, char** argv)
{
    // Under a file-size limit ("ulimit -f") a write beyond it then fails with EFBIG, which every
    // command reports and cleans up after, instead of the signal ending the process mid-file.
    std::signal(SIGXFSZ, SIG_IGN);

    CLI::App app("Prepares multi-level sparse voxel models from raw volumes and renders them.", "lumarith");
    app.require_subcommand(1);
    app.fallthrough(false);
    app.set_version_flag("--version", "lumarith " + SlCore::LmVersion::getVersion());

    int status = 0;
    LmApp::addGenerateCommand(app, status);
    LmApp::addVoxelizeCommand(app, status);
    LmApp::addInspectCommand(app, status);
    LmApp::addRenderCommand(app, status);
    LmApp::addViewCommand(app, status);

    // A mistyped command would otherwise read as a missing one.
    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && first != "generate" && first != "voxelize" &&
        first != "inspect" && first != "render" && first != "view")
    {
        LmApp::printError(std::string("unknown command '") + argv[1] +
                          "' (commands: generate, voxelize, inspect, render, view; see lumarith --help)");
        return 2;
    }
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::CallForHelp& request)
    {
        return app.exit(request);
    }
    catch (const CLI::CallForAllHelp& request)
    {
        return app.exit(request);
    }
    catch (const CLI::CallForVersion& request)
    {
        return app.exit(request);
    }
    catch (const CLI::ParseError& error)
    {
        // Usage errors exit with 2, the convention of command-line tools, in the one-line form of every
        // other error.
        const CLI::App* command = app.get_subcommands().empty() ? &app : app.get_subcommands().back();
        LmApp::printError(std::string(error.what()) + " (see " +
                          (command == &app ? std::string("lumarith") : "lumarith " + command->get_name()) +
                          " --help)");
        return 2;
    }
    return status;
}
