#include "app/native/startup.hpp"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tarnwick_lib {

void return_freed_memory_promptly() noexcept {
  // Fixed values: glibc otherwise raises both after each large block it frees,
  // until blocks of megabytes stay in the heap and the heap is never trimmed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

namespace {

void* run_work(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

void run_on_config_thread(std::function<void()> work, ThreadCreate create) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, kConfigThreadStackBytes);
    pthread_t thread;
    if (rc == 0) rc = create(&thread, &attr, &run_work, &work);
    pthread_attr_destroy(&attr);
    if (rc == 0) {
      pthread_join(thread, nullptr);
      return;
    }
  }
  fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc) + " (os error " +
        std::to_string(rc) + ")");
}

}  // namespace tarnwick_lib
