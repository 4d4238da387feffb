// Conversions on contexts of their own, side by side: eight threads each
// converting its own job against one thread converting the same eight jobs
// one after another, and images in memory against the same bytes in files.
//
// A job is one compact-mode document of 120 pages: its own 100 standard
// photos (JPEG, 1600x1200) and its own 20 standard screenshots (PNG,
// 1280x800; thread t takes screens 20t+1..20t+20), written to a buffer so
// that the figure is the conversion's own work.  Items processed: jobs, so
// items per second are conversions per second.
//
//   contexts/<inputs>/<threads>          the library as it comes: every
//                                        conversion starts its own loaders
//   contexts/<inputs>/<threads>/pinned   each job's thread (and so its
//                                        loaders) held on one core of its
//                                        own: how the work scales per core
//
// <inputs> is files or memory.  Run it pinned to the cores it should use,
// e.g. `taskset -c 0-7 bench_contexts`: the pinned variants take the first
// eight cores the process may run on.
#include "bench_images.h"
#include "pagino.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8, kScreensPerJob = 20;

// One thread's inputs: its own copies of the files, and of their bytes.
struct job_inputs {
    std::vector<std::string> paths;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<pagino_memory_image> images;
};

const std::vector<job_inputs> &all_inputs() {
    static const std::vector<job_inputs> made = [] {
        namespace st = bench_images::standard;
        std::vector<job_inputs> v(kThreads);
        const std::string root = bench_images::out_path("contexts");
        mkdir(root.c_str(), 0755);
        for (int t = 0; t < kThreads; ++t) {
            job_inputs &in = v[std::size_t(t)];
            const std::string dir = root + "/t" + std::to_string(t);
            mkdir(dir.c_str(), 0755);
            auto add = [&](const std::vector<std::uint8_t> &file, const std::string &name) {
                const std::string path = dir + "/" + name;
                if (bench_images::read_all(path) != file) bench_images::save_file(path, file);
                in.paths.push_back(path);
                in.bytes.push_back(file);
            };
            for (int i = 0; i < st::kPhotos; ++i)
                add(st::photos()[std::size_t(i)], "photo" + std::to_string(i) + ".jpg");
            for (int i = 0; i < kScreensPerJob; ++i)
                add(st::screens()[std::size_t(t * kScreensPerJob + i)], "screen" + std::to_string(i) + ".png");
            for (const auto &b : in.bytes) in.images.push_back({b.data(), b.size()});
        }
        return v;
    }();
    return made;
}

// Holds the calling thread on the n-th processor this process may use.
void pin_to(int n) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    int seen = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (seen++ != n % CPU_COUNT(&allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        return;
    }
}

// One job on ctx; false with the message if it fails.
bool convert(pagino_context *ctx, const job_inputs &in, bool memory, std::string *error) {
    std::uint8_t *doc = nullptr;
    std::uint64_t size = 0;
    const auto n = static_cast<int32_t>(in.paths.size());
    int ok;
    if (memory) {
        ok = pagino_convert_memory(ctx, in.images.data(), n, pagino_output_buffer(&doc, &size));
    } else {
        std::vector<const char *> paths;
        for (const std::string &p : in.paths) paths.push_back(p.c_str());
        ok = pagino_convert_files(ctx, paths.data(), n, pagino_output_buffer(&doc, &size));
    }
    benchmark::DoNotOptimize(doc);
    std::free(doc);
    if (!ok) *error = pagino_context_last_error(ctx);
    return ok == 1;
}

struct variant {
    bool memory, parallel, pinned;
};

void bm_contexts(benchmark::State &state, variant v) {
    const std::vector<job_inputs> &inputs = all_inputs();
    std::vector<pagino_context *> contexts;
    for (int t = 0; t < kThreads; ++t) {
        contexts.push_back(pagino_context_new());
        pagino_context_set(contexts.back(), PAGINO_COMPRESSION, 1);
    }
    std::string error;
    for (auto _ : state) {
        if (v.parallel) {
            std::vector<std::string> errors(kThreads);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    if (v.pinned) pin_to(t);
                    convert(contexts[std::size_t(t)], inputs[std::size_t(t)], v.memory, &errors[std::size_t(t)]);
                });
            for (std::thread &th : threads) th.join();
            for (const std::string &e : errors)
                if (!e.empty()) error = e;
        } else {
            std::thread one([&] {
                if (v.pinned) pin_to(0);
                for (int t = 0; t < kThreads; ++t)
                    convert(contexts[std::size_t(t)], inputs[std::size_t(t)], v.memory, &error);
            });
            one.join();
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    for (pagino_context *c : contexts) pagino_context_free(c);
    state.SetItemsProcessed(state.iterations() * kThreads);
    std::uint64_t bytes = 0;
    for (const job_inputs &in : inputs)
        for (const auto &b : in.bytes) bytes += b.size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        state.counters["allowed_cpus"] = CPU_COUNT(&allowed);
}

int register_all() {
    for (bool memory : {false, true})
        for (bool pinned : {false, true})
            for (bool parallel : {false, true}) {
                std::string name = std::string("contexts/") + (memory ? "memory" : "files") + "/" +
                                   (parallel ? "8_threads" : "1_thread") + (pinned ? "/pinned" : "");
                benchmark::RegisterBenchmark(name.c_str(), bm_contexts, variant{memory, parallel, pinned})
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
