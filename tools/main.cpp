// kspack: the command line of the KSPACK16 kit. Expands and writes gzip
// members and zip entries, builds and reads cabinets, and prepares
// installation media for the bootstrapper.
#include "tools/commands.h"
#include "tools/base/help_text.h"
#include "tools/base/interrupts.h"

int command_status = kExitOk;

int main(int argc, char **argv)
{
    CLI::App app{"Compress, expand and package files for installation media", "kspack"};
    app.set_version_flag("--version", std::string("kspack ") + KSPACK_VERSION);
    app.footer(exit_status_help() + " kspack COMMAND --help describes each command.");
    app.require_subcommand(1);
    app.fallthrough(false);
    add_cab_command(app);
    add_unzip_command(app);
    add_zip_command(app);
    add_media_command(app);

    // Every subcommand's help ends with the exit statuses, and every one
    // answers --version.
    std::vector<CLI::App *> pending = app.get_subcommands({});
    while (!pending.empty()) {
        CLI::App *command = pending.back();
        pending.pop_back();
        const std::string footer = command->get_footer();
        if (footer.find("Exit status") == std::string::npos)
            command->footer((footer.empty() ? "" : footer + "\n") + exit_status_help());
        command->set_version_flag("--version", std::string("kspack ") + KSPACK_VERSION);
        for (CLI::App *inner : command->get_subcommands({}))
            pending.push_back(inner);
    }
    use_kspack_help(&app);
    install_interrupt_cleanup();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    return command_status;
}
