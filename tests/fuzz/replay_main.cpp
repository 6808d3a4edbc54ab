// Runs a fuzz target once on each file given, or on each file in each directory given, so
// that every build replays the corpus without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Returns false when the file cannot be read.
bool replay_file(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::vector<uint8_t> data;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    int replayed = 0;
    int unreadable = 0;
    for (int i = 1; i < argc; i++) {
        struct stat info;
        if (stat(argv[i], &info) == 0 && S_ISDIR(info.st_mode)) {
            DIR* dir = opendir(argv[i]);
            for (struct dirent* entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
                if (entry->d_name[0] == '.')
                    continue;
                replay_file(std::string(argv[i]) + "/" + entry->d_name) ? replayed++ : unreadable++;
            }
            if (dir != nullptr)
                closedir(dir);
        } else {
            replay_file(argv[i]) ? replayed++ : unreadable++;
        }
    }
    fprintf(stderr, "replayed %d inputs\n", replayed);
    return unreadable == 0 && replayed > 0 ? 0 : 1;
}
