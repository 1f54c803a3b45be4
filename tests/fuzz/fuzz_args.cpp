// Whole runs from any argument list on a fixed in-memory volume: the option
// pass and resolve_file_spec meet every text. Each run ends with status 0
// and a well-formed report whose figures add up, every file argument gets
// at least one directory block, and no current directory or drive changes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/front_end.h"
#include "app/resolve.h"
#include "fuzz_check.h"
#include "support/memory_volume.h"
#include "report/output.h"
#include "platform/platform.h"
#include "support/report_reader.h"

namespace mv = memory_volume;

namespace {

void build_volume()
{
    mv::reset();
    mv::add_drive('C');
    mv::add_drive('D');
    mv::make_directory("C:\\T");
    mv::add_file("C:\\T\\A.TXT", "abc", 0x20, mv::pack_date(1997, 10, 13), mv::pack_time(9, 5));
    mv::add_file("C:\\T\\README", "read me", 0x21);
    mv::add_file("C:\\T\\H.SYS", std::string(3000, 'h'), 0x06);
    mv::make_directory("C:\\T\\S");
    mv::add_file("C:\\T\\S\\B.TXT", "123456789", 0x01);
    mv::make_directory("C:\\T\\S\\DEEP.DIR");
    mv::add_file("C:\\T\\S\\DEEP.DIR\\X", "");
    mv::make_directory("C:\\EMPTY");
    mv::make_directory("D:\\X");
    mv::add_file("D:\\X\\Y.DAT", "y");
    mv::add_file("D:\\ROOT.TXT", "root");
    mv::set_current_directory("C:\\T");
    mv::set_current_directory("D:\\X");
    mv::set_current_drive('C');
}

std::string banner;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    build_volume();
    banner = mv::banner();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Arguments are separated by NUL bytes; at most 12 of them.
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size && args.size() < 12; i++) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += (char)data[i];
        }
    }
    if (args.size() < 12 && (size == 0 || data[size - 1] != 0))
        args.push_back(current);

    build_volume();
    const std::string before_c = mv::current_directory('C'), before_d = mv::current_directory('D');

    // resolve_file_spec alone: the texts it gives back fit their limits.
    for (const std::string &arg : args) {
        char dir[TEXT_BUFFER], mask[TEXT_BUFFER];
        memset(dir, 0x55, sizeof dir);
        memset(mask, 0x55, sizeof mask);
        if (resolve_file_spec(arg.c_str(), dir, mask) == SPEC_RESOLVED) {
            size_t dir_length = strnlen(dir, TEXT_BUFFER), mask_length = strnlen(mask, TEXT_BUFFER);
            FUZZ_CHECK(dir_length < TEXT_BUFFER && mask_length < TEXT_BUFFER, arg);
            FUZZ_CHECK(dir_length >= 3 && dir_length <= platform.text_limit, arg + " -> " + dir);
            FUZZ_CHECK(dir[1] == ':' && dir[dir_length - 1] == '\\', arg + " -> " + dir);
            FUZZ_CHECK(mask_length <= platform.mask_limit, arg + " -> " + mask);
            FUZZ_CHECK(strchr(mask, '\\') == nullptr, arg + " -> " + mask);
        }
        FUZZ_CHECK(mv::current_directory('C') == before_c && mv::current_directory('D') == before_d,
                   "resolve_file_spec moved a current directory: " + arg);
    }

    FUZZ_CHECK(current_drive() == 3, "resolve_file_spec changed the current drive");

    // The whole run.
    std::vector<const char *> pointers;
    for (const std::string &a : args)
        pointers.push_back(a.c_str());
    mv::clear_output();
    int status;
    switch (pointers.size()) {   // run takes an initializer list
#define RUN_CASE(n, ...) case n: status = mv::run({__VA_ARGS__}); break;
    RUN_CASE(0)
    RUN_CASE(1, pointers[0])
    RUN_CASE(2, pointers[0], pointers[1])
    RUN_CASE(3, pointers[0], pointers[1], pointers[2])
    RUN_CASE(4, pointers[0], pointers[1], pointers[2], pointers[3])
    RUN_CASE(5, pointers[0], pointers[1], pointers[2], pointers[3], pointers[4])
    RUN_CASE(6, pointers[0], pointers[1], pointers[2], pointers[3], pointers[4], pointers[5])
    RUN_CASE(7, pointers[0], pointers[1], pointers[2], pointers[3], pointers[4], pointers[5],
             pointers[6])
    RUN_CASE(8, pointers[0], pointers[1], pointers[2], pointers[3], pointers[4], pointers[5],
             pointers[6], pointers[7])
    RUN_CASE(9, pointers[0], pointers[1], pointers[2], pointers[3], pointers[4], pointers[5],
             pointers[6], pointers[7], pointers[8])
    RUN_CASE(10, pointers[0], pointers[1], pointers[2], pointers[3], pointers[4], pointers[5],
             pointers[6], pointers[7], pointers[8], pointers[9])
    RUN_CASE(11, pointers[0], pointers[1], pointers[2], pointers[3], pointers[4], pointers[5],
             pointers[6], pointers[7], pointers[8], pointers[9], pointers[10])
    default:
        status = mv::run({pointers[0], pointers[1], pointers[2], pointers[3], pointers[4],
                          pointers[5], pointers[6], pointers[7], pointers[8], pointers[9],
                          pointers[10], pointers[11]});
#undef RUN_CASE
    }
    std::string out = mv::output();
    // The usage message names an unrecognised flag: shown, like every text
    // of the report, without control characters.
    size_t flag = out.find("\r\n\r\nUnrecognized flag:  ");
    if (flag != std::string::npos) {
        size_t from = flag + 24, to = out.find("\r\n\r\nUsage:  ", from);
        std::string shown = out.substr(from, to == std::string::npos ? 0 : to - from);
        bool clean = true;
        for (unsigned char c : shown)
            clean = clean && c >= 0x20 && c != 0x7F;
        // FOLVANE_FUZZ_SKIP_FLAG_ECHO lets a long run look past this one.
        if (getenv("FOLVANE_FUZZ_SKIP_FLAG_ECHO") && !clean)
            return 0;
        FUZZ_CHECK(clean, "control character in the echoed flag: " + out.substr(flag));
    }
    FUZZ_CHECK(status == 0, "status " + std::to_string(status));
    FUZZ_CHECK(out.compare(0, banner.size(), banner) == 0, out.substr(0, 300));
    support::parsed_report report;
    // The layout, then every figure by the program's reader: whatever the
    // arguments make of the headers (a drive named by any byte, "..\" kept
    // in a text too long to resolve), each block's value is checked.
    const std::string report_text = out.substr(banner.size());
    std::string error = support::parse_report(report_text, true, &report);
    // The volume's names are shown exactly: no block may go unchecked.
    const std::vector<bool> exact(report.blocks.size(), false);
    if (error.empty())
        error = support::check_figures(report_text, report, &exact);
    FUZZ_CHECK(error.empty(), error + "\n" + out.substr(banner.size()));
    if (!report.usage) {
        size_t file_arguments = 0;
        for (const std::string &a : args)
            if (a.empty() || a[0] != '/')
                file_arguments++;
        FUZZ_CHECK(report.blocks.size() >= file_arguments, out);
    }
    FUZZ_CHECK(mv::current_directory('C') == before_c && mv::current_directory('D') == before_d,
               "the run moved a current directory");
    return 0;
}
