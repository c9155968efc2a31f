// Fuzz inputs that the code under test reads from a path: the bytes are put
// in an anonymous memory file and handed over as /proc/self/fd/<n>, which
// opens as a regular file of exactly that size and never touches a disk.
//
// Used by the fuzz targets on libFuzzer's thread; one file per target,
// rewritten for every input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace dravink::fuzz {

class memory_file {
  public:
    memory_file() : fd_(memfd_create("dravink-fuzz", 0)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~memory_file() { close(fd_); }
    memory_file(const memory_file &) = delete;
    memory_file &operator=(const memory_file &) = delete;

    // Replaces the contents with size bytes of data.
    void set(const std::uint8_t *data, std::size_t size) {
        if (ftruncate(fd_, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }
    const char *path() const { return path_.c_str(); }

  private:
    int fd_;
    std::string path_;
};

}  // namespace dravink::fuzz
