// The file commands dravink-init needs, done with system calls instead of a
// shell: "mkdir -p", "rm -f" and "rm -rf" on a glob. Each leaves the same
// files and modes the shell command leaves; only the commands' own complaints
// on standard error are gone. With a shell for each command, the shells took
// most of the time of a run on an ordinary settings file.
//
// Called on dravink-init's only thread.
#pragma once

namespace dravink {

// "mkdir -p path": creates every missing directory of path (absolute or
// relative); the last gets 0777 less the umask, the ones before it at least
// u+wx as well so that the next one can be made. Stops at the first failure.
void make_dirs(const char *path);

// "rm -rf dir/pattern": removes every entry of dir whose name matches the
// shell pattern (a leading dot only by a leading dot in the pattern), with
// everything below it; symbolic links are removed, never followed.
void remove_matching(const char *dir, const char *pattern);

// "rm -f path": removes the file; a missing file or a directory is left.
void remove_file(const char *path);

}  // namespace dravink
