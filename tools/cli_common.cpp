/*
 * Turns failures into a stderr message plus the exit status to return, and splits list text into
 * lines.
 */
#include "tools/cli_common.h"

#include <cstdio>

#include "common/error_code.h"

int report_engine_status(uint16_t status)
{
    if (status == 0)
        return 0;
    std::fprintf(stderr, "kspack: %u: %s\n", unsigned(status), error_message(status));
    return 1;
}

int report_failure(const std::string &text)
{
    std::fprintf(stderr, "kspack: %s\n", text.c_str());
    return 1;
}

std::vector<std::string> split_list_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "A\n" leaves start at 2, the size, so no empty line follows.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t stop = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // Without this exit, npos + 1 would wrap to 0 and the loop would never end.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}
