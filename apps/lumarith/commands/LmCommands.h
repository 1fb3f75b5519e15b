#pragma once
// The subcommands of the lumarith program. Each adds itself to the application; when it runs, its exit
// status is stored in pStatus.

namespace CLI
{
class App;
}

namespace LmApp
{

void addGenerateCommand(CLI::App& pApp, int& pStatus);
void addVoxelizeCommand(CLI::App& pApp, int& pStatus);
void addInspectCommand(CLI::App& pApp, int& pStatus);
void addRenderCommand(CLI::App& pApp, int& pStatus);
void addViewCommand(CLI::App& pApp, int& pStatus);

} // namespace LmApp
