// Packing and unpacking throughput on real files of this machine and on
// three synthetic ones, through the encoder and the decoder directly:
// compressed size, ratio, and MB/s (10^6 bytes) both ways. Every file is
// checked to unpack to its original bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "compress/decoder.h"
#include "compress/encoder.h"
#include "io/fastio.h"

namespace fs = std::filesystem;
using namespace quirn;

namespace {

// This is 8,388,608 bytes, a binary measure, while the printed rates divide by 10^6, so such a
// sample counts as 8.39 MB in them.
constexpr size_t SYNTHETIC_SIZE = 8 * 1024 * 1024;
constexpr uintmax_t MAX_EXECUTABLE = 16 * 1024 * 1024;

std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The result is sorted by path, since directory iteration has no fixed order and the concatenated
// samples should not change from run to run. A directory that cannot be opened gives an empty list
// instead of an exception.
std::vector<fs::path> regularFiles(const fs::path &dir, bool recursive)
{
    std::vector<fs::path> files;
    std::error_code ignored;
    auto add = [&](const fs::directory_entry &entry) {
        // is_regular_file follows symbolic links, so the second test is needed to keep a link from
        // bringing in its target's bytes again.
        if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored))
            files.push_back(entry.path());
    };
    if (recursive) {
        for (const auto &entry : fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ignored))
            add(entry);
    } else {
        for (const auto &entry : fs::directory_iterator(dir, ignored))
            add(entry);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The files of /usr/share/common-licenses, concatenated.
std::string licenses()
{
    std::string text;
    for (const fs::path &file : regularFiles("/usr/share/common-licenses", false))
        text += readAll(file);
    return text;
}

// The four largest headers under /usr/include, concatenated.
std::string largeHeaders(std::string &names)
{
    std::vector<std::pair<uintmax_t, fs::path>> headers;
    for (const fs::path &file : regularFiles("/usr/include", true))
        if (file.extension() == ".h")
            headers.emplace_back(fs::file_size(file), file);
    // Sorting through reverse iterators puts the largest size first; among equal sizes the greater
    // path comes first.
    std::sort(headers.rbegin(), headers.rend());
    std::string text;
    for (size_t i = 0; i < 4 && i < headers.size(); i++) {
        text += readAll(headers[i].second);
        names += (i ? ", " : "") + headers[i].second.filename().string();
    }
    return text;
}

// The largest executable of /usr/bin of at most 16 MB.
fs::path largeExecutable()
{
    fs::path best;
    uintmax_t bestSize = 0;
    for (const fs::path &file : regularFiles("/usr/bin", false)) {
        const uintmax_t size = fs::file_size(file);
        // The strict comparison keeps the first path among files of equal size and passes over
        // empty ones. With no match, best stays empty and main leaves the sample out.
        if (size <= MAX_EXECUTABLE && size > bestSize && ::access(file.c_str(), X_OK) == 0) {
            best = file;
            bestSize = size;
        }
    }
    return best;
}

struct Sample {
    std::string name;
    fs::path path;
};

double seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The 0600 permissions matter just for the calls with O_CREAT. A failure ends the program, so
// callers use the descriptor without testing it.
int openOrDie(const fs::path &path, int mode)
{
    const int fd = ::open(path.c_str(), mode, 0600);
    if (fd == -1) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return fd;
}

// The streams and the compressor of the measurements.
struct Bench {
    // Both streams are built with a reference to this object, and members are initialised in order
    // of declaration, so it has to stay ahead of them.
    Crc16 crc;
    InStream in{crc};
    OutStream out{crc};
    Encoder encoder;
    Decoder decoder;
};

// Packs and unpacks one file; false when it does not come back intact.
bool measure(Bench &bench, const Sample &sample, const fs::path &work)
{
    const std::string original = readAll(sample.path);
    const auto length = static_cast<int32_t>(original.size());
    const fs::path packedPath = work / "packed";
    const fs::path unpackedPath = work / "unpacked";

    bench.encoder.startUnit();
    bench.in.own(openOrDie(sample.path, O_RDONLY));
    // This descriptor is kept in outFD because the function closes it itself, whereas the input
    // descriptor is handed to the stream and is done with at in.close().
    int outFD = openOrDie(packedPath, O_WRONLY | O_CREAT | O_TRUNC);
    bench.out.use(outFD);
    bench.out.reset();
    int text = 0;
    auto start = std::chrono::steady_clock::now();
    const int32_t packed = bench.encoder.pack(bench.in, bench.out, length, text, false);
    // The flush belongs to the timed span, so that bytes still buffered count towards packing. It
    // must also come before the packed file is opened again for reading.
    bench.out.flush();
    const double packTime = seconds(start);
    bench.in.close();
    ::close(outFD);

    bench.decoder.startUnit();
    bench.in.own(openOrDie(packedPath, O_RDONLY));
    outFD = openOrDie(unpackedPath, O_WRONLY | O_CREAT | O_TRUNC);
    bench.out.use(outFD);
    start = std::chrono::steady_clock::now();
    bench.in.reset();
    // The file holds just what pack wrote, so the text mode, the packed size and the original
    // length are handed over in variables.
    const int result = bench.decoder.unpack(bench.in, bench.out, text != 0, packed, length);
    const double unpackTime = seconds(start);
    bench.in.close();
    ::close(outFD);
    // The descriptor has just been closed and its number may be given out again by the next open,
    // so the stream must not keep it.
    bench.out.use(-1);

    const bool intact = result == 1 && readAll(unpackedPath) == original;
    const double megabytes = static_cast<double>(length) / 1e6;
    // The divisor is at least 1 because a sample can be empty, for instance the licenses on a
    // machine without that directory.
    std::printf("%-26s %11d %11d %7.2f%% %9.2f %9.2f %7.2f %s\n", sample.name.c_str(), length, packed,
                100.0 * packed / std::max(length, 1), megabytes / packTime, megabytes / unpackTime, packTime,
                intact ? "ok" : "DAMAGED");
    return intact;
}

}  // namespace

int main()
{
    std::string pattern = (fs::temp_directory_path() / "quirn-bench-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and pattern
    // holds the real directory name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;

    std::vector<Sample> samples;
    // The name serves both as the label in the table and as the file name below work, so it must
    // not contain a slash.
    auto addSynthetic = [&](const std::string &name, const std::string &data) {
        writeAll(work / name, data);
        samples.push_back({name, work / name});
    };
    addSynthetic("licenses (text)", licenses());
    std::string headerNames;
    addSynthetic("headers (text)", largeHeaders(headerNames));
    const fs::path executable = largeExecutable();
    if (!executable.empty())
        samples.push_back({executable.filename().string() + " (binary)", executable});
    const fs::path tarPath = work / "include-c++.tar";
    const std::string tarCommand = "tar cf '" + tarPath.string() + "' -C /usr/include c++ 2>/dev/null";
    if (std::system(tarCommand.c_str()) == 0)
        samples.push_back({"tar of /usr/include/c++", tarPath});
    addSynthetic("8 MB of zero bytes", std::string(SYNTHETIC_SIZE, '\0'));
    std::string repeated(SYNTHETIC_SIZE, ' ');
    for (size_t i = 0; i < repeated.size(); i++)
        repeated[i] = "QUIRN-1234"[i % 10];
    addSynthetic("8 MB of a 10-byte pattern", repeated);
    // The fixed seed gives the same bytes on every run, which keeps the results comparable. Each
    // output is cut to its low 8 bits.
    std::mt19937 random(1);
    std::string noise(SYNTHETIC_SIZE, ' ');
    for (char &c : noise)
        c = static_cast<char>(random());
    addSynthetic("8 MB of random bytes", noise);

    Bench bench;
    std::printf("headers: %s\n\n", headerNames.c_str());
    std::printf("%-26s %11s %11s %8s %9s %9s %7s\n", "file", "bytes", "packed", "ratio", "pack MB/s",
                "unpk MB/s", "pack s");
    bool allIntact = true;
    // measure stands to the left of && so that the remaining samples are still run after one has
    // failed.
    for (const Sample &sample : samples)
        allIntact = measure(bench, sample, work) && allIntact;

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return allIntact ? 0 : 1;
}
