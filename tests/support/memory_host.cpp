/*
 * Keeps one process-wide state, made of a current directory and two captured texts, and answers
 * the program's system calls from it. A run builds an argument list, empties both texts and calls
 * the program on the calling thread. What the program writes is appended to one text, its errors
 * and messages to the other. Both stay readable until the next run or reset. Paths are reduced to
 * absolute form by text alone; the in-memory tree is asked only whether the result is a directory.
 */
#include "memory_host.h"

#include <stdlib.h>
#include <string.h>

#include "app/front_end.h"
#include "memory_fs.h"
#include "platform/platform.h"
#include "platform/posix_properties.h"
#include "platform/progress.h"
#include "report/output.h"

// The host stands in for a POSIX system: the POSIX program's properties.
const platform_properties platform = posix_properties;

namespace memory_host {
namespace {

struct state {
    std::string current = "/";
    std::string output, errors;
};

state &host()
{
    static state s;
    return s;
}

// `text` made absolute against the current directory, "." and ".." taken
// out, no separator at the end but at the root.
std::string canonical(const std::string &text)
{
    std::string whole = !text.empty() && text[0] == '/' ? text : host().current + "/" + text;
    std::vector<std::string> parts;
    size_t at = 0;
    // The bound includes the size itself, so the part after the last separator is handled too; an
    // empty one is dropped below. With "/T" current, "A/../B" becomes "/T/A/../B" and ends as
    // "/T/B".
    while (at <= whole.size()) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos)
            end = whole.size();
        std::string part = whole.substr(at, end - at);
        // At the root ".." has nothing to take off and is passed over, so "/../T" gives "/T".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string result;
    for (const std::string &p : parts)
        result += "/" + p;
    return result.empty() ? "/" : result;
}

}  // namespace

void reset()
{
    host() = state();
}

void set_current_directory(const std::string &path)
{
    host().current = canonical(path);
}

int run(const std::vector<std::string> &args, unsigned threads)
{
    std::vector<std::string> texts = {"folvane"};
    texts.insert(texts.end(), args.begin(), args.end());
    // The pointers are taken only once `texts` is complete, since adding a string could move the
    // others. The closing null is not counted in argc.
    std::vector<char *> argv;
    for (std::string &t : texts)
        argv.push_back(&t[0]);
    argv.push_back(nullptr);
    if (threads > 0)
        setenv("FOLVANE_THREADS", std::to_string(threads).c_str(), 1);
    else
        unsetenv("FOLVANE_THREADS");
    host().output.clear();
    host().errors.clear();
    int status = platform_run((int)texts.size(), argv.data(), run_folvane);
    // The setting belongs to the whole process, so it is taken away again before anything else can
    // read it.
    unsetenv("FOLVANE_THREADS");
    return status;
}

const std::string &output()
{
    return host().output;
}

const std::string &errors()
{
    return host().errors;
}

}  // namespace memory_host

using namespace memory_host;

int current_drive(void)
{
    return 1;
}

void select_drive(int)
{
}

int drive_directory(int, char *out)
{
    snprintf(out, TEXT_BUFFER, "%s", host().current.c_str());
    return 1;
}

void change_directory(const char *)
{
}

int canonical_directory(const char *text, char *out)
{
    std::string c = canonical(text);
    // A text as long as the buffer is refused rather than cut, because the copy needs one more
    // byte for its terminator.
    if (!memory_fs::is_directory(c) || c.size() >= TEXT_BUFFER)
        return 0;
    memcpy(out, c.c_str(), c.size() + 1);
    return 1;
}

int platform_write(const char *data, size_t length)
{
    host().output.append(data, length);
    return 1;
}

int platform_room_for_level(void)
{
    return 1;
}

void platform_error(const char *argument, const char *what)
{
    host().errors += std::string("folvane: ") + argument + ": not scanned, " + what + "\n";
}

void platform_message(const char *text)
{
    host().errors += std::string("folvane: ") + text + "\n";
}

int platform_output_interactive(void)
{
    return 0;
}

int platform_run(int argc, char **argv, program_entry program)
{
    return program(argc, argv);
}

// No progress line is shown.
void progress_directory(const char *)
{
}

void progress_file(file_size_t)
{
}

void progress_bytes(file_size_t)
{
}
