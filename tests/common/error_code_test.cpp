/*
 * Pins the text of error codes 1 to 11, which the command line prints after the number, so that
 * rewording or renumbering one fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/error_code.h"

TEST(error_code, every_code_has_its_fixed_message)
{
    struct Case {
        ErrorCode code;
        const char *text;
    } cases[] = {
        {1, "uninitialized zip processing"},
        {2, "not enough memory"},
        {3, "bad magic header"},
        {4, "reserved field or compression method"},
        {5, "EOF while processing header"},
        {6, "Invalid compressed data"},
        {7, "More data to process at close"},
        {8, "uncompressed size differs from recorded"},
        {9, "bad CRC"},
        {10, "write error"},
        {11, "generic/internal error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(std::string(error_message(c.code)), c.text);
    }
    // 12 is the first number past the table, and it must still give a printable string.
    EXPECT_EQ(std::string(error_message(12)), "unknown error");
}
