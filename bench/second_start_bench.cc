// The second start: a running main instance, and a later start of Corvane.exe with a
// link. Measured against a yardstick in the same run, start for start in turn:
//   second start   exec of Corvane.exe to its exit, and exec to the moment the node
//                  window holds the link (type 1; type 8, the whole command line, too)
//   baseline       exec of bench/single_instance_baseline, which connects to a Unix
//                  socket of a running peer (a thread here), sends its argv and waits
//                  for the acknowledgement: exec to exit, and exec to the peer's receipt
//   do-nothing     exec of /bin/true to its exit
// The counters give the medians (milliseconds) and the ratios of the second start to
// the baseline; the iteration time is the second start's exec to exit.
//
// The node window of the running instance belongs to the kernel stand-in; the
// benchmark makes its own window of that class and name after the instance is up, so
// that (being the newest) it receives the items and can time them in this process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "intake/task_data_send.h"
#include "platform/message.h"
#include "platform/module_path.h"
#include "platform/window.h"
#include "support/install_tree.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// When each text reached its receiver, by text.
class Arrivals {
 public:
  void Record(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    times_.emplace(key, Clock::now());
    arrived_.notify_all();
  }
  std::optional<Clock::time_point> WaitFor(const std::string& key) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!arrived_.wait_for(guard, 10s, [&] { return times_.contains(key); })) return std::nullopt;
    return times_[key];
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::map<std::string, Clock::time_point> times_;
};

Arrivals& NodeArrivals() {
  static Arrivals* arrivals = new Arrivals();
  return *arrivals;
}

// The benchmark's node window: notes each text item as "<type>|<text>".
platform::LRESULT NodeWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) {
  if (message != platform::WM_COPYDATA || lParam == 0) {
    return platform::DefWindowProc(window, message, wParam, lParam);
  }
  const auto& data = *reinterpret_cast<const platform::COPYDATASTRUCT*>(lParam);
  std::u16string units = text::FromUtf16LeBytes(
      std::string_view(static_cast<const char*>(data.lpData), data.lpData ? data.cbData : 0));
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  NodeArrivals().Record(std::to_string(wParam) + "|" + text::Utf16ToUtf8(units));
  return 1;
}

void RunNodeWindow(std::promise<bool>* created) {
  platform::WNDCLASS windowClass;
  windowClass.lpfnWndProc = NodeWindowProc;
  windowClass.lpszClassName = kNodeWindowClass;
  platform::RegisterClass(windowClass);
  const platform::HWND window =
      platform::CreateWindowEx(0, kNodeWindowClass, kNodeWindowName, 0, 0, 0, 0, 0, 0, nullptr);
  created->set_value(window != 0);
  platform::MSG message;
  while (platform::GetMessage(&message) > 0) platform::DispatchMessage(&message);
}

// The baseline's running peer: acknowledges each message and notes its first argument.
class BaselinePeer {
 public:
  explicit BaselinePeer(const std::string& path) : path_(path) {
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    unlink(path.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 64) != 0) {
      close(listener_);
      listener_ = -1;
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~BaselinePeer() {
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    unlink(path_.c_str());
  }
  bool ok() const { return listener_ >= 0; }
  Arrivals& arrivals() { return arrivals_; }

 private:
  void Serve() {
    for (;;) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char message[64 * 1024];
      const ssize_t got = recv(client, message, sizeof(message), 0);
      if (got > 0) {
        arrivals_.Record(std::string(message, strnlen(message, static_cast<size_t>(got))));
        const char acknowledgement = 1;
        send(client, &acknowledgement, 1, MSG_NOSIGNAL);
      }
      close(client);
    }
  }

  std::string path_;
  int listener_ = -1;
  std::thread thread_;
  Arrivals arrivals_;
};

// Starts a program with the installation's environment, its output discarded.
class Spawner {
 public:
  explicit Spawner(const test_support::InstallTree& tree) : envText_(tree.Environment()) {
    for (std::string& entry : envText_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
  }
  ~Spawner() { posix_spawn_file_actions_destroy(&actions_); }

  // Runs it to its end; false when it could not be started or did not exit with 0.
  bool Run(std::vector<std::string> argvText) {
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions_, nullptr, argv.data(), envp_.data()) != 0) {
      return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::vector<std::string> envText_;
  std::vector<char*> envp_;
  posix_spawn_file_actions_t actions_;
};

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A running installation with its main instance, the node window and the baseline peer.
class Setting {
 public:
  bool Prepare(std::string* error) {
    // The node window below lives in the installation's namespace.
    setenv("ProgramData", tree_.programData().c_str(), 1);
    setenv("APPDATA", tree_.appData().c_str(), 1);
    setenv("TMPDIR", tree_.tempFolder().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", tree_.runtimeFolder().c_str(), 1);
    NameTheUserAsALoginSessionDoes();
    main_ = tree_.Start({});
    const auto deadline = Clock::now() + 10s;
    while (!RunsEngine()) {
      if (Clock::now() > deadline) return Fail(error, "the first instance did not come up");
      std::this_thread::sleep_for(5ms);
    }
    std::promise<bool> created;
    auto windowMade = created.get_future();
    window_ = std::thread(RunNodeWindow, &created);
    window_.detach();  // lives until the benchmark process ends
    if (!windowMade.get()) return Fail(error, "no node window");
    peer_ = std::make_unique<BaselinePeer>(tree_.root() + "/baseline.sock");
    if (!peer_->ok()) return Fail(error, "no baseline peer");
    baseline_ = std::filesystem::path(platform::ExecutablePath()).parent_path() /
                "single_instance_baseline";
    spawner_ = std::make_unique<Spawner>(tree_);
    return true;
  }

  void End() {
    spawner_->Run({tree_.launcher(), "-shell:exit"});
    tree_.Wait(main_, 10000);
  }

  test_support::InstallTree& tree() { return tree_; }
  BaselinePeer& peer() { return *peer_; }
  Spawner& spawner() { return *spawner_; }
  const std::string& baseline() const { return baseline_; }
  std::string socketPath() const { return tree_.root() + "/baseline.sock"; }

 private:
  bool RunsEngine() const {
    for (const auto& call : tree_.StandinCalls("KESTKernel.dll", "NodeWindow")) {
      if (call.pid == main_) return true;
    }
    return false;
  }
  // Every login session names its user in USER; a machine without one (a container,
  // a CI job) would have each start look the name up through NSS instead (glog does,
  // for its own file names), some 50 microseconds that no desktop start pays.
  static void NameTheUserAsALoginSessionDoes() {
    if (getenv("USER") != nullptr) return;
    if (const passwd* user = getpwuid(geteuid())) setenv("USER", user->pw_name, 1);
  }
  static bool Fail(std::string* error, const char* text) {
    *error = text;
    return false;
  }

  test_support::InstallTree tree_;
  pid_t main_ = -1;
  std::thread window_;
  std::unique_ptr<BaselinePeer> peer_;
  std::string baseline_;
  std::unique_ptr<Spawner> spawner_;
};

struct Samples {
  std::vector<double> exit;
  std::vector<double> link;
  std::vector<double> commandLine;
};

void BM_SecondStartAgainstBaseline(benchmark::State& state) {
  Setting setting;
  std::string error;
  if (!setting.Prepare(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Samples launcher;
  Samples baseline;
  std::vector<double> doNothing;
  // Counted across repetitions too: every link is new to the node window, whose record
  // of arrivals lasts as long as this process.
  static int round = 0;
  for (auto _ : state) {
    const std::string link = "magnet:?xt=urn:btih:bench" + std::to_string(++round);

    auto start = Clock::now();
    if (!setting.spawner().Run({setting.tree().launcher(), link})) {
      state.SkipWithError("the second start failed");
      break;
    }
    const auto launcherExit = Clock::now();
    const auto command = NodeArrivals().WaitFor("8|" + setting.tree().launcher() + " " + link);
    const auto item = NodeArrivals().WaitFor("1|" + link);
    if (!command || !item) {
      state.SkipWithError("the link never reached the node window");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(launcherExit - start).count());
    launcher.exit.push_back(Milliseconds(launcherExit - start));
    launcher.commandLine.push_back(Milliseconds(*command - start));
    launcher.link.push_back(Milliseconds(*item - start));

    start = Clock::now();
    if (!setting.spawner().Run({setting.baseline(), setting.socketPath(), link})) {
      state.SkipWithError("the baseline failed");
      break;
    }
    const auto baselineExit = Clock::now();
    const auto received = setting.peer().arrivals().WaitFor(link);
    baseline.exit.push_back(Milliseconds(baselineExit - start));
    baseline.link.push_back(received ? Milliseconds(*received - start) : 0);

    start = Clock::now();
    setting.spawner().Run({"/bin/true"});
    doNothing.push_back(Milliseconds(Clock::now() - start));
  }
  setting.End();

  state.counters["second_exit_ms"] = Median(launcher.exit);
  state.counters["second_link_ms"] = Median(launcher.link);
  state.counters["second_cmdline_ms"] = Median(launcher.commandLine);
  state.counters["baseline_exit_ms"] = Median(baseline.exit);
  state.counters["baseline_link_ms"] = Median(baseline.link);
  state.counters["do_nothing_ms"] = Median(doNothing);
  if (Median(baseline.exit) > 0 && Median(baseline.link) > 0) {
    state.counters["exit_ratio"] = Median(launcher.exit) / Median(baseline.exit);
    state.counters["link_ratio"] = Median(launcher.link) / Median(baseline.link);
  }
}
BENCHMARK(BM_SecondStartAgainstBaseline)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
