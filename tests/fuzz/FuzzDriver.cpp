// A small stand-alone fuzzing driver for targets written against the usual entry point,
// LLVMFuzzerTestOneInput, so that the same targets build with g++ and the sanitizers of the test build.
// It runs every file of the corpus folders given, then mutated inputs (bit and byte changes, cuts,
// repeats, splices and JSON tokens) in a worker process it watches: a worker that dies (a sanitizer
// report, an escaped exception) is a crash and one that stops making progress is a time-out; either way
// the input is kept under the artifact prefix and a new worker carries on. No coverage feedback: the
// seeds carry the structure.
//
// usage: fuzz_<target> [-runs=N] [-max_total_time=SECONDS] [-timeout=SECONDS] [-seed=N]
//                      [-artifact_prefix=PATH] CORPUS_FOLDER_OR_FILE...
// Prints "executions N crashes C timeouts T" and exits non-zero when it found a crash or a time-out.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

constexpr size_t maxInput = 64 * 1024;

/// What the worker shares with its watcher: the input under test and the count of finished runs.
struct Shared
{
    std::atomic<uint64_t> executions;
    std::atomic<uint64_t> size;
    uint8_t input[maxInput];
};

struct Options
{
    uint64_t runs = 100000;
    double maxTotalTime = 0;
    double timeout = 10;
    uint64_t seed = 1;
    std::string artifactPrefix = "./";
    std::vector<std::string> corpus;
};

bool flag(std::string_view argument, std::string_view name, std::string &value)
{
    if (!argument.starts_with(name))
        return false;
    value = std::string(argument.substr(name.size()));
    return true;
}

std::vector<std::string> readCorpus(const std::vector<std::string> &paths)
{
    std::vector<std::string> inputs;
    const auto add = [&](const std::filesystem::path &file) {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.size() <= maxInput)
            inputs.push_back(std::move(text));
    };
    for (const std::string &path : paths) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::directory_iterator(path, error))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto &file : files)
                add(file);
        } else if (std::filesystem::is_regular_file(path, error)) {
            add(path);
        }
    }
    if (inputs.empty())
        inputs.emplace_back();
    return inputs;
}

const char *const tokens[] = { "\"", "{", "}", "[", "]", ":", ",", "null", "true", "false", "0", "-0", "1e309",
    "-1e309", "18446744073709551615", "18446744073709551616", "-9223372036854775809", "1.5", "\"\"", "\\u0000",
    "\\ud800", "\"\\u00e9\"", "[[[[[[[[", "]]]]]]]]", "{\"a\":", "\"file:///x/../y\"", "\"mac-.wav\"" };

/// A mutation of one corpus input, now and then spliced with another.
std::string mutate(const std::vector<std::string> &corpus, std::mt19937_64 &random)
{
    const auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(random() % n); };
    std::string text = corpus[pick(corpus.size())];
    const int steps = 1 + int(random() % 4);
    for (int step = 0; step < steps; ++step) {
        switch (random() % 8) {
        case 0:
            if (!text.empty())
                text[pick(text.size())] ^= char(1u << (random() % 8));
            break;
        case 1:
            if (!text.empty())
                text[pick(text.size())] = char(random());
            break;
        case 2:
            text.insert(pick(text.size() + 1), 1, char(random()));
            break;
        case 3:
            if (!text.empty()) {
                const size_t at = pick(text.size());
                text.erase(at, 1 + pick(std::min<size_t>(16, text.size() - at)));
            }
            break;
        case 4:
            if (!text.empty() && text.size() < maxInput / 2) {
                const size_t at = pick(text.size());
                const size_t length = 1 + pick(std::min<size_t>(64, text.size() - at));
                text.insert(pick(text.size() + 1), text.substr(at, length));
            }
            break;
        case 5:
        case 6:
            text.insert(pick(text.size() + 1), tokens[pick(std::size(tokens))]);
            break;
        case 7: {
            const std::string &other = corpus[pick(corpus.size())];
            text = text.substr(0, pick(text.size() + 1)) + other.substr(pick(other.size() + 1));
            break;
        }
        }
    }
    if (text.size() > maxInput)
        text.resize(maxInput);
    return text;
}

void runOne(Shared &shared, const std::string &input)
{
    std::memcpy(shared.input, input.data(), input.size());
    shared.size.store(input.size());
    // A copy of its own, so that a read past the end is the target's fault, not the buffer's slack.
    std::vector<uint8_t> copy(input.begin(), input.end());
    LLVMFuzzerTestOneInput(copy.data(), copy.size());
    shared.executions.fetch_add(1);
}

[[noreturn]] void work(
    Shared &shared, const std::vector<std::string> &corpus, bool seedsFirst, uint64_t seed, uint64_t budget)
{
    std::mt19937_64 random(seed);
    uint64_t done = 0;
    if (seedsFirst) {
        for (const std::string &input : corpus) {
            runOne(shared, input);
            ++done;
        }
    }
    while (done < budget) {
        runOne(shared, mutate(corpus, random));
        ++done;
    }
    std::_Exit(0);
}

void keep(const Shared &shared, const std::string &prefix, const char *kind)
{
    const std::string input(reinterpret_cast<const char *>(shared.input), shared.size.load());
    const std::string path = prefix + kind + "-" + std::to_string(std::hash<std::string>()(input));
    std::ofstream(path, std::ios::binary) << input;
    std::fprintf(stderr, "fuzz: %s, input kept as %s\n", kind, path.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::string value;
        if (flag(argument, "-runs=", value))
            options.runs = std::stoull(value);
        else if (flag(argument, "-max_total_time=", value))
            options.maxTotalTime = std::stod(value);
        else if (flag(argument, "-timeout=", value))
            options.timeout = std::stod(value);
        else if (flag(argument, "-seed=", value))
            options.seed = std::stoull(value);
        else if (flag(argument, "-artifact_prefix=", value))
            options.artifactPrefix = value;
        else if (argument.starts_with("-")) {
            std::fprintf(stderr, "fuzz: unknown option %s\n", argv[i]);
            return 2;
        } else
            options.corpus.emplace_back(argument);
    }
    const std::vector<std::string> corpus = readCorpus(options.corpus);

    void *memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("fuzz: mmap");
        return 2;
    }
    Shared &shared = *new (memory) Shared {};

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    uint64_t executions = 0;
    uint64_t crashes = 0;
    uint64_t timeouts = 0;
    bool seedsFirst = true;
    uint64_t seed = options.seed;
    while (executions < options.runs && !(options.maxTotalTime > 0 && elapsed() >= options.maxTotalTime)) {
        shared.executions.store(0);
        shared.size.store(0);
        const pid_t worker = ::fork();
        if (worker < 0) {
            std::perror("fuzz: fork");
            return 2;
        }
        if (worker == 0)
            work(shared, corpus, seedsFirst, seed, options.runs - executions);

        uint64_t seen = 0;
        auto lastProgress = Clock::now();
        int status = 0;
        bool timedOut = false;
        bool stopped = false;
        for (;;) {
            const pid_t ended = ::waitpid(worker, &status, WNOHANG);
            if (ended == worker)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const uint64_t now = shared.executions.load();
            if (now != seen) {
                seen = now;
                lastProgress = Clock::now();
            } else if (std::chrono::duration<double>(Clock::now() - lastProgress).count() > options.timeout) {
                timedOut = true;
            }
            if (timedOut || (options.maxTotalTime > 0 && elapsed() >= options.maxTotalTime)) {
                stopped = !timedOut;
                ::kill(worker, SIGKILL);
                ::waitpid(worker, &status, 0);
                break;
            }
        }
        executions += shared.executions.load();
        seedsFirst = false;
        seed += 7919;
        if (timedOut) {
            ++timeouts;
            ++executions;
            keep(shared, options.artifactPrefix, "timeout");
        } else if (!stopped && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            ++crashes;
            ++executions;
            keep(shared, options.artifactPrefix, "crash");
        }
    }
    std::printf("executions %llu crashes %llu timeouts %llu in %.1f s\n", static_cast<unsigned long long>(executions),
        static_cast<unsigned long long>(crashes), static_cast<unsigned long long>(timeouts), elapsed());
    return crashes + timeouts > 0 ? 1 : 0;
}
