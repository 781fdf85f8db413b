// kspack unzip SOURCE DESTINATION: expands a gzip member or a single zip
// entry through the library's UNZIP and reports its status.
#include <string>

#include "include/kspack16.h"
#include "tools/cli_common.h"
#include "tools/commands.h"
#include "tools/progress.h"

void add_unzip_command(CLI::App &app)
{
    auto *cmd = app.add_subcommand("unzip", "Expand a gzip file or a single-entry zip file");
    cmd->footer("Exit status: 0 success, 1 failure (\"kspack: STATUS: MESSAGE\" on stderr), 2 usage.");
    auto source = std::make_shared<std::string>();
    auto destination = std::make_shared<std::string>();
    cmd->add_option("SOURCE", *source, "The compressed file (a gzip member or a zip entry)")->required();
    cmd->add_option("DESTINATION", *destination, "The expanded file to write (created or emptied)")->required();
    cmd->callback([source, destination] {
        uint16_t status = run_with_progress("unzip " + *source, *source,
                                            [&] { return UNZIP(source->c_str(), destination->c_str()); });
        command_status = report_engine_status(status);
    });
}
