#include "fuzzkit.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "door.h"
#include "doorkit.h"
#include "platform.h"

namespace {

std::set<int> startfds;
std::jmp_buf backhere;
int keysfd = -1;

std::set<int> openfds()
{
    std::set<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return fds;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            fds.insert(atoi(e->d_name));
    fds.erase(dirfd(d));
    closedir(d);
    return fds;
}

int nosync(int) { return 0; }

[[noreturn]] void jumpback(int) { std::longjmp(backhere, 1); }

}  // namespace

void fuzz_init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static char dir[] = "/tmp/tallyhold-fuzz-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        abort();
    // the scratch folder goes with the run (a crash keeps it, with its files)
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    // the fuzzer's own handlers come after these and stay: plat_init runs once
    plat_init();
    // durability is not what is fuzzed: a flush would only cost time
    plat_sys.fdatasync = nosync;
    startfds = openfds();
}

std::vector<std::string> fuzz_parts(const uint8_t *data, size_t size, int n)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (int i = 0; i < n - 1; i++) {
        size_t len = 0;
        if (at + 2 <= size)
            len = data[at] | (size_t)data[at + 1] << 8;
        at = at + 2 < size ? at + 2 : size;
        len = len < size - at ? len : size - at;
        parts.emplace_back((const char *)data + at, len);
        at += len;
    }
    parts.emplace_back((const char *)data + at, size - at);
    return parts;
}

void fuzz_clear()
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(".", ec))
        std::filesystem::remove_all(e.path(), ec);
}

void fuzz_file(const char *name, const std::string &bytes)
{
    if (bytes.empty())
        return;
    std::filesystem::path p(name);
    std::error_code ec;
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    FILE *f = fopen(name, "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void fuzz_line(const std::string &keys)
{
    // the keys from a file (a dot file, which the door never finds): it reads
    // as the keys, then as a line that ended
    fuzz_file(".keys", keys);
    keysfd = open(".keys", O_RDONLY | O_CLOEXEC);
    if (keysfd < 0)
        keysfd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    plat_setio(keysfd, out);
}

void fuzz_run(void (*fn)())
{
    plat_onexit(jumpback);
    if (setjmp(backhere) == 0)
        fn();
    plat_onexit(nullptr);
    plat_flush();
    plat_restore();
    // what the process exit would close and free
    textdrop();
    for (int fd : openfds())
        if (!startfds.count(fd))
            close(fd);
    ballotqn = ballotan = ballottl = ans = nodefile = -1;
    if (xtrn) {
        for (unsigned i = 0; i < total_xtrns; i++)
            free(xtrn[i]);
        free(xtrn);
        xtrn = nullptr;
    }
    total_xtrns = 0;
    plat_setio(0, 1);
}
