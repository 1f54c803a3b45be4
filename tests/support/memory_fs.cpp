/*
 * Keeps a file tree in memory and answers the fs operations from it, so that tests can count,
 * delay, alter or fail them. Opens, listings and reads pass their before rules with no lock held,
 * work under the state's lock, then pass their after rules and wake the waiters. Nodes are shared
 * between tree and handles, so an open handle outlives a removal or replacement. Call reset first:
 * it creates the root that path lookups start from.
 */
#include "memory_fs.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace memory_fs {
namespace {

// Owned jointly by the parent's list and the handle table. A file removed or replaced in the tree
// therefore still reads with its old contents through a handle opened before.
struct node {
    std::string path;   // normal form, fixed for the node's life
    std::string name;
    bool directory = false;
    uint8_t attrib = 0;
    uint16_t date = 0, time = 0;
    std::string contents;
    uint64_t file_id = 0;
    // A value of the state's clock, which is a counter and unrelated to `date` and `time`.
    uint64_t written = 0;
    uint64_t stamp = 0;   // of a directory: changes with its entries
    std::vector<std::shared_ptr<node>> children;
};

// Faults are used up by fault_locked, under the lock; hooks, observers and gates by arrive, which
// runs them after letting the lock go.
struct rule {
    op operation;
    std::string path;
    // One of: a hook, a gate, a fault.
    std::function<void()> action;
    when at = when::before;
    bool every_time = false;
    std::shared_ptr<memory_fs::gate> gate;
    std::function<void(const std::string &)> observer;   // of every path
    bool is_fault = false;
    unsigned times = 0;   // of a fault: how often more, 0 every time
    fs::outcome result = fs::outcome::ok;
};

struct state {
    std::mutex lock;
    std::shared_ptr<node> root;
    uint64_t clock = 0, next_id = 1;
    std::vector<std::shared_ptr<node>> handles;   // by handle value; null: free
    // A negative handle_limit means no limit.
    long open_now = 0, most_open = 0, handle_limit = -1;
    // fail_open_at is compared after `opens` has been raised, so 1 means the first open since
    // reset and 0 means none.
    unsigned opens = 0, fail_open_at = 0;
    fs::outcome fail_open_result = fs::outcome::short_of_resources;
    std::map<std::string, uint64_t> read_faults;   // path: offset
    std::map<std::pair<op, std::string>, unsigned> calls;   // operations begun
    uint64_t bytes_read = 0;
    std::vector<rule> rules;
    bool reversed = false, kept = true, stamped = true, cached = true;
    unsigned cpus = 2;
};

state &fs_state()
{
    static state s;
    return s;
}

// Waits at gates count here, for thread_waits.
thread_local long gate_waits = 0;

// Tells wait_for that an operation has ended or the tree changed. Taken
// before the state's lock, never after it.
struct progress {
    std::mutex lock;
    std::condition_variable changed;
};

progress &events()
{
    static progress p;
    return p;
}

// Takes the lock so that the notification cannot fall between wait_for's test of its condition and
// its going to sleep. Call it with the state's lock free: a waiter's condition may take that lock,
// as calls() does, while it holds this one.
void tell_waiters()
{
    std::lock_guard<std::mutex> hold(events().lock);
    events().changed.notify_all();
}

// Splits at either slash, skips a leading drive and drops empty parts: "C:\a//b/" gives "a" and
// "b". A "." is kept as a part.
std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    std::string part;
    for (size_t i = start; i < path.size(); i++) {
        if (path[i] == '/' || path[i] == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// Rules and counts compare this text, so "a\b" and "/a/b/" both become "/a/b" and match. "/a/./b"
// stays a key of its own, although find_locked leads it to the same node.
std::string normal(const std::string &path)
{
    std::string text;
    for (const std::string &part : components(path))
        text += "/" + part;
    return text.empty() ? "/" : text;
}

std::string child_path(const node &dir, const std::string &name)
{
    return dir.path == "/" ? "/" + name : dir.path + "/" + name;
}

std::shared_ptr<node> child_named(const node &dir, const std::string &name)
{
    for (const auto &child : dir.children)
        if (child->name == name)
            return child;
    return nullptr;
}

// The node at `path`, or null (also for a way through a file). Under the
// lock.
std::shared_ptr<node> find_locked(const std::string &path)
{
    // A path without parts, such as "" or "/", ends here with the root.
    std::shared_ptr<node> at = fs_state().root;
    for (const std::string &part : components(path)) {
        // Tested before "." is skipped, so "/file/." finds nothing.
        if (!at->directory)
            return nullptr;
        if (part == ".")
            continue;
        at = child_named(*at, part);
        if (!at)
            return nullptr;
    }
    return at;
}

// Finds the directory that holds the last part of `path` and puts that part in `*name`. For "/a"
// the remaining path is empty, which find_locked takes as the root. The root itself has no parent
// and gives null, as does a missing directory or a file in its place.
std::shared_ptr<node> parent_locked(const std::string &path, std::string *name)
{
    std::vector<std::string> parts = components(path);
    if (parts.empty())
        return nullptr;
    *name = parts.back();
    parts.pop_back();
    std::string dir;
    for (const std::string &p : parts)
        dir += "/" + p;
    std::shared_ptr<node> parent = find_locked(dir);
    return parent && parent->directory ? parent : nullptr;
}

// A fresh clock value differs from each stamp the directory had before, so a holder of an older
// state can see the change.
void touch_locked(node &dir)
{
    dir.stamp = ++fs_state().clock;
}

// Null when the parent is missing or the name is taken. Right after reset, adding "/a" gives it id
// 2 and 2 as `written` and `stamp`, then the root gets stamp 3.
std::shared_ptr<node> add_locked(const std::string &path, bool directory)
{
    std::string name;
    std::shared_ptr<node> parent = parent_locked(path, &name);
    if (!parent || child_named(*parent, name))
        return nullptr;
    auto n = std::make_shared<node>();
    n->path = child_path(*parent, name);
    n->name = name;
    n->directory = directory;
    n->file_id = fs_state().next_id++;
    n->written = n->stamp = ++fs_state().clock;
    parent->children.push_back(n);
    touch_locked(*parent);
    return n;
}

fs::identity identity_of(const node &n)
{
    return {1, n.file_id, fs_state().kept};
}

fs::entry entry_of(const node &n)
{
    fs::entry e;
    // The directory bit follows the node's type, whatever `attrib` holds.
    e.attrib = n.directory ? (uint8_t)(n.attrib | ATTR_DIRECTORY) : n.attrib;
    e.flags = 0;
    e.date = n.date;
    e.time = n.time;
    e.size = n.directory ? 0 : (file_size_t)n.contents.size();
    e.id = identity_of(n);
    e.written = n.written;
    return e;
}

// Whether `n` is what `listed` describes: by identity where identities are
// kept, otherwise by type, size and time of last write.
bool is_listed(const node &n, const fs::entry &listed)
{
    if (n.directory != ((listed.attrib & ATTR_DIRECTORY) != 0))
        return false;
    if (fs_state().kept)
        return fs::same_identity(identity_of(n), listed.id);
    // Without identities a directory matches by type alone. For a file, even a resize to the same
    // size gives a new `written` and so ends the match.
    return n.directory || (n.contents.size() == listed.size && n.written == listed.written);
}

// Runs the gates and hooks of `o` on `path` at `at`, with no lock held.
void arrive(op o, const std::string &path, when at)
{
    // Matches are copied out under the lock and run once it is free, because a hook may change the
    // tree or add rules, and both take this lock, which is not recursive.
    std::vector<std::shared_ptr<gate>> gates;
    std::vector<std::function<void()>> actions;
    {
        state &s = fs_state();
        std::lock_guard<std::mutex> hold(s.lock);
        // Counted on the first of the two passes only, and ahead of the gates, so an operation
        // held at a gate already shows in calls().
        if (at == when::before)
            s.calls[{o, path}]++;
        for (auto r = s.rules.begin(); r != s.rules.end();) {
            if (r->is_fault || r->operation != o || r->at != at ||
                (r->path != path && !r->observer)) {
                ++r;
                continue;
            }
            if (r->observer)
                actions.push_back([observer = r->observer, path] { observer(path); });
            else if (r->gate)
                gates.push_back(r->gate);
            else
                actions.push_back(r->action);
            // A one-time hook is erased while the lock is held, so two threads arriving together
            // cannot both run it. Gates and observers stay until reset.
            if (!r->gate && !r->observer && !r->every_time)
                r = s.rules.erase(r);
            else
                ++r;
        }
    }
    // Gates come before hooks, whatever order the rules were added in, so a hook runs only after
    // the release.
    for (const auto &g : gates)
        g->pass();
    for (const auto &a : actions)
        a();
    if (at == when::after)
        tell_waiters();
}

// Uses the first matching fault in order of adding. With `times` 2 the first call leaves 1, and
// the second brings it to 0 and erases the rule; a rule added with 0 is never counted down and
// lasts until reset.
bool fault_locked(op o, const std::string &path, fs::outcome *result)
{
    std::vector<rule> &rules = fs_state().rules;
    for (auto r = rules.begin(); r != rules.end(); ++r)
        if (r->is_fault && r->operation == o && r->path == path) {
            *result = r->result;
            if (r->times > 0 && --r->times == 0)
                rules.erase(r);
            return true;
        }
    return false;
}

// Counts an open and tells whether it is refused (`*result` then says how).
bool open_refused_locked(fs::outcome *result)
{
    state &s = fs_state();
    // Refused opens count too. One that a fault rule has already ended does not, as the callers
    // ask fault_locked first.
    if (++s.opens == s.fail_open_at) {
        *result = s.fail_open_result;
        return true;
    }
    // With a limit of 2, a third open is refused while two handles are open and succeeds once one
    // is closed.
    if (s.handle_limit >= 0 && s.open_now >= s.handle_limit) {
        *result = fs::outcome::short_of_resources;
        return true;
    }
    return false;
}

// The handle's value is its index in the table. Slots are not used again after a close, so the
// table grows by one with each open.
intptr_t new_handle_locked(const std::shared_ptr<node> &n)
{
    state &s = fs_state();
    s.open_now++;
    s.most_open = std::max(s.most_open, s.open_now);
    s.handles.push_back(n);
    return (intptr_t)s.handles.size() - 1;
}

// Null for a closed or unknown value. The pointer returned keeps the node alive after the lock is
// dropped, even if another thread closes the handle meanwhile.
std::shared_ptr<node> node_of(intptr_t value)
{
    state &s = fs_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (value < 0 || (size_t)value >= s.handles.size())
        return nullptr;
    return s.handles[(size_t)value];
}

// Closing twice, or closing a handle from before a reset, changes nothing, so open_now falls once
// for each handle.
void close_handle(intptr_t value)
{
    state &s = fs_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (value < 0 || (size_t)value >= s.handles.size() || !s.handles[(size_t)value])
        return;
    s.handles[(size_t)value] = nullptr;
    s.open_now--;
}

// Needs the state's lock held, as it reads the node and the settings together.
fs::directory_state state_of(const node &n)
{
    fs::directory_state st;
    st.id = identity_of(n);
    st.stamp[0] = fs_state().stamped ? n.stamp : 0;
    st.stamp[1] = 0;
    st.stamped = fs_state().stamped;
    return st;
}

// Opens the directory `n` (looked up as `path`) checked against `listed`.
fs::outcome open_directory_node(const std::string &path, const std::string &name,
                                const std::shared_ptr<node> *parent, const fs::entry *listed,
                                fs::directory_handle *out, fs::directory_state *st)
{
    // Set before anything can fail, so a refused open leaves no handle behind.
    out->value = fs::NO_HANDLE;
    op o = parent ? op::open_subdirectory : op::open_directory;
    // Runs before the lookup, so this open sees what a hook here removes or replaces.
    arrive(o, path, when::before);
    fs::outcome result = fs::outcome::ok;
    {
        state &s = fs_state();
        std::lock_guard<std::mutex> hold(s.lock);
        std::shared_ptr<node> n = parent ? child_named(**parent, name) : find_locked(path);
        // Rules and limits are asked before the node is looked at, so a fault shows even for a
        // missing directory. The empty branch is enough because `result` is already set.
        if (fault_locked(o, path, &result) || open_refused_locked(&result)) {
        } else if (!n || !n->directory) {
            // A file where a directory was listed means the entry has changed; without a listing
            // to compare, it counts as absent.
            result = n && listed ? fs::outcome::not_listed : fs::outcome::absent;
        } else if (listed && !is_listed(*n, *listed)) {
            result = fs::outcome::not_listed;
        } else {
            out->value = new_handle_locked(n);
            *st = state_of(*n);
        }
    }
    arrive(o, path, when::after);
    return result;
}

// Opens the file `found` (looked up as `path`, by its path when `by_path`)
// checked against `listed`; `*size` (when given) is then its size now.
fs::outcome open_file_node(const std::string &path, const std::shared_ptr<node> &found,
                           const fs::entry *listed, bool by_path, fs::file_handle *out,
                           file_size_t *size)
{
    fs::outcome result = fs::outcome::ok;
    state &s = fs_state();
    // Held until the function returns, so the callers run arrive before and after the call, never
    // from inside it.
    std::lock_guard<std::mutex> hold(s.lock);
    if (fault_locked(op::open_file, path, &result) || open_refused_locked(&result))
        return result;
    if (!found)
        return fs::outcome::absent;
    if (found->directory)
        return fs::outcome::not_listed;
    // A file opened by its path cannot be told from another where
    // identities are not kept.
    if (listed && (!is_listed(*found, *listed) || (!s.kept && by_path)))
        return fs::outcome::not_listed;
    out->value = new_handle_locked(found);
    if (size)
        *size = (file_size_t)found->contents.size();
    return fs::outcome::ok;
}

}  // namespace

// The gate stays open, so later arrivals go straight through. Its lock is dropped before
// tell_waiters because a wait_for condition may call arrivals(), which takes it while the events
// lock is held.
void gate::release()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        changed_.notify_all();
    }
    tell_waiters();
}

// False when the time runs out first. Arrivals are never taken back, so a count reached before the
// call returns at once.
bool gate::wait_for_arrivals(unsigned count)
{
    std::unique_lock<std::mutex> hold(lock_);
    // Only a guard against a hang: arrivals are counted, not timed.
    return changed_.wait_for(hold, std::chrono::minutes(2),
                             [&] { return arrived_ >= count; });
}

unsigned gate::arrivals()
{
    std::lock_guard<std::mutex> hold(lock_);
    return arrived_;
}

// Counts the arrival, wakes both kinds of waiter, then blocks until release. The gate's lock is
// let go around tell_waiters for the same reason as in release.
void gate::pass()
{
    std::unique_lock<std::mutex> hold(lock_);
    arrived_++;
    changed_.notify_all();
    hold.unlock();
    tell_waiters();
    hold.lock();
    // The release may have come while the lock was free, so open_ is read again here, and only a
    // pass that will block adds to this thread's count.
    if (!open_)
        gate_waits++;
    changed_.wait(hold, [&] { return open_; });
}

void count_wait()
{
    gate_waits++;
}

// Brings the tree, settings, rules and counts back to their start. It does not free a thread
// blocked at a gate: that thread holds its own reference and waits for release. The per-thread
// gate_waits goes on counting too, so compare differences.
void reset()
{
    state &s = fs_state();
    std::lock_guard<std::mutex> hold(s.lock);
    size_t handles = s.handles.size();
    s.root = std::make_shared<node>();
    s.root->path = "/";
    s.root->directory = true;
    s.root->file_id = 1;
    s.clock = 1;
    s.next_id = 2;
    // Handle numbers are never given twice: a stale one finds nothing.
    s.handles.assign(handles, nullptr);
    s.open_now = s.most_open = 0;
    s.handle_limit = -1;
    s.opens = s.fail_open_at = 0;
    s.fail_open_result = fs::outcome::short_of_resources;
    s.read_faults.clear();
    s.calls.clear();
    s.bytes_read = 0;
    s.rules.clear();
    s.reversed = false;
    s.kept = s.stamped = s.cached = true;
    s.cpus = 2;
}

// Needs an existing parent and a free name, otherwise returns false and changes nothing.
bool make_directory(const std::string &path, uint16_t date, uint16_t time, uint8_t attrib)
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    std::shared_ptr<node> n = add_locked(path, true);
    if (n) {
        n->attrib = attrib;
        n->date = date;
        n->time = time;
    }
    return n != nullptr;
}

bool add_file(const std::string &path, const std::string &contents, uint8_t attrib,
              uint16_t date, uint16_t time)
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    std::shared_ptr<node> n = add_locked(path, false);
    if (n) {
        // Dropped so that entry_of cannot list a file as a directory.
        n->attrib = (uint8_t)(attrib & ~ATTR_DIRECTORY);
        n->date = date;
        n->time = time;
        n->contents = contents;
    }
    return n != nullptr;
}

// Adds the missing directories from the top: for "/a/b/f" first "/a", then "/a/b", then the file.
// If a part on the way is a file, nothing is added below it and the result is false.
bool add_file_at(const std::string &path, const std::string &contents)
{
    std::vector<std::string> parts = components(path);
    std::string dir;
    // Written as `i + 1 <` because size() - 1 would wrap for an empty path. The lock is taken anew
    // in each round and must be free again for add_file, which takes it itself.
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        dir += "/" + parts[i];
        std::lock_guard<std::mutex> hold(fs_state().lock);
        if (!find_locked(dir))
            add_locked(dir, true);
    }
    return add_file(path, contents);
}

// Changes the node in place, so open handles see the new size and the identity stays. Growth is
// filled with zero bytes. The parent's stamp does not move, since its entries are the same.
bool resize(const std::string &path, size_t size)
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    std::shared_ptr<node> n = find_locked(path);
    if (!n || n->directory)
        return false;
    n->contents.resize(size, '\0');
    n->written = ++fs_state().clock;
    return true;
}

// Puts a new node with a new id where the old one stood, keeping its attributes, date, time and
// place in listings. Handles opened before go on reading the old contents. False for a directory
// or a missing file.
bool replace(const std::string &path, const std::string &contents)
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    std::string name;
    std::shared_ptr<node> parent = parent_locked(path, &name);
    std::shared_ptr<node> old = parent ? child_named(*parent, name) : nullptr;
    if (!old || old->directory)
        return false;
    auto n = std::make_shared<node>(*old);
    n->contents = contents;
    n->file_id = fs_state().next_id++;
    n->written = ++fs_state().clock;
    std::replace(parent->children.begin(), parent->children.end(), old, n);
    touch_locked(*parent);
    return true;
}

// Removes what `dir` holds, as a removal of a whole tree does first: a
// directory removed while held lists nothing.
static void empty_locked(node &dir)
{
    // Works down the whole tree, so handles on deeper directories list nothing either. Files keep
    // their contents for the handles that still read them.
    for (const auto &child : dir.children)
        empty_locked(*child);
    if (!dir.children.empty())
        touch_locked(dir);
    dir.children.clear();
}

// Takes files and whole directories. The root has no parent and is refused.
bool remove(const std::string &path)
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    std::string name;
    std::shared_ptr<node> parent = parent_locked(path, &name);
    std::shared_ptr<node> old = parent ? child_named(*parent, name) : nullptr;
    if (!old)
        return false;
    auto &siblings = parent->children;
    // The search cannot miss, as `old` came from this same list under the same lock; erasing end()
    // would be undefined.
    siblings.erase(std::find(siblings.begin(), siblings.end(), old));
    touch_locked(*parent);
    empty_locked(*old);
    return true;
}

void on(op o, const std::string &path, std::function<void()> action, when at, bool every_time)
{
    rule r;
    r.operation = o;
    // Brought to the form that arrive is given, otherwise the rule would never match.
    r.path = normal(path);
    r.action = std::move(action);
    r.at = at;
    r.every_time = every_time;
    std::lock_guard<std::mutex> hold(fs_state().lock);
    fs_state().rules.push_back(std::move(r));
}

// The rule's path stays empty: having an observer is what makes arrive accept any path. It runs at
// every match until reset.
void on_every(op o, std::function<void(const std::string &path)> action, when at)
{
    rule r;
    r.operation = o;
    r.observer = std::move(action);
    r.at = at;
    std::lock_guard<std::mutex> hold(fs_state().lock);
    fs_state().rules.push_back(std::move(r));
}

std::shared_ptr<gate> hold(op o, const std::string &path)
{
    auto g = std::make_shared<gate>();
    hold(o, path, g);
    return g;
}

// One gate may be put on several operations or paths; their arrivals then add up, and one release
// opens it for all of them.
void hold(op o, const std::string &path, const std::shared_ptr<gate> &g)
{
    rule r;
    r.operation = o;
    r.path = normal(path);
    r.gate = g;
    std::lock_guard<std::mutex> hold(fs_state().lock);
    fs_state().rules.push_back(r);
}

// `done` is tested at once and again at each wake-up, with the events lock held. It may read
// counts, but must not release a gate or start an operation, as both take that lock again. False
// means the time ran out with `done` still false.
bool wait_for(const std::function<bool()> &done)
{
    std::unique_lock<std::mutex> hold(events().lock);
    // Only a guard against a hang: what is awaited is counted, not timed.
    return events().changed.wait_for(hold, std::chrono::minutes(2), done);
}

bool is_directory(const std::string &path)
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    std::shared_ptr<node> n = find_locked(path);
    return n && n->directory;
}

void fail(op o, const std::string &path, fs::outcome result, unsigned times)
{
    rule r;
    r.operation = o;
    r.path = normal(path);
    r.is_fault = true;
    r.result = result;
    r.times = times;
    std::lock_guard<std::mutex> hold(fs_state().lock);
    fs_state().rules.push_back(r);
}

// Counts from reset, not from this call: after three opens, 5 fails the second one from now. A
// number already passed has no effect.
void fail_nth_open(unsigned nth, fs::outcome result)
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    fs_state().fail_open_at = nth;
    fs_state().fail_open_result = result;
}

// One offset is kept for each path, a later call replacing it, and it fails reads until reset.
void fail_read_at(const std::string &path, uint64_t offset)
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    fs_state().read_faults[normal(path)] = offset;
}

// Handles already open stay open, even when there are more than `most`.
void limit_handles(long most)
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    fs_state().handle_limit = most;
}

// Each use defines one setter that stores its value under the state's lock; the new value counts
// from the next operation that reads it.
#define SETTING(function, type, field)                       \
    void function(type value)                                \
    {                                                        \
        std::lock_guard<std::mutex> hold(fs_state().lock);   \
        fs_state().field = value;                            \
    }
SETTING(reverse_listings, bool, reversed)
SETTING(keep_identities, bool, kept)
SETTING(give_stamps, bool, stamped)
SETTING(set_cached, bool, cached)
SETTING(set_cpus, unsigned, cpus)
#undef SETTING

unsigned opens()
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    return fs_state().opens;
}

long open_now()
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    return fs_state().open_now;
}

unsigned calls(op o, const std::string &path)
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    // Uses find, since indexing would add an entry for a path that was only asked about.
    auto it = fs_state().calls.find({o, normal(path)});
    return it == fs_state().calls.end() ? 0 : it->second;
}

unsigned listings(const std::string &path)
{
    return calls(op::list_directory, path);
}

uint64_t bytes_read()
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    return fs_state().bytes_read;
}

long most_open()
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    return fs_state().most_open;
}

}  // namespace memory_fs

// The operations of fs.h, on the tree above.
namespace fs {

using namespace memory_fs;

outcome open_directory(const char *path, const entry *listed, directory_handle *out,
                       directory_state *state)
{
    return open_directory_node(normal(path), "", nullptr, listed, out, state);
}

// The child is looked up in the node behind the handle, so this still works when the parent's path
// has since gone to another node. The path built here serves the rules and counts.
outcome open_subdirectory(directory_handle parent, const char *name, const char *,
                          const entry &listed, directory_handle *out, directory_state *state)
{
    std::shared_ptr<node> dir = node_of(parent.value);
    if (!dir) {
        out->value = NO_HANDLE;
        return outcome::failed;
    }
    return open_directory_node(child_path(*dir, name), name, &dir, &listed, out, state);
}

void close_directory(directory_handle d)
{
    close_handle(d.value);
}

outcome list_directory(directory_handle d, entry_sink sink, void *context)
{
    std::shared_ptr<node> dir = node_of(d.value);
    if (!dir || !dir->directory)
        return outcome::failed;
    arrive(op::list_directory, dir->path, when::before);
    // A copy made under the lock and handed out after it is free, because the sink may call
    // operations that take the lock. Changes made while the sink runs do not show.
    std::vector<std::pair<entry, std::string>> entries;
    outcome result = outcome::ok;
    {
        state &s = fs_state();
        std::lock_guard<std::mutex> hold(s.lock);
        if (!fault_locked(op::list_directory, dir->path, &result)) {
            // Entries come in the order they were added, or backwards when listings are reversed,
            // so callers cannot lean on one order.
            for (const auto &child : dir->children)
                entries.emplace_back(entry_of(*child), child->name);
            if (s.reversed)
                std::reverse(entries.begin(), entries.end());
        }
    }
    arrive(op::list_directory, dir->path, when::after);
    // Checked after the after rules have run, so hooks and waiters also learn of a failed listing.
    if (result != outcome::ok)
        return result;
    // A sink that returns false ends the listing, which is reported as a lack of resources.
    for (const auto &e : entries)
        if (!sink(context, e.first, e.second.c_str(), nullptr, 0))
            return outcome::short_of_resources;
    return outcome::ok;
}

outcome open_file(directory_handle dir, const char *name, const void *, const entry &listed,
                  file_handle *out)
{
    out->value = NO_HANDLE;
    std::shared_ptr<node> d = node_of(dir.value);
    if (!d)
        return outcome::failed;
    std::string path = child_path(*d, name);
    arrive(op::open_file, path, when::before);
    std::shared_ptr<node> found;
    {
        std::lock_guard<std::mutex> hold(fs_state().lock);
        found = child_named(*d, name);
    }
    outcome result = open_file_node(path, found, &listed, false, out, nullptr);
    arrive(op::open_file, path, when::after);
    return result;
}

outcome open_file_path(const char *path_text, const entry *listed, file_handle *out,
                       file_size_t *size)
{
    out->value = NO_HANDLE;
    std::string path = normal(path_text);
    arrive(op::open_file, path, when::before);
    std::shared_ptr<node> found;
    {
        std::lock_guard<std::mutex> hold(fs_state().lock);
        found = find_locked(path);
    }
    outcome result = open_file_node(path, found, listed, true, out, size);
    arrive(op::open_file, path, when::after);
    return result;
}

void close_file(file_handle f)
{
    close_handle(f.value);
}

outcome read_range(file_handle f, uint64_t offset, void *buffer, size_t length)
{
    std::shared_ptr<node> n = node_of(f.value);
    if (!n || n->directory)
        return outcome::failed;
    arrive(op::read_range, n->path, when::before);
    outcome result = outcome::ok;
    {
        state &s = fs_state();
        std::lock_guard<std::mutex> hold(s.lock);
        auto fault = s.read_faults.find(n->path);
        // A read fault hits when its offset lies inside the range, and is compared by difference
        // so that no sum can overflow. With a fault at 10, reading 8 bytes from 4 fails (6 < 8),
        // while 6 bytes from 4 stop just short of it.
        if (fault_locked(op::read_range, n->path, &result)) {
        } else if (fault != s.read_faults.end() && fault->second >= offset &&
                   fault->second - offset < length) {
            result = outcome::failed;
        } else if (offset > n->contents.size() || n->contents.size() - offset < length) {
            result = outcome::failed;   // the file ends sooner
        } else {
            // Reads are whole or not at all: of 10 bytes, 4 from offset 6 succeed, while 5 fail
            // with the buffer untouched and nothing added to bytes_read.
            memcpy(buffer, n->contents.data() + offset, length);
            s.bytes_read += length;
        }
    }
    arrive(op::read_range, n->path, when::after);
    return result;
}

cache_state range_cached(file_handle, uint64_t, uint64_t)
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    return fs_state().cached ? cache_state::cached : cache_state::not_cached;
}

void will_read_sequentially(file_handle)
{
}

bool will_need(file_handle, uint64_t)
{
    return true;   // every read is answered at once
}

unsigned usable_cpus()
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    return fs_state().cpus;
}

// With a limit of 8 and 3 open it gives 5. A limit set below the open count gives 0, as a negative
// number would read as no limit.
budget resource_budget()
{
    std::lock_guard<std::mutex> hold(fs_state().lock);
    const state &s = fs_state();
    return {s.handle_limit < 0 ? -1 : std::max(0L, s.handle_limit - s.open_now), -1};
}

// Gives the calling thread's own count, so it needs no lock and must be asked on the thread whose
// waits matter.
bool thread_waits(long *count)
{
    *count = gate_waits;
    return true;
}

long times_throttled()
{
    return 0;
}

}  // namespace fs
