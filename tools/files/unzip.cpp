// kspack unzip: expands gzip files and single-entry zip files, as gzip -d
// does.
//
//   kspack unzip [-t] [-c | -o PATH] [-f] [-k | --rm] [-q | -v] [FILE...]
//
// Each FILE is expanded into FILE without its suffix (.gz, .z, -gz, .zip;
// .tgz becomes .tar) beside it; a name without one of these suffixes is
// refused unless -o names the output. "-" or no FILE expands standard input
// to standard output. Every member of a multi-member gzip file is expanded,
// one after the other, through the library's expand_all_members; a zip
// archive of more than one entry is refused (kspack reads single-entry
// archives). -t expands and verifies without writing anything.
#include <cctype>
#include <memory>
#include <string>

#include "exports/expand_stream.h"
#include "tools/commands.h"
#include "tools/base/report.h"
#include "tools/files/file_command.h"

namespace {

struct SuffixRule {
    const char *suffix;       // compared without regard to case
    const char *replacement;  // what takes its place
};

constexpr SuffixRule kSuffixRules[] = {
    {".tgz", ".tar"}, {".gz", ""}, {"-gz", ""}, {".z", ""}, {".zip", ""},
};

bool ends_with_ignoring_case(const std::string &text, const std::string &suffix)
{
    if (text.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        unsigned char a = text[text.size() - suffix.size() + i], b = suffix[i];
        if (std::tolower(a) != std::tolower(b))
            return false;
    }
    return true;
}

std::string expanded_name(const std::string &input, std::string *problem)
{
    size_t slash = input.find_last_of("/\\");
    std::string file = slash == std::string::npos ? input : input.substr(slash + 1);
    for (const SuffixRule &rule : kSuffixRules) {
        std::string suffix = rule.suffix;
        if (file.size() > suffix.size() && ends_with_ignoring_case(file, suffix)) {
            std::string replacement = rule.replacement;
            // A.TGZ becomes A.TAR: the replacement follows the suffix's case.
            if (!replacement.empty() && std::isupper(static_cast<unsigned char>(file[file.size() - 1])))
                for (char &c : replacement)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
            return input.substr(0, input.size() - suffix.size()) + replacement;
        }
    }
    *problem = "unknown suffix (not .gz, .z, -gz, .tgz or .zip); not expanded (-o names the output)";
    return "";
}

// The input's buffer (the context), handed to the engine a whole buffer at
// a time.
size_t input_block_source(const uint8_t **bytes, void *context)
{
    auto *input = static_cast<InputFile *>(context);
    if (input->next == input->end && !refill_input(input))
        return 0;
    *bytes = input->next;
    const size_t n = size_t(input->end - input->next);
    input->next = input->end;
    return n;
}

bool write_expanded(const uint8_t *bytes, size_t count, void *context)
{
    return write_output(static_cast<OutputTarget *>(context), bytes, count);
}

TransformResult expand_input(InputFile *input, OutputTarget *output)
{
    ExpandOutcome outcome;
    expand_all_members_in_blocks(input_block_source, input, write_expanded, output, &outcome);
    switch (outcome.stop) {
    case ExpandStop::complete:
        break;
    case ExpandStop::trailing_garbage:
        report_warning(input->name, "trailing garbage ignored (after " + std::to_string(outcome.members) +
                                        (outcome.members == 1 ? " gzip member)" : " gzip members)"));
        break;
    case ExpandStop::write_failed:
        report_os_error(output->name, output->write_error);
        return {false, 0};
    case ExpandStop::multiple_entries:
        report_engine_error(input->name,
                            "is a zip archive of more than one entry; kspack reads single-entry archives only",
                            outcome.status);
        return {false, 0};
    case ExpandStop::failed:
        if (input->read_error != 0)
            report_os_error(input->name, input->read_error);
        else
            report_engine_error(input->name, expand_failure_reason(outcome.status, input->at_end), outcome.status);
        return {false, 0};
    }
    return {true, int64_t(outcome.output_bytes)};
}

}  // namespace

void add_unzip_command(CLI::App &app)
{
    auto options = std::make_shared<FileCommandOptions>();
    CLI::App *unzip = app.add_subcommand("unzip", "Expand gzip files (all members) and single-entry zip files");
    unzip->footer(file_command_exit_help());
    unzip->add_flag("-t,--test", options->test, "Check that each FILE expands and verifies; write nothing");
    add_file_options(unzip, options.get());
    unzip->add_option("FILE", options->files,
                      "Files to expand: FILE.gz gives FILE (\"-\" or none: standard input to standard output)");
    unzip->callback([options] {
        FileCommand command;
        command.verb = "unzip";
        command.output_is_compressed = false;
        command.input_is_compressed = true;
        command.output_name = expanded_name;
        command.transform = expand_input;
        command_status = run_file_command(command, *options);
    });
}
