// The router bundle's one executable: bin/dravink, with bin/dravink-init,
// bin/tokmint and bin/dravink-check symbolic links to it. It runs as the
// program whose name it was started under (the last part of argv[0]: the
// daemon from "/opt/dravink/bin/dravink -c ...", tokmint from the path
// dravink-init runs), with the arguments as they came. A copy of the file under
// one of the four names runs as that program as well.
#include <cstdio>
#include <cstring>

int dravink_main(int argc, char **argv);
int dravink_init_main(int argc, char **argv);
int tokmint_main(int argc, char **argv);
int dravink_check_main(int argc, char **argv);

namespace {

struct program {
    const char *name;
    int (*entry)(int argc, char **argv);
};

constexpr program programs[] = {
    {.name = "dravink", .entry = dravink_main},
    {.name = "dravink-init", .entry = dravink_init_main},
    {.name = "tokmint", .entry = tokmint_main},
    {.name = "dravink-check", .entry = dravink_check_main},
};

// Exit status when started under another name: nothing was run.
constexpr int unknown_name = 2;

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

int main(int argc, char **argv) {
    const char *name = argc > 0 && argv[0] ? base_name(argv[0]) : "";
    for (const program &p : programs)
        if (std::strcmp(name, p.name) == 0) return p.entry(argc, argv);
    std::fprintf(stderr,
                 "%s: started as neither dravink, dravink-init, tokmint nor dravink-check; "
                 "run it through one of those names\n",
                 *name ? name : "dravink");
    return unknown_name;
}
