// A file's permission bits, and the umask set for one scope: for the cases
// that check the modes of the files a program makes. Header-only; the test's
// own thread.
#pragma once

#include <sys/stat.h>

#include <string>

namespace dravink::test {

// The permission bits of path itself (a link is not followed); 0 when it is missing.
inline mode_t mode_of(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sets the umask for one scope.
class umask_scope {
  public:
    explicit umask_scope(mode_t m) : old_(::umask(m)) {}
    ~umask_scope() { ::umask(old_); }
    umask_scope(const umask_scope &) = delete;
    umask_scope &operator=(const umask_scope &) = delete;

  private:
    mode_t old_;
};

}  // namespace dravink::test
