// Test doubles of the intake: a shell command handler and a task sink that remember
// what they were told.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "intake/shell_command_manager.h"
#include "intake/task_data_send.h"

namespace intake_test {

using KeyValue = std::pair<std::string, std::string>;

// Every key and value is kept in call order. Post-command records are appended and copied under
// lock_, so a test thread can call Post() while the receiver's thread is still appending.
// Pre-command records are written without the lock.
class RecordingHandler : public IZKShellCommand {
 public:
  // Pre-command keys answered with false.
  std::set<std::string> refusedKeys;
  std::vector<KeyValue> pre;
  std::vector<KeyValue> post;

  bool OnShellPreCommand(const std::string& key, const std::string& value) override {
    pre.emplace_back(key, value);
    // A key is refused only if it is an exact member of refusedKeys; every other key, including an
    // empty one, returns true.
    return refusedKeys.count(key) == 0;
  }
  bool OnShellPostCommand(const std::string& key, const std::string& value) override {
    std::lock_guard<std::mutex> guard(lock_);
    post.emplace_back(key, value);
    return true;
  }
  // Returns a copy taken under the lock, so the caller never reads the vector while it grows.
  std::vector<KeyValue> Post() const {
    std::lock_guard<std::mutex> guard(lock_);
    return post;
  }

 private:
  mutable std::mutex lock_;
};

struct SinkItem {
  int32_t type;
  std::string text;
  uint64_t id;
  // All three fields are compared, so a text item (id 0) never equals an agent task of the same
  // type.
  bool operator==(const SinkItem& other) const {
    return type == other.type && text == other.text && id == other.id;
  }
};

class RecordingSink : public ITaskDataSink {
 public:
  // Text items always record id 0, and agent tasks always record empty text; both go through Add.
  void SendTaskData2Node(int32_t type, const std::string& text) override { Add({type, text, 0}); }
  void SendAgentTask(int32_t type, uint64_t id) override { Add({type, "", id}); }

  std::vector<SinkItem> Items() const {
    std::lock_guard<std::mutex> guard(lock_);
    return items_;
  }
  // Waits (bounded) until at least `count` items arrived.
  bool WaitForItems(size_t count, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> guard(lock_);
    // With a predicate, wait_for returns the predicate's value, so this is false only if fewer
    // than count items exist when the timeout ends. A count of 0 returns true at once.
    return arrived_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return items_.size() >= count; });
  }

 private:
  void Add(SinkItem item) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      items_.push_back(std::move(item));
    }
    // The notification comes after the lock is released, so a woken waiter can take the lock
    // straight away.
    arrived_.notify_all();
  }
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<SinkItem> items_;
};

}  // namespace intake_test
