#pragma once
// A FIFO in a file's place, and a bound on the time a piece of work may wait for its other end:
// an open that waits for a writer (or a reader) is let go by opening that end for a moment, so
// that a test that meets such an open fails instead of hanging.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace test {

/// Replaces whatever is at `path` by a FIFO; false when that fails.
inline bool PutFifo(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return ::mkfifo(path.c_str(), 0600) == 0;
}

/// Runs `work` on a thread of its own: true when it returns within `limit`. Otherwise each end
/// of the FIFO at `fifo` is opened and closed again until it returns (a read then finds the
/// end), and false.
inline bool ReturnsWithoutWaitingOn(const std::string& fifo, const std::function<void()>& work,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  const bool in_time = done.wait_for(limit) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    for (const int end : {O_WRONLY, O_RDONLY}) {
      const int fd = ::open(fifo.c_str(), end | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  thread.join();
  return in_time;
}

}  // namespace test
