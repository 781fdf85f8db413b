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
