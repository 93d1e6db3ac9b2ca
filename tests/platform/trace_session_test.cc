#include "platform/trace_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/trace_session_wire_linux.h"
#include "support/as_nobody.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace platform {
namespace {

using test_support::ChildProcess;
using test_support::TempDir;
using test_support::WaitUntil;
using trace_wire::ReadSessionState;
using trace_wire::Rendezvous;
using trace_wire::ResolveRendezvous;
using trace_wire::SessionState;

// A GUID of its own, so that nothing these tests do meets the launcher's provider.
constexpr Guid kTestGuid = {
    0x1B2C3D4E, 0x5F60, 0x4172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA}};
constexpr Guid kEventClass = {0x0A0B0C0D, 0x0E0F, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr auto kPatience = std::chrono::seconds(10);  // only a broken test waits this long
constexpr char kChildModeVariable[] = "CORVANE_TRACE_TEST_CHILD";
constexpr char kChildFolderVariable[] = "CORVANE_TRACE_TEST_FOLDER";
constexpr int kRecordsPerProvider = 3;

// Points this process's per-user namespace into a test folder for the test's length.
class ScopedRuntimeFolder {
 public:
  explicit ScopedRuntimeFolder(const std::string& folder) {
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    if (previous != nullptr) previous_ = previous;
    hadPrevious_ = previous != nullptr;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~ScopedRuntimeFolder() {
    if (hadPrevious_) {
      setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// A record the platform accepts: a 48-byte header whose first word is the size, then
// the text.
std::vector<uint8_t> MakeRecord(const std::string& text) {
  std::vector<uint8_t> record(kTraceHeaderSize + text.size());
  uint16_t size = static_cast<uint16_t>(record.size());
  std::memcpy(record.data(), &size, sizeof(size));
  std::memcpy(record.data() + kTraceHeaderSize, text.data(), text.size());
  return record;
}

std::string RecordText(const uint8_t* record, size_t size) {
  return std::string(reinterpret_cast<const char*>(record) + kTraceHeaderSize,
                     size - kTraceHeaderSize);
}

uint32_t RecordProcessId(const uint8_t* record) {
  uint32_t processId;
  std::memcpy(&processId, record + 12, sizeof(processId));
  return processId;
}

// What a provider's control callback saw, for tests that register in this process.
struct CallbackLog {
  std::atomic<int> enables{0};
  std::atomic<int> disables{0};
  std::atomic<uint8_t> level{0};
  std::atomic<uint32_t> levelError{0};
  std::atomic<TRACEHANDLE> loggerHandle{0};
};

uint32_t RecordingCallback(uint32_t request, void* context, uint32_t*, void* buffer) {
  auto* log = static_cast<CallbackLog*>(context);
  if (request == WMI_ENABLE_EVENTS) {
    TRACEHANDLE handle = GetTraceLoggerHandle(buffer);
    SetLastError(ERROR_SUCCESS);
    log->level = GetTraceEnableLevel(handle);
    log->levelError = GetLastError();
    log->loggerHandle = handle;
    ++log->enables;
  } else if (request == WMI_DISABLE_EVENTS) {
    ++log->disables;
  }
  return 0;
}

// Pumps `session` until `done` says so or patience runs out; collects every record.
template <typename Done>
bool PumpUntil(TraceSession* session, std::vector<std::vector<uint8_t>>* records, Done done) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    session->Pump(20, [&](const uint8_t* record, size_t size) {
      if (records != nullptr) records->emplace_back(record, record + size);
    });
  }
  return true;
}

std::string OwnExecutable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Starts this test program as a provider process (see TraceSessionChild below).
bool StartProviderChild(ChildProcess* child, const std::string& root) {
  auto environment = test_support::IsolatedEnvironment(root);
  environment[kChildModeVariable] = "provider";
  environment[kChildFolderVariable] = root;
  return child->Start(OwnExecutable(),
                      {"--gtest_filter=TraceSessionChild.DISABLED_ProviderProcess",
                       "--gtest_also_run_disabled_tests"},
                      environment);
}

bool ChildEndedWell(ChildProcess* child) {
  int status = 0;
  return child->Wait(&status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Registers the test provider and has later sessions served, as a process that goes
// on running does.
uint32_t RegisterServedProvider(CallbackLog* log, TRACEHANDLE* registration) {
  const uint32_t result =
      RegisterTraceGuids(RecordingCallback, log, kTestGuid, kEventClass, registration);
  ServeTraceSessions();
  return result;
}

class TraceSessionTest : public ::testing::Test {
 protected:
  TraceSessionTest() : runtime_(dir_.Join("Runtime")) {}

  // A session enabled at level 5, and the test provider registered while it listens;
  // null when either failed.
  std::unique_ptr<TraceSession> OpenEnabledSessionAndRegister(CallbackLog* log,
                                                              TRACEHANDLE* registration) {
    auto session = OpenSession();
    if (!session) return nullptr;
    session->Enable(5);
    const uint32_t result =
        RegisterTraceGuids(RecordingCallback, log, kTestGuid, kEventClass, registration);
    EXPECT_EQ(result, ERROR_SUCCESS);
    return result == ERROR_SUCCESS ? std::move(session) : nullptr;
  }

  // The test provider registered and served, then a session enabled at level 4 that it
  // has heard of; null when any step failed.
  std::unique_ptr<TraceSession> RegisterAndOpenEnabledSession(CallbackLog* log,
                                                              TRACEHANDLE* registration) {
    if (RegisterServedProvider(log, registration) != ERROR_SUCCESS) return nullptr;
    auto session = OpenSession();
    if (!session) return nullptr;
    session->Enable(4);
    const bool enabled =
        PumpUntil(session.get(), nullptr, [&] { return log->enables.load() == 1; });
    return enabled ? std::move(session) : nullptr;
  }

  std::unique_ptr<TraceSession> OpenSession() {
    uint32_t error = 0;
    auto session = TraceSession::Open(kTestGuid, &error);
    EXPECT_EQ(error, ERROR_SUCCESS);
    return session;
  }

  TempDir dir_;
  ScopedRuntimeFolder runtime_;
};

// Records from each child provider, by process id.
std::map<uint32_t, std::vector<std::string>> TextsByProcess(
    const std::vector<std::vector<uint8_t>>& records) {
  std::map<uint32_t, std::vector<std::string>> texts;
  for (const auto& record : records) {
    texts[RecordProcessId(record.data())].push_back(RecordText(record.data(), record.size()));
  }
  return texts;
}

TEST_F(TraceSessionTest, ProviderStartedAfterTheSessionIsEnabledAndItsRecordsArrive) {
  auto session = OpenSession();
  ASSERT_TRUE(session);
  session->Enable(4);
  ChildProcess child;
  ASSERT_TRUE(StartProviderChild(&child, dir_.path()));

  std::vector<std::vector<uint8_t>> records;
  ASSERT_TRUE(
      PumpUntil(session.get(), &records, [&] { return records.size() >= kRecordsPerProvider; }));
  auto texts = TextsByProcess(records);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts.begin()->first, static_cast<uint32_t>(child.pid()));
  EXPECT_EQ(texts.begin()->second,
            (std::vector<std::string>{"level 4 record 0", "level 4 record 1", "level 4 record 2"}));

  session->Disable();  // the child ends once it hears of it
  EXPECT_TRUE(ChildEndedWell(&child));
}

TEST_F(TraceSessionTest, ProviderRunningBeforeTheSessionIsFoundAndEnabled) {
  ChildProcess child;
  ASSERT_TRUE(StartProviderChild(&child, dir_.path()));
  std::string marker = dir_.Join("registered-" + std::to_string(child.pid()));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }));

  auto session = OpenSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ProviderCount(), 1u);
  session->Enable(5);
  std::vector<std::vector<uint8_t>> records;
  ASSERT_TRUE(
      PumpUntil(session.get(), &records, [&] { return records.size() >= kRecordsPerProvider; }));
  EXPECT_EQ(RecordText(records[0].data(), records[0].size()), "level 5 record 0");
  EXPECT_EQ(RecordProcessId(records[0].data()), static_cast<uint32_t>(child.pid()));

  session.reset();  // closing the session disables its providers
  EXPECT_TRUE(ChildEndedWell(&child));
}

TEST_F(TraceSessionTest, OneSessionServesSeveralProviderProcessesWhicheverCameFirst) {
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < 2; ++i) {
    children.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(StartProviderChild(children.back().get(), dir_.path()));
  }
  for (auto& child : children) {
    std::string marker = dir_.Join("registered-" + std::to_string(child->pid()));
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }));
  }
  auto session = OpenSession();
  ASSERT_TRUE(session);
  session->Enable(3);
  for (int i = 0; i < 2; ++i) {
    children.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(StartProviderChild(children.back().get(), dir_.path()));
  }

  std::vector<std::vector<uint8_t>> records;
  ASSERT_TRUE(PumpUntil(session.get(), &records,
                        [&] { return records.size() >= children.size() * kRecordsPerProvider; }));
  auto texts = TextsByProcess(records);
  ASSERT_EQ(texts.size(), children.size());
  for (auto& child : children) {
    // Each provider was enabled once: exactly its own records, in order.
    EXPECT_EQ(
        texts[static_cast<uint32_t>(child->pid())],
        (std::vector<std::string>{"level 3 record 0", "level 3 record 1", "level 3 record 2"}));
  }
  session->Disable();
  for (auto& child : children) EXPECT_TRUE(ChildEndedWell(child.get()));
}

TEST_F(TraceSessionTest, EventsToASessionThatDiedFailWithInvalidHandle) {
  CallbackLog log;
  TRACEHANDLE registration = 0;
  ASSERT_EQ(RegisterServedProvider(&log, &registration), ERROR_SUCCESS);
  // The session lives in a child that is killed: nobody disables the provider.
  ChildProcess sessionChild;
  auto environment = test_support::IsolatedEnvironment(dir_.path());
  environment[kChildModeVariable] = "session";
  ASSERT_TRUE(sessionChild.Start(OwnExecutable(),
                                 {"--gtest_filter=TraceSessionChild.DISABLED_SessionProcess",
                                  "--gtest_also_run_disabled_tests"},
                                 environment));
  ASSERT_TRUE(WaitUntil([&] { return log.enables.load() == 1; }));
  std::vector<uint8_t> record = MakeRecord("before");
  EXPECT_EQ(TraceEvent(log.loggerHandle, record.data()), ERROR_SUCCESS);

  sessionChild.Kill();
  EXPECT_EQ(TraceEvent(log.loggerHandle, record.data()), ERROR_INVALID_HANDLE);
  EXPECT_EQ(TraceEvent(log.loggerHandle, record.data()), ERROR_INVALID_HANDLE);
  EXPECT_EQ(log.disables.load(), 0);
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);
}

TEST_F(TraceSessionTest, EnableAndDisableReachTheCallbackWithTheSessionsLevel) {
  CallbackLog log;
  TRACEHANDLE registration = 0;
  ASSERT_EQ(RegisterServedProvider(&log, &registration), ERROR_SUCCESS);
  auto session = OpenSession();
  ASSERT_TRUE(session);

  session->Enable(0);  // a session that names no level
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] { return log.enables.load() == 1; }));
  EXPECT_EQ(log.level.load(), 0);
  EXPECT_EQ(log.levelError.load(), ERROR_SUCCESS);
  EXPECT_EQ(log.loggerHandle.load(), session->loggerHandle());

  session->Enable(5);  // enabling again changes the level
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] { return log.enables.load() == 2; }));
  EXPECT_EQ(log.level.load(), 5);

  std::vector<uint8_t> record = MakeRecord("in process");
  EXPECT_EQ(TraceEvent(log.loggerHandle, record.data()), ERROR_SUCCESS);
  std::vector<std::vector<uint8_t>> records;
  ASSERT_TRUE(PumpUntil(session.get(), &records, [&] { return records.size() == 1; }));
  EXPECT_EQ(RecordText(records[0].data(), records[0].size()), "in process");
  EXPECT_EQ(RecordProcessId(records[0].data()), static_cast<uint32_t>(getpid()));

  session->Disable();
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] { return log.disables.load() == 1; }));
  // A disabled provider's handle names no session any more.
  EXPECT_EQ(TraceEvent(log.loggerHandle, record.data()), ERROR_INVALID_HANDLE);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetTraceEnableLevel(log.loggerHandle), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] { return session->ProviderCount() == 0; }));
}

TEST_F(TraceSessionTest, ProviderRegisteringWhileASessionListensIsEnabledBeforeRegistrationEnds) {
  CallbackLog log;
  TRACEHANDLE registration = 0;
  auto session = OpenEnabledSessionAndRegister(&log, &registration);
  ASSERT_TRUE(session);
  // Already enabled: a short process loses none of its first events.
  EXPECT_EQ(log.enables.load(), 1);
  EXPECT_EQ(log.level.load(), 5);
  std::vector<uint8_t> record = MakeRecord("first");
  EXPECT_EQ(TraceEvent(log.loggerHandle, record.data()), ERROR_SUCCESS);

  // Its hello tells the session that nothing is missing: the next enable the provider
  // sees is the one asked for below, not a repeat of the first.
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] { return session->ProviderCount() == 1; }));
  ServeTraceSessions();
  session->Enable(2);
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] { return log.level.load() == 2; }));
  EXPECT_EQ(log.enables.load(), 2);
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);
}

// Provider names are easy to foresee and abstract socket names belong to nobody:
// another user may take the names this process would use. It registers all the same,
// and the session still finds and enables it.
TEST_F(TraceSessionTest, ProviderWhoseNamesAreTakenStillRegistersAndIsEnabled) {
  trace_wire::Rendezvous rendezvous;
  ASSERT_TRUE(trace_wire::ResolveRendezvous(kTestGuid, &rendezvous));
  std::vector<int> squatters;
  for (uint32_t serial = 0; serial < 64; ++serial) {
    const int fd = trace_wire::OpenSeqpacketSocket();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(trace_wire::BindAbstract(
        fd, trace_wire::ProviderName(rendezvous.providerPrefix, getpid(), serial)));
    squatters.push_back(fd);
  }
  CallbackLog log;
  TRACEHANDLE registration = 0;
  auto session = OpenEnabledSessionAndRegister(&log, &registration);
  ASSERT_TRUE(session);
  EXPECT_EQ(log.enables.load(), 1);
  ServeTraceSessions();
  EXPECT_TRUE(PumpUntil(session.get(), nullptr, [&] { return session->ProviderCount() == 1; }));
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);
  for (int fd : squatters) close(fd);
}

// A session that starts before the process has its sessions served reaches the
// provider only then, and loses nothing meanwhile.
TEST_F(TraceSessionTest, SessionStartingBeforeTheProcessServesSessionsEnablesItOnceItDoes) {
  CallbackLog log;
  TRACEHANDLE registration = 0;
  ASSERT_EQ(RegisterTraceGuids(RecordingCallback, &log, kTestGuid, kEventClass, &registration),
            ERROR_SUCCESS);
  auto session = OpenSession();
  ASSERT_TRUE(session);
  session->Enable(4);
  ASSERT_EQ(session->ProviderCount(), 1u);
  EXPECT_EQ(log.enables.load(), 0);  // no platform thread hears it yet

  ServeTraceSessions();
  ASSERT_TRUE(WaitUntil([&] { return log.enables.load() == 1; }));
  EXPECT_EQ(log.level.load(), 4);
  std::vector<uint8_t> record = MakeRecord("served");
  ASSERT_EQ(TraceEvent(log.loggerHandle, record.data()), ERROR_SUCCESS);
  std::vector<std::vector<uint8_t>> records;
  ASSERT_TRUE(PumpUntil(session.get(), &records, [&] { return !records.empty(); }));
  EXPECT_EQ(RecordText(records[0].data(), records[0].size()), "served");
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);
}

TEST_F(TraceSessionTest, ProviderThatFoundAnEnableAboutToBeWithdrawnIsDisabled) {
  auto session = OpenSession();
  ASSERT_TRUE(session);
  session->Enable(4);
  CallbackLog log;
  TRACEHANDLE registration = 0;
  ASSERT_EQ(RegisterServedProvider(&log, &registration), ERROR_SUCCESS);
  EXPECT_EQ(log.enables.load(), 1);
  session->Disable();  // before the session has read the provider's hello
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] { return log.disables.load() == 1; }));
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);
}

// A session looks for running providers now and then. A look that finds a provider
// before the session has read the connection the provider made itself (its hello and
// first records) leaves the provider reached both ways: every record still arrives once,
// and a disable reaches it whichever connection it sends on.
TEST_F(TraceSessionTest, ProviderFoundByALookBeforeItsHelloIsReadLosesNoRecord) {
  CallbackLog log;
  TRACEHANDLE registration = 0;
  auto session = OpenEnabledSessionAndRegister(&log, &registration);
  ASSERT_TRUE(session);
  std::vector<uint8_t> first = MakeRecord("first");
  ASSERT_EQ(TraceEvent(log.loggerHandle, first.data()), ERROR_SUCCESS);

  SetTraceSessionRescanInterval(std::chrono::milliseconds(0));  // a look before every read
  std::vector<std::vector<uint8_t>> records;
  const bool firstArrived = PumpUntil(session.get(), &records, [&] { return !records.empty(); });
  SetTraceSessionRescanInterval(std::chrono::seconds(1));
  ASSERT_TRUE(firstArrived);
  std::vector<uint8_t> second = MakeRecord("second");
  ASSERT_EQ(TraceEvent(log.loggerHandle, second.data()), ERROR_SUCCESS);
  ASSERT_TRUE(PumpUntil(session.get(), &records, [&] { return records.size() == 2; }));
  EXPECT_EQ(RecordText(records[0].data(), records[0].size()), "first");
  EXPECT_EQ(RecordText(records[1].data(), records[1].size()), "second");
  EXPECT_EQ(session->ProviderCount(), 1u);

  // Served from now on, the provider hears the look's enable too, then the disable.
  ServeTraceSessions();
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] { return log.enables.load() == 2; }));
  session->Disable();
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] { return log.disables.load() == 1; }));
  EXPECT_EQ(TraceEvent(log.loggerHandle, second.data()), ERROR_INVALID_HANDLE);
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] { return session->ProviderCount() == 0; }));
}

TEST_F(TraceSessionTest, SessionClosingWithRecordsUnreadStillDisablesItsProviders) {
  CallbackLog log;
  TRACEHANDLE registration = 0;
  auto session = RegisterAndOpenEnabledSession(&log, &registration);
  ASSERT_TRUE(session);
  std::vector<uint8_t> record = MakeRecord("never read");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TraceEvent(log.loggerHandle, record.data()), 0u);

  session.reset();  // the records are still in its queue
  EXPECT_TRUE(WaitUntil([&] { return log.disables.load() == 1; }));
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);
}

// A session that reads too slowly costs the provider the records it has no room for
// (error 8, as when a session runs out of buffers), never its enabled state: once the
// session has caught up, records go through again.
TEST_F(TraceSessionTest, SessionThatFallsBehindOnlyCostsRecords) {
  CallbackLog log;
  TRACEHANDLE registration = 0;
  auto session = RegisterAndOpenEnabledSession(&log, &registration);
  ASSERT_TRUE(session);
  const std::vector<uint8_t> record = MakeRecord(std::string(1000, 'x'));
  uint32_t result = ERROR_SUCCESS;
  for (int sent = 0; sent < 100000 && result == ERROR_SUCCESS; ++sent) {
    result = TraceEvent(log.loggerHandle, record.data());
  }
  EXPECT_EQ(result, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(PumpUntil(session.get(), nullptr, [&] {
    return TraceEvent(log.loggerHandle, record.data()) == ERROR_SUCCESS;
  }));
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);
}

TEST_F(TraceSessionTest, ASecondSessionForTheSameGuidIsRefusedUntilTheFirstEnds) {
  auto first = OpenSession();
  ASSERT_TRUE(first);
  uint32_t error = 0;
  EXPECT_FALSE(TraceSession::Open(kTestGuid, &error));
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  first.reset();
  EXPECT_TRUE(TraceSession::Open(kTestGuid, &error));
  EXPECT_EQ(error, ERROR_SUCCESS);
}

// Any process of the user can put named pipes where the session's state files go. A
// provider reads the state while it registers, before main, and the session writes it
// at every enable: neither may wait there for a peer.
TEST_F(TraceSessionTest, NamedPipesInTheStateFilesPlacesHoldNobody) {
  OpenSession().reset();  // makes the trace folder
  Rendezvous rendezvous;
  ASSERT_TRUE(ResolveRendezvous(kTestGuid, &rendezvous));
  const std::string state = rendezvous.traceFolder + "/" + rendezvous.stateName;
  std::filesystem::remove(state);
  ASSERT_EQ(mkfifo(state.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((state + ".new").c_str(), 0600), 0);

  // Each step runs on a thread of its own; a step stuck on a pipe is freed by the test
  // taking the pipes' other ends (with something to read), and reported.
  auto endsOnItsOwn = [&](std::function<void()> step) {
    auto done = std::async(std::launch::async, std::move(step));
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
    std::vector<int> otherEnds;
    for (const std::string& pipe : {state, state + ".new"}) {
      otherEnds.push_back(open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
      const char bytes[sizeof(SessionState)] = {};
      EXPECT_EQ(write(otherEnds.back(), bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    }
    done.wait();
    for (int end : otherEnds) close(end);
    return false;
  };
  EXPECT_TRUE(endsOnItsOwn([&] {
    SessionState read;
    EXPECT_FALSE(ReadSessionState(rendezvous.traceFolder, rendezvous.stateName, &read));
  })) << "reading the state waited on a pipe";
  EXPECT_TRUE(endsOnItsOwn([&] {
    auto session = OpenSession();
    ASSERT_TRUE(session);
    session->Enable(5);
  })) << "writing the state waited on a pipe";
}

// A viewer or a start under a umask that takes its own bits must not leave the session's
// folder, socket or files closed to the sessions and providers that follow; root, whom
// file modes do not bind, would never notice.
TEST_F(TraceSessionTest, SessionsAndProvidersUnderAnyUmaskStillMeet) {
  const std::string home = test_support::NobodysFolderIn(dir_.path());
  ASSERT_FALSE(home.empty());
  const std::optional<std::string> failures = test_support::RunAsNobody([&] {
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    std::string failed;
    for (const char* mask : {"0277", "0777"}) {
      umask(static_cast<mode_t>(std::stoul(mask, nullptr, 8)));
      for (int round = 1; round <= 2; ++round) {
        const std::string when =
            std::string(" under ") + mask + " in round " + std::to_string(round);
        uint32_t error = 0;
        auto session = TraceSession::Open(kTestGuid, &error);
        if (!session) {
          failed += "session refused (" + std::to_string(error) + ")" + when + "; ";
          continue;
        }
        session->Enable(3);
        CallbackLog log;
        TRACEHANDLE registration = 0;
        RegisterTraceGuids(RecordingCallback, &log, kTestGuid, kEventClass, &registration);
        if (log.enables.load() != 1) failed += "provider not enabled at registration" + when + "; ";
        UnregisterTraceGuids(registration);
      }
    }
    return failed;
  });
  if (!failures) GTEST_SKIP() << "needs root to run as a user whom file modes bind";
  EXPECT_EQ(*failures, "");
}

// Any user can connect to a provider's abstract name. An enable sent that way by
// another user must not reach the callback: such a session would read every message of
// the launcher, command lines and links included.
TEST_F(TraceSessionTest, AnotherUsersEnableNeverReachesTheProvider) {
  CallbackLog log;
  TRACEHANDLE registration = 0;
  // Served only once the intruder has gone: the intruder runs in a forked child, and a
  // child forked while the control thread runs may inherit a lock that thread held in
  // the allocator, and wait for it forever. Its connection waits in the listener's
  // queue meanwhile, and is the first the control thread reads.
  ASSERT_EQ(RegisterTraceGuids(RecordingCallback, &log, kTestGuid, kEventClass, &registration),
            ERROR_SUCCESS);
  trace_wire::Rendezvous rendezvous;
  ASSERT_TRUE(trace_wire::ResolveRendezvous(kTestGuid, &rendezvous));
  const uint32_t self = static_cast<uint32_t>(getpid());
  constexpr TRACEHANDLE kIntruderHandle = 0x7777;

  const std::optional<std::string> failures = test_support::RunAsNobody([&] {
    // The provider's serial depends on the registrations before it: try every one.
    bool found = false;
    for (uint32_t serial = 0; serial < 4096; ++serial) {
      const int fd = trace_wire::OpenSeqpacketSocket();
      if (fd < 0) return std::string("no socket");
      if (trace_wire::ConnectAbstract(
              fd, trace_wire::ProviderName(rendezvous.providerPrefix, self, serial))) {
        found = true;
        trace_wire::ControlMessage enable =
            trace_wire::MakeControlMessage(trace_wire::ControlKind::kEnable, kTestGuid);
        enable.loggerHandle = kIntruderHandle;
        enable.level = 5;
        send(fd, &enable, sizeof(enable), MSG_NOSIGNAL);
      }
      close(fd);
    }
    return std::string(found ? "" : "provider not found");
  });
  ServeTraceSessions();
  if (!failures) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(*failures, "");

  // The intruder connected first, so its enable would have been read before this one.
  auto session = OpenSession();
  ASSERT_TRUE(session);
  session->Enable(4);
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] {
    return log.enables.load() >= 1 && log.loggerHandle.load() != kIntruderHandle;
  }));
  EXPECT_EQ(log.enables.load(), 1);
  EXPECT_EQ(log.level.load(), 4);
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);
}

TEST_F(TraceSessionTest, ProvidersAndSessionsMeetWhenTheNamespacePathIsLong) {
  // Deeper than a socket address can name directly.
  std::string deep = dir_.Join(std::string(60, 'd') + "/" + std::string(60, 'e'));
  ScopedRuntimeFolder longRuntime(deep);
  CallbackLog log;
  TRACEHANDLE registration = 0;
  auto session = RegisterAndOpenEnabledSession(&log, &registration);
  ASSERT_TRUE(session);
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);

  // And the other way round: the provider connects to the listening session.
  CallbackLog later;
  ASSERT_EQ(RegisterServedProvider(&later, &registration), ERROR_SUCCESS);
  ASSERT_TRUE(PumpUntil(session.get(), nullptr, [&] { return later.enables.load() == 1; }));
  EXPECT_EQ(UnregisterTraceGuids(registration), ERROR_SUCCESS);
}

TEST_F(TraceSessionTest, MalformedRecordsAndUnknownHandlesAreRefused) {
  std::vector<uint8_t> tooShort(8, 0);
  tooShort[0] = 8;
  EXPECT_EQ(TraceEvent(1, tooShort.data()), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TraceEvent(1, nullptr), ERROR_INVALID_PARAMETER);
  std::vector<uint8_t> record = MakeRecord("nobody");
  EXPECT_EQ(TraceEvent(0, record.data()), ERROR_INVALID_HANDLE);
  EXPECT_EQ(TraceEvent(0x1234, record.data()), ERROR_INVALID_HANDLE);
  int notABuffer = 0;
  EXPECT_EQ(GetTraceLoggerHandle(&notABuffer), INVALID_TRACEHANDLE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  TRACEHANDLE registration = 0;
  EXPECT_EQ(RegisterTraceGuids(nullptr, nullptr, kTestGuid, kEventClass, &registration),
            ERROR_INVALID_PARAMETER);
}

TEST(TraceGuidTest, PrintsAndLaysOutLikeThePlatform) {
  EXPECT_EQ(GuidToString(kTestGuid), "{1B2C3D4E-5F60-4172-8394-A5B6C7D8E9FA}");
  uint8_t bytes[16];
  GuidToBytes(kTestGuid, bytes);
  const uint8_t expected[16] = {0x4E, 0x3D, 0x2C, 0x1B, 0x60, 0x5F, 0x72, 0x41,
                                0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA};
  EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
}

// The processes the tests above start. They run only when started by a test.

// A provider: says it registered, sends three records once enabled ("level <n>
// record <i>"), and ends with 0 once disabled.
TEST(TraceSessionChild, DISABLED_ProviderProcess) {
  const char* mode = std::getenv(kChildModeVariable);
  if (mode == nullptr || std::string(mode) != "provider") GTEST_SKIP();
  CallbackLog log;
  TRACEHANDLE registration = 0;
  ASSERT_EQ(RegisterServedProvider(&log, &registration), ERROR_SUCCESS);
  std::string marker =
      std::string(std::getenv(kChildFolderVariable)) + "/registered-" + std::to_string(getpid());
  ASSERT_TRUE(test_support::WriteFile(marker, ""));
  if (!WaitUntil([&] { return log.enables.load() > 0; })) std::_Exit(3);
  for (int i = 0; i < kRecordsPerProvider; ++i) {
    std::string text = "level " + std::to_string(log.level.load()) + " record " + std::to_string(i);
    std::vector<uint8_t> record = MakeRecord(text);
    if (TraceEvent(log.loggerHandle, record.data()) != ERROR_SUCCESS) std::_Exit(4);
  }
  if (!WaitUntil([&] { return log.disables.load() > 0; })) std::_Exit(5);
  UnregisterTraceGuids(registration);
  std::_Exit(0);
}

// A session that enables every provider at level 4 and serves them until killed.
TEST(TraceSessionChild, DISABLED_SessionProcess) {
  const char* mode = std::getenv(kChildModeVariable);
  if (mode == nullptr || std::string(mode) != "session") GTEST_SKIP();
  auto session = TraceSession::Open(kTestGuid, nullptr);
  if (!session) std::_Exit(3);
  session->Enable(4);
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    session->Pump(50, [](const uint8_t*, size_t) {});
  }
  std::_Exit(0);
}

}  // namespace
}  // namespace platform
