// The library's status codes and their fixed message texts.
//
// `error_code` is the one global that both engines set where a failure is
// detected; 0 means no error. The message table is indexed by code and holds
// an entry for every code from 0 to 11.
#pragma once

#include <cstdint>

using ErrorCode = uint16_t;

inline constexpr ErrorCode kErrorNone = 0;
inline constexpr ErrorCode kErrorUninitialized = 1;
inline constexpr ErrorCode kErrorNoMemory = 2;
inline constexpr ErrorCode kErrorBadMagic = 3;
inline constexpr ErrorCode kErrorReserved = 4;
inline constexpr ErrorCode kErrorHeaderEof = 5;
inline constexpr ErrorCode kErrorBadData = 6;
inline constexpr ErrorCode kErrorMoreData = 7;
inline constexpr ErrorCode kErrorBadSize = 8;
inline constexpr ErrorCode kErrorBadCrc = 9;
inline constexpr ErrorCode kErrorWrite = 10;
inline constexpr ErrorCode kErrorGeneric = 11;
inline constexpr ErrorCode kErrorCodeCount = 12;

// The current status of the running engine call.
extern ErrorCode error_code;

// Returns the fixed message text of code; codes outside 0..11 give
// "unknown error". The text is static and never freed.
const char *error_message(ErrorCode code);
