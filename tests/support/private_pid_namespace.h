// Runs part of a test in a private process-id namespace with its own /proc, so that
// code which walks "every process of the system" (and may end some of them) sees only
// the processes the test started there, never another test's or a person's programs.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace test_support {

// Runs `scenario` as process 1 of a new pid namespace (a forked child of this test) and
// returns what it returned: by convention the empty text for success, else what went
// wrong. Every process it started ends with it. nullopt when this system does not let
// us make namespaces (not root, or no CAP_SYS_ADMIN): the caller skips.
//
// The scenario runs in a forked copy of this process: gtest assertions there are not
// seen by the test, and it must not rely on other threads of the test.
std::optional<std::string> RunInPrivatePidNamespace(const std::function<std::string()>& scenario);

}  // namespace test_support
