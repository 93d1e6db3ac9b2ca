// File-name patterns as FindFirstFile takes them: "*" any run of characters, "?" one
// character, letters compared without regard to case. "*.*" means every name, as on
// Windows (names without a dot included). Case folding covers ASCII letters; other
// characters must match exactly. "?" takes one whole UTF-8 character.
#pragma once

#include <string_view>

namespace platform {

bool MatchesWildcard(std::string_view name, std::string_view pattern);

}  // namespace platform
