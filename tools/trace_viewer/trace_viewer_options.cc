/*
 * Parses corvane-trace's arguments into Options from left to right. Each numeric flag takes the
 * following argument through a shared lambda that checks it with ParseNumber against a per-flag
 * maximum. Parsing stops at the first unknown argument or bad number and leaves a message in
 * *error. A flag given twice overwrites its earlier value.
 */
#include "trace_viewer_options.h"

#include <charconv>
#include <string_view>

namespace trace_viewer {
namespace {

// Accepts only decimal digits that fill the whole text. from_chars rejects empty text and any sign
// for this unsigned type, the end check rejects trailing characters, and values past uint64_t or
// past maximum fail too.
bool ParseNumber(std::string_view text, uint64_t maximum, uint64_t* value) {
  uint64_t parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed > maximum) return false;
  *value = parsed;
  return true;
}

}  // namespace

const char kUsage[] =
    "usage: corvane-trace [--level N] [--raw] [--count N] [--seconds N]\n"
    "  Enables the launcher's trace provider in every running and later started\n"
    "  launcher process of this user and prints one line per event.\n"
    "  --level N    highest level to receive: 2 error, 3 warning, 4 information,\n"
    "               5 verbose (default 5)\n"
    "  --raw        also print each event record's bytes in hexadecimal\n"
    "  --count N    stop after N events\n"
    "  --seconds N  stop after N seconds (otherwise run until Ctrl-C)\n";

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    auto numberFor = [&](uint64_t maximum, uint64_t* value) {
      // The number is the next argument, and i moves past it only on success. For example,
      // "--seconds 30" sets seconds to 30, and the loop resumes after "30".
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], maximum, value)) {
        *error = std::string(argument) + " needs a number up to " + std::to_string(maximum);
        return false;
      }
      ++i;
      return true;
    };
    if (argument == "--level") {
      uint64_t level;
      // Capping at 255 keeps the cast to uint8_t from wrapping.
      if (!numberFor(255, &level)) return false;
      options->level = static_cast<uint8_t>(level);
    } else if (argument == "--raw") {
      options->raw = true;
    } else if (argument == "--count") {
      if (!numberFor(UINT64_MAX, &options->count)) return false;
    } else if (argument == "--seconds") {
      if (!numberFor(UINT32_MAX, &options->seconds)) return false;
    } else if (argument == "--help" || argument == "-h") {
      options->help = true;
    } else {
      *error = "unknown argument: " + std::string(argument);
      return false;
    }
  }
  return true;
}

}  // namespace trace_viewer
