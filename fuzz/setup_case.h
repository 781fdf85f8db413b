// The check behind fuzz_setup, shared with the regression replay.
//
// Input: the bytes of a setup.inf, in any of its three encodings (UTF-8
// with its mark, UTF-16 LE with its mark, Windows-1252). They are read by
// the bootstrapper's line reader, compared with a plain model of the
// decoding and the text-mode line rule, and then
// the whole run is made against the scripted double of the system seam
// (tests/boot/platform_double.h): the header, the staging of every listed
// name from media that hold a few plain and compressed files, the launch
// and the cleanup. The staging setting (TEMP, the fallback, a directory
// with a space, UNZIP failing) is picked by the input's length. Returns ""
// when every property held: no file or directory is created outside the
// staging directory, every buffer stays terminated within its 260 bytes,
// every recorded file is a staged one, nothing this run created (files,
// scratch files, the private directory) is left after the cleanup, the
// exit status fits the run, TEMP itself stays, and no file stays open. Otherwise the first property that
// failed. Not reentrant: it uses the one BootState and the one double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string check_setup_case(const uint8_t *data, size_t size);
