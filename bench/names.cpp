// Entering member names into the directory tree's name table, as reading a
// directory does: 65,535 names that differ only in their first characters
// and share a long ending, the same count of names with distinct endings,
// and one name in each of 7,000 directories. Prints the time of each set;
// the three should be of the same order.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "arcdir/arcdir.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/options.h"

using namespace quirn;

namespace {

constexpr int MEMBERS = 65535;
constexpr int DIRECTORIES = 7000;

double enterNames(const std::vector<std::string> &names, const std::vector<uint16_t> &dirs)
{
    Options options;
    options.destIsHPFS = 1;
    Crc16 crc;
    InStream in(crc);
    ArcDir tree(options, in);
    tree.reset();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < names.size(); i++)
        tree.addFileName(dirs[i], 0, names[i].c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main()
{
    const std::string ending = "_shared_long_ending_of_every_name.txt";
    std::vector<std::string> sharedEnding, distinctEnding, sameName;
    std::vector<uint16_t> root(MEMBERS, 0), spread;
    for (int i = 0; i < MEMBERS; i++) {
        sharedEnding.push_back(std::to_string(i) + ending);
        distinctEnding.push_back(ending + std::to_string(i));
    }
    for (int i = 1; i <= DIRECTORIES; i++) {
        sameName.push_back("Makefile");
        spread.push_back(static_cast<uint16_t>(i));
    }
    std::printf("%-36s %8s %10s\n", "names", "count", "seconds");
    std::printf("%-36s %8d %10.3f\n", "sharing a 37-character ending", MEMBERS, enterNames(sharedEnding, root));
    std::printf("%-36s %8d %10.3f\n", "with distinct endings", MEMBERS, enterNames(distinctEnding, root));
    std::printf("%-36s %8d %10.3f\n", "one name in many directories", DIRECTORIES, enterNames(sameName, spread));
    return 0;
}
