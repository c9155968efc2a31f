// Owners for the C handles the daemon opens itself: a stdio stream and a
// file descriptor, each closed when its owner goes. (JSON values have their
// own owner in base/json_owner.h.)
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace dravink {

struct file_close {
    void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_close>;

// Closes a descriptor (when it is not negative) when it goes out of scope.
class fd_owner {
  public:
    explicit fd_owner(int fd) noexcept : fd_(fd) {}
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
    ~fd_owner() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

}  // namespace dravink
