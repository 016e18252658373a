// The JPEG decode to grey taken apart, with libjpeg-turbo and the C++ library alone, so that
// the same steps can be timed in the Linux build and in the Windows build under Wine:
//   bench_decode_steps DIR [BATCHES]   every *.jpg of DIR, read into memory first
// Prints "<step>\t<best ms per picture>\t<median>" for each step, best of the batches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <turbojpeg.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Jpeg {
    std::vector<unsigned char> bytes;
    int width = 0, height = 0;
};

struct Turbo_closer {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Volatile sink: the optimiser may not drop the work whose result nobody reads.
volatile unsigned sink = 0;

bool decode(void* handle, const Jpeg& j, unsigned char* out) {
    return tjDecompress2(handle, j.bytes.data(), static_cast<unsigned long>(j.bytes.size()), out,
                         j.width, j.width, j.height, TJPF_GRAY, 0) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const int batches = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    std::vector<Jpeg> jpegs;
    std::unique_ptr<void, Turbo_closer> shared(tjInitDecompress());
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (e.path().extension() == ".jpg")
            paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    size_t largest = 0;
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        Jpeg j;
        j.bytes.assign(std::istreambuf_iterator<char>(in), {});
        int sub = 0, space = 0;
        if (tjDecompressHeader3(shared.get(), j.bytes.data(),
                                static_cast<unsigned long>(j.bytes.size()), &j.width, &j.height,
                                &sub, &space) != 0)
            continue;
        largest = std::max(largest, static_cast<size_t>(j.width) * j.height);
        jpegs.push_back(std::move(j));
    }
    if (jpegs.empty())
        return 1;
    std::vector<unsigned char> reused(largest);

    struct Step {
        const char* name;
        std::function<void(const Jpeg&)> run;
    };
    const std::vector<Step> steps = {
        {"decode, handle and buffer reused",
         [&](const Jpeg& j) { sink = sink + decode(shared.get(), j, reused.data()); }},
        {"+ a handle per picture",
         [&](const Jpeg& j) {
             std::unique_ptr<void, Turbo_closer> h(tjInitDecompress());
             sink = sink + decode(h.get(), j, reused.data());
         }},
        {"+ a buffer per picture (the program's path)",
         [&](const Jpeg& j) {
             std::unique_ptr<void, Turbo_closer> h(tjInitDecompress());
             std::vector<unsigned char> out(static_cast<size_t>(j.width) * j.height);
             sink = sink + decode(h.get(), j, out.data()) + out[out.size() / 2];
         }},
        {"a buffer per picture alone (allocate, zero, free)",
         [&](const Jpeg& j) {
             std::vector<unsigned char> out(static_cast<size_t>(j.width) * j.height);
             sink = sink + out[out.size() / 2];
         }},
        {"a buffer per picture alone, not zeroed (allocate, touch each page, free)",
         [&](const Jpeg& j) {
             const size_t size = static_cast<size_t>(j.width) * j.height;
             std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
             for (size_t at = 0; at < size; at += 4096)
                 out[at] = static_cast<unsigned char>(at);
             sink = sink + out[size / 2];
         }},
        {"a handle per picture alone",
         [&](const Jpeg&) {
             std::unique_ptr<void, Turbo_closer> h(tjInitDecompress());
             sink = sink + (h != nullptr);
         }},
        {"two clock reads",
         [&](const Jpeg&) {
             sink = sink + static_cast<unsigned>((Clock::now() - Clock::now()).count());
         }},
    };
    std::vector<std::vector<double>> ms(steps.size());
    // The steps in turn, batch by batch, so that a busy moment falls on all of them alike.
    for (int b = 0; b < batches; ++b) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const auto start = Clock::now();
            for (const Jpeg& j : jpegs)
                steps[i].run(j);
            ms[i].push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                static_cast<double>(jpegs.size()));
        }
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        std::sort(ms[i].begin(), ms[i].end());
        std::printf("%s\t%.4f\t%.4f\n", steps[i].name, ms[i].front(), ms[i][ms[i].size() / 2]);
    }
    return 0;
}
