// Running a piece of code on a thread with a small, fixed stack: a test that
// it needs no more than that, whatever the default stack of the machine.
// Overflowing the stack ends the test program (a guard page fault), which
// fails the test.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace test_support {

// Runs `work` on a new thread whose stack is `bytes` long and waits for it.
// Returns false when the thread could not be started.
inline bool run_on_small_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool set = pthread_attr_setstacksize(&attributes, bytes) == 0;
  pthread_t thread;
  auto body = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  bool started = set && pthread_create(&thread, &attributes, body,
                                       const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace test_support
