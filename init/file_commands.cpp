#include "init/file_commands.h"

#include <dirent.h>
#include <fnmatch.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace dravink {

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    // Depth first: a directory's entries are gone before it is.
    if (::remove(path) != 0 && errno != ENOENT) {
        // Like rm -rf: what cannot be removed stays, the rest still goes.
    }
    return 0;
}

// Restores the umask when a scope ends.
class umask_scope {
  public:
    explicit umask_scope(mode_t mask) : old_(::umask(mask)) {}
    ~umask_scope() { ::umask(old_); }
    umask_scope(const umask_scope &) = delete;
    umask_scope &operator=(const umask_scope &) = delete;

  private:
    mode_t old_;
};

}  // namespace

void make_dirs(const char *path) {
    const std::string p(path);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (std::size_t end = p.find_first_not_of('/'); end != std::string::npos;) {
        end = p.find('/', end);
        const bool last = p.find_first_not_of('/', end) == std::string::npos;
        const std::string dir = p.substr(0, end);
        // The directories on the way keep u+wx whatever the umask, so that
        // the ones below them can be made.
        const umask_scope scope(last ? mask : mask & ~mode_t{0300});
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        if (last) return;
        end = p.find_first_not_of('/', end);
    }
}

void remove_matching(const char *dir, const char *pattern) {
    std::vector<std::string> matches;
    if (DIR *d = ::opendir(dir)) {
        while (const dirent *e = ::readdir(d)) {
            if (::fnmatch(pattern, e->d_name, FNM_PERIOD) == 0)
                matches.push_back(std::string(dir) + "/" + e->d_name);
        }
        ::closedir(d);
    }
    for (const std::string &path : matches)
        ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void remove_file(const char *path) {
    ::unlink(path);
}

}  // namespace dravink
