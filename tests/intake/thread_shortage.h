// A process that cannot start threads for a while, as one at its thread or memory
// limit: every thread started with the default attributes asks for a stack larger
// than any address space.
#pragma once

#include <pthread.h>

namespace intake_test {

class ThreadShortage {
 public:
  ThreadShortage() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t impossible;
    pthread_attr_init(&impossible);
    pthread_attr_setstacksize(&impossible, size_t{1} << 60);
    pthread_setattr_default_np(&impossible);
    pthread_attr_destroy(&impossible);
  }
  ~ThreadShortage() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  ThreadShortage(const ThreadShortage&) = delete;
  ThreadShortage& operator=(const ThreadShortage&) = delete;

 private:
  pthread_attr_t saved_;
};

}  // namespace intake_test
