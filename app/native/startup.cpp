#include "app/native/startup.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

namespace tarnwick_lib {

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
