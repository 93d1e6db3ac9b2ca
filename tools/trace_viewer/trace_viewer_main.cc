// corvane-trace: the trace session a person runs to watch the launcher. It enables the
// launcher's trace provider in every launcher process of this user (those running and
// those started later) and prints each event as one line, until Ctrl-C or the bound
// given on the command line. Status lines go to standard error, events to standard
// output.
#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "logging/trace_record.h"
#include "platform/trace_session.h"
#include "trace_event_line.h"
#include "trace_viewer_options.h"

namespace {

volatile sig_atomic_t g_stopRequested = 0;

void RequestStop(int) { g_stopRequested = 1; }

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the wait in Pump returns at once, so Ctrl-C takes effect at once.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// A viewer started with standard streams closed would have the session's own files
// take those numbers, and its event lines would go into them.
void KeepStandardStreamsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
}

std::string OpenFailureText(uint32_t error) {
  if (error == 183) return "another trace session already listens to the launcher's provider";
  if (error == 5) return "the per-user object folder cannot be used";
  return "error " + std::to_string(error);
}

int Run(const trace_viewer::Options& options) {
  const std::string guid = platform::GuidToString(trace_record::kControlGuid);
  uint32_t error = 0;
  auto session = platform::TraceSession::Open(trace_record::kControlGuid, &error);
  if (!session) {
    std::fprintf(stderr, "corvane-trace: cannot listen to %s: %s\n", guid.c_str(),
                 OpenFailureText(error).c_str());
    return 1;
  }
  session->Enable(options.level);
  std::fprintf(stderr, "corvane-trace: listening to %s at level %u; Ctrl-C stops\n", guid.c_str(),
               options.level);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  uint64_t events = 0;
  size_t providers = 0;
  auto print = [&](const uint8_t* record, size_t size) {
    // Once asked to stop, no more output: standard output may be a pipe nobody reads,
    // and writing to it would hold the stop up for good.
    if (g_stopRequested || (options.count != 0 && events >= options.count)) return;
    ++events;
    std::string line = trace_viewer::FormatEventLine(record, size) + "\n";
    if (options.raw) line += trace_viewer::FormatRecordBytes(record, size);
    std::fputs(line.c_str(), stdout);
  };
  while (!g_stopRequested && (options.count == 0 || events < options.count)) {
    if (options.seconds != 0 && std::chrono::steady_clock::now() >= deadline) break;
    if (session->Pump(200, print) < 0) {
      std::fprintf(stderr, "corvane-trace: the session broke off\n");
      return 1;
    }
    std::fflush(stdout);
    if (session->ProviderCount() != providers) {
      providers = session->ProviderCount();
      std::fprintf(stderr, "corvane-trace: %zu launcher process(es) connected\n", providers);
    }
  }
  // Leaving disables every provider, so the launchers stop sending at once.
  session.reset();
  // What a full pipe did not take is dropped, or the flush at exit would wait for it.
  if (g_stopRequested) __fpurge(stdout);
  std::fprintf(stderr, "corvane-trace: %llu event(s)\n", static_cast<unsigned long long>(events));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  KeepStandardStreamsOpen();
  trace_viewer::Options options;
  std::string error;
  if (!trace_viewer::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "corvane-trace: %s\n%s", error.c_str(), trace_viewer::kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(trace_viewer::kUsage, stdout);
    return 0;
  }
  InstallStopHandlers();
  return Run(options);
}
