// The --help texts (see help_text.h). The text is made by a formatter
// function of our own, so that nothing of the parser's own notation (type
// names, counts, defaults, "Excludes:") shows; each option says what it
// does in its own one-line description.
#include "tools/base/help_text.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

constexpr size_t kNameColumn = 24;

std::map<const CLI::App *, std::string> &usages()
{
    static std::map<const CLI::App *, std::string> table;
    return table;
}

// "kspack zip": the program's name and the commands down to this one.
std::string command_path(const CLI::App *app)
{
    if (app->get_parent() == nullptr)
        return "kspack";
    return command_path(app->get_parent()) + " " + app->get_name();
}

// The value an option takes, as the help names it: "PATH", "SUF", "N".
std::string value_name(const CLI::Option *option)
{
    std::string type = option->get_type_name();
    type = type.substr(0, type.find(':'));
    return option->get_type_size() == 0 || type.empty() ? "" : " " + type;
}

std::string option_names(const CLI::Option *option)
{
    std::string names;
    for (const std::string &s : option->get_snames())
        names += (names.empty() ? "-" : ", -") + s;
    for (const std::string &l : option->get_lnames())
        names += (names.empty() ? "--" : ", --") + l;
    return names + value_name(option);
}

// Where gzip's help puts an option: its letter, lower case before upper,
// digits after every letter.
std::string sort_key(const CLI::Option *option)
{
    const std::string name = option->get_snames().empty() ? option->get_lnames().front() : option->get_snames().front();
    const unsigned char first = name.front();
    if (std::isdigit(first))
        return "~" + name;
    return std::string(1, char(std::tolower(first))) + (std::isupper(first) ? "1" : "0") + name;
}

std::string help_line(const std::string &names, const std::string &description)
{
    std::string line = "  " + names;
    line += names.size() + 2 < kNameColumn ? std::string(kNameColumn - names.size() - 2, ' ') : "  ";
    return line + description + "\n";
}

std::string default_usage(const CLI::App *app)
{
    std::string usage = command_path(app) + " [OPTION]...";
    if (!app->get_subcommands({}).empty())
        return usage + " COMMAND ...";
    for (const CLI::Option *p : app->get_options([](const CLI::Option *o) { return o->get_positional(); })) {
        const bool many = p->get_expected_max() > 1;
        const std::string name = p->get_name();
        usage += p->get_required() ? " " + name + (many ? "..." : "") : " [" + name + "]" + (many ? "..." : "");
    }
    return usage;
}

std::string options_part(const CLI::App *app)
{
    std::vector<const CLI::Option *> options = app->get_options(
        [](const CLI::Option *o) { return !o->get_positional() && !o->get_group().empty(); });
    std::stable_sort(options.begin(), options.end(),
                     [](const CLI::Option *a, const CLI::Option *b) { return sort_key(a) < sort_key(b); });
    std::string text;
    for (const CLI::Option *o : options)
        text += help_line(option_names(o), o->get_description());
    return text;
}

std::string arguments_part(const CLI::App *app)
{
    std::string text;
    for (const CLI::Option *p : app->get_options([](const CLI::Option *o) { return o->get_positional(); }))
        text += help_line(p->get_name(), p->get_description());
    return text;
}

std::string commands_part(const CLI::App *app)
{
    std::string text;
    for (const CLI::App *sub : app->get_subcommands({}))
        text += help_line(sub->get_name(), sub->get_description());
    return text;
}

std::string help_of(const CLI::App *app)
{
    auto found = usages().find(app);
    std::string text = "Usage: " + (found != usages().end() ? found->second : default_usage(app)) + "\n";
    text += app->get_description() + "\n";
    const std::string commands = commands_part(app);
    if (!commands.empty())
        text += "\nCommands:\n" + commands;
    const std::string arguments = arguments_part(app);
    if (!arguments.empty())
        text += "\nArguments:\n" + arguments;
    text += "\nOptions:\n" + options_part(app);
    const std::string footer = app->get_footer();
    return footer.empty() ? text : text + "\n" + footer + "\n";
}

}  // namespace

void set_usage(CLI::App *command, const std::string &usage)
{
    usages()[command] = usage;
}

void use_kspack_help(CLI::App *app)
{
    app->formatter_fn([](const CLI::App *shown, std::string, CLI::AppFormatMode) { return help_of(shown); });
    for (CLI::App *sub : app->get_subcommands({}))
        use_kspack_help(sub);
}
