// Runs part of a test as another user, whom file modes bind as they bind every user but
// root: what a test shows as root may not hold for the people who run the launcher.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace test_support {

constexpr uid_t kNobody = 65534;

// "<parent>/nobody", made for kNobody to own, with `parent` opened for others to pass
// through (only a test run as root can give a folder away); empty when it could not be
// made.
std::string NobodysFolderIn(const std::string& parent);

// Runs `scenario` in a forked child of this test that has become user and group
// kNobody, and returns what it returned: by convention the empty text for success, else
// what went wrong. The folders it uses must be kNobody's. nullopt when this test cannot
// change user (it does not run as root): the caller skips. As in a private pid
// namespace, gtest assertions in the child are not seen by the test.
std::optional<std::string> RunAsNobody(const std::function<std::string()>& scenario);

}  // namespace test_support
