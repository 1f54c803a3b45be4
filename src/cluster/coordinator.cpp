// Rank 0 of folvane-mpi: the files of the scan's search handed to the
// worker ranks in pieces, within the engine's window, and their CRCs
// taken back in the scan's order; the directories the scan enters next
// handed to them to list, and their listings given to the engine.
#include <mpi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "checksum/crc32_combine.h"
#include "cluster/cluster.h"
#include "cluster/protocol.h"
#include "engine/engine.h"
#include "engine/state.h"
#include "platform/platform.h"

namespace cluster {

namespace {

// A file of the window: match `k` of the search, cut into `pieces`
// pieces whose ids run from `first_id`.
struct window_file {
    size_t k;
    uint64_t size;
    uint64_t first_id;
    unsigned pieces, left;
    bool failed;        // a piece could not be read
    bool here;          // read on rank 0: its path is too long to send, or a
                        // worker was short of descriptors or memory
    std::vector<uint32_t> crcs;
};

// A piece waiting to be sent.
struct queued_piece {
    uint64_t id;
    uint64_t offset, length;
};

// A directory the scan enters soon, to be listed by a worker.
struct listing_ahead {
    uint64_t id;
    std::string dir;               // its text, as the scan asks for it
    fs::entry entry;               // as its parent's listing described it
    bool sent;
    engine::listing *l;            // as it came back listed, or null
    bool back;
};

struct worker_link {
    unsigned batches_out = 0;
    std::vector<unsigned char> results;   // the posted receive's buffer
    std::vector<unsigned char> sends[BATCHES_OUT];
    MPI_Request sending[BATCHES_OUT];
    bool listing_out = false;             // a listing asked for, not back yet
    std::vector<unsigned char> listing;   // the posted receive's buffer for it
    std::vector<unsigned char> list_send;
    MPI_Request list_sending;
};

struct coordinator {
    int ranks = 1;
    std::vector<worker_link> links;      // index: rank
    std::vector<MPI_Request> receiving;  // index: rank - 1 (results), then
                                         // ranks - 1 + rank - 1 (listings)
    int turn = 1;                        // the worker asked first next time
    const engine::search *s = nullptr;   // the search whose files are out
    size_t next_match = 0;               // its next match to hand out
    std::deque<window_file> files;       // the window, in the search's order
    uint64_t bytes_ahead = 0;            // listed bytes of `files`
    std::deque<queued_piece> queued;     // pieces not sent yet, in order
    uint64_t next_id = 1;
    std::deque<listing_ahead> listings;  // in the order the scan enters them
    engine::remote_reader reader;
};

coordinator the;

void check(int error, int rank)
{
    if (error != MPI_SUCCESS)
        lost_rank(rank, error);
}

// The path of match `k` of `s` into `path` (PATH_MOST bytes); false when
// it is too long to send.
bool path_of(const engine::search *s, size_t k, char *path, size_t *length)
{
    const char *name = engine::name_of(s->l, engine::match(s, k));
    size_t dir = strlen(s->dir), own = strlen(name);
    if (dir + own >= PATH_MOST)
        return false;
    memcpy(path, s->dir, dir);
    memcpy(path + dir, name, own);
    *length = dir + own;
    return true;
}

// Adds match `k` of the search to the window, its pieces to the queue.
void add_file(coordinator &c, size_t k)
{
    const fs::entry &e = engine::match(c.s, k).e;
    window_file f;
    f.k = k;
    f.size = e.size;
    f.first_id = c.next_id;
    f.pieces = e.size == 0 ? 1 : (unsigned)((e.size + PIECE - 1) / PIECE);
    f.left = f.pieces;
    f.failed = false;
    char path[PATH_MOST];
    size_t length;
    f.here = !path_of(c.s, k, path, &length);
    if (f.here)
        f.pieces = f.left = 0;
    f.crcs.assign(f.pieces, 0);
    for (unsigned i = 0; i < f.pieces; i++) {
        uint64_t offset = (uint64_t)i * PIECE;
        uint64_t rest = e.size - offset;
        c.queued.push_back({c.next_id + i, offset, rest < PIECE ? rest : PIECE});
    }
    c.next_id += f.pieces ? f.pieces : 1;
    c.bytes_ahead += e.size;
    c.files.push_back(std::move(f));
}

// Fills the window from the search's next match, within the engine's
// bounds on files and bytes ahead of the scan (at least one file).
void fill_window(coordinator &c)
{
    while (c.next_match < c.s->count && c.files.size() < engine::WINDOW_FILES) {
        uint64_t size = engine::match(c.s, c.next_match).e.size;
        if (!c.files.empty() && c.bytes_ahead + size > engine::WINDOW_BYTES)
            break;
        add_file(c, c.next_match++);
    }
}

// The file of the window that piece `id` belongs to, or null (a file the
// scan has gone past, or of an earlier search).
window_file *file_of(coordinator &c, uint64_t id)
{
    size_t low = 0, high = c.files.size();
    while (low < high) {   // the first file starting after `id`
        size_t middle = (low + high) / 2;
        if (c.files[middle].first_id <= id)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0)
        return nullptr;
    window_file &f = c.files[low - 1];
    return id < f.first_id + f.pieces ? &f : nullptr;
}

// Writes a batch of queued pieces for `rank` into `out`: as many as share
// the queue fairly among the free places of the workers, within the
// batch's bounds.
void make_batch(coordinator &c, std::vector<unsigned char> &out, unsigned free_places)
{
    size_t want = (c.queued.size() + free_places - 1) / free_places;
    if (want > BATCH_PIECES)
        want = BATCH_PIECES;
    out.clear();
    uint64_t bytes = 0;
    size_t count = 0;
    while (!c.queued.empty() && count < want && (count == 0 || bytes < BATCH_BYTES)) {
        queued_piece q = c.queued.front();
        c.queued.pop_front();
        window_file *f = file_of(c, q.id);
        if (!f)
            continue;   // the scan went past its file
        piece_request r;
        memset(&r, 0, sizeof r);
        r.id = q.id;
        r.offset = q.offset;
        r.length = q.length;
        r.listed = engine::match(c.s, f->k).e;
        char path[PATH_MOST];
        size_t length = 0;
        path_of(c.s, f->k, path, &length);
        r.path_length = (uint32_t)length;
        size_t at = out.size();
        out.resize(at + request_space(length));
        memcpy(&out[at], &r, sizeof r);
        memcpy(&out[at + sizeof r], path, length);
        bytes += q.length;
        count++;
    }
}

unsigned free_places(const coordinator &c)
{
    unsigned places = 0;
    for (int rank = 1; rank < c.ranks; rank++)
        places += BATCHES_OUT - c.links[rank].batches_out;
    return places;
}

void hand_out_listings(coordinator &c);

// Sends batches to the workers with room for one, while pieces wait.
void hand_out(coordinator &c)
{
    unsigned places = free_places(c);
    for (int tried = 0; tried < c.ranks - 1 && !c.queued.empty() && places > 0; tried++) {
        int rank = c.turn;
        c.turn = c.turn + 1 < c.ranks ? c.turn + 1 : 1;
        worker_link &w = c.links[rank];
        while (w.batches_out < BATCHES_OUT && !c.queued.empty() && places > 0) {
            int slot = -1;
            for (int i = 0; i < (int)BATCHES_OUT && slot < 0; i++) {
                int done = 0;
                check(MPI_Test(&w.sending[i], &done, MPI_STATUS_IGNORE), rank);
                if (done)
                    slot = i;
            }
            if (slot < 0)
                break;
            make_batch(c, w.sends[slot], places);
            places--;
            if (w.sends[slot].empty())
                break;
            check(MPI_Isend(w.sends[slot].data(), (int)w.sends[slot].size(), MPI_BYTE, rank,
                            TAG_WORK, MPI_COMM_WORLD, &w.sending[slot]),
                  rank);
            w.batches_out++;
        }
    }
    hand_out_listings(c);
}

// Sends the next listings not sent to the workers without one out.
void hand_out_listings(coordinator &c)
{
    auto next = c.listings.begin();
    for (int rank = 1; rank < c.ranks; rank++) {
        worker_link &w = c.links[rank];
        while (next != c.listings.end() && next->sent)
            ++next;
        if (next == c.listings.end())
            return;
        if (w.listing_out)
            continue;
        check(MPI_Wait(&w.list_sending, MPI_STATUS_IGNORE), rank);
        listing_request r;
        memset(&r, 0, sizeof r);
        r.id = next->id;
        r.listed = next->entry;
        r.path_length = (uint32_t)next->dir.size();
        w.list_send.resize(sizeof r + r.path_length);
        memcpy(w.list_send.data(), &r, sizeof r);
        memcpy(w.list_send.data() + sizeof r, next->dir.data(), r.path_length);
        check(MPI_Isend(w.list_send.data(), (int)w.list_send.size(), MPI_BYTE, rank, TAG_LIST,
                        MPI_COMM_WORLD, &w.list_sending),
              rank);
        w.listing_out = true;
        next->sent = true;
    }
}

void post_receive(coordinator &c, int rank)
{
    worker_link &w = c.links[rank];
    check(MPI_Irecv(w.results.data(), (int)w.results.size(), MPI_BYTE, rank, TAG_RESULTS,
                    MPI_COMM_WORLD, &c.receiving[rank - 1]),
          rank);
}

void post_listing_receive(coordinator &c, int rank)
{
    worker_link &w = c.links[rank];
    check(MPI_Irecv(w.listing.data(), (int)w.listing.size(), MPI_BYTE, rank, TAG_LISTING,
                    MPI_COMM_WORLD, &c.receiving[c.ranks - 1 + rank - 1]),
          rank);
}

// The listing `a` describes (its items and names following it), made
// anew for the engine, or null.
engine::listing *listing_of(const listing_answer &a, const unsigned char *items)
{
    engine::listing *l = engine::new_listing();
    if (!l)
        return nullptr;
    size_t item_bytes = a.count * sizeof *l->items;
    l->items = (engine::listing::item *)malloc(item_bytes ? item_bytes : 1);
    l->bytes = (char *)malloc(a.used ? a.used : 1);
    if (!l->items || !l->bytes) {
        engine::free_listing(l);
        return nullptr;
    }
    memcpy(l->items, items, item_bytes);
    memcpy(l->bytes, items + item_bytes, a.used);
    l->count = l->capacity = a.count;
    l->used = l->bytes_capacity = a.used;
    l->state = a.state;
    return l;
}

// Takes the listing `rank` sent back to the directory waiting for it.
void take_listing(coordinator &c, int rank, const MPI_Status &status)
{
    worker_link &w = c.links[rank];
    int bytes = 0;
    MPI_Get_count(&status, MPI_BYTE, &bytes);
    listing_answer a;
    memset(&a, 0, sizeof a);
    if ((size_t)bytes >= sizeof a)
        memcpy(&a, w.listing.data(), sizeof a);
    for (listing_ahead &d : c.listings)
        if (d.id == a.id && !d.back) {
            d.back = true;
            bool whole = a.listed && (size_t)bytes == sizeof a + a.count *
                         sizeof(engine::listing::item) + a.used;
            d.l = whole ? listing_of(a, w.listing.data() + sizeof a) : nullptr;
            break;
        }
    w.listing_out = false;
    post_listing_receive(c, rank);
}

// Takes the results of one batch from `rank` into the window.
void take_results(coordinator &c, int rank, const MPI_Status &status)
{
    worker_link &w = c.links[rank];
    int bytes = 0;
    MPI_Get_count(&status, MPI_BYTE, &bytes);
    for (size_t at = 0; at + sizeof(piece_result) <= (size_t)bytes; at += sizeof(piece_result)) {
        piece_result r;
        memcpy(&r, &w.results[at], sizeof r);
        window_file *f = file_of(c, r.id);
        if (!f)
            continue;
        fs::outcome o = (fs::outcome)r.outcome;
        if (o == fs::outcome::ok)
            f->crcs[r.id - f->first_id] = r.crc;
        else if (fs::for_want_of_resources(o))
            f->here = true;
        else
            f->failed = true;
        f->left--;
    }
    w.batches_out--;
    post_receive(c, rank);
}

// Waits for the results of at least one batch.
void wait_results(coordinator &c)
{
    int count = 0;
    std::vector<int> which(c.receiving.size());
    std::vector<MPI_Status> statuses(c.receiving.size());
    int error = MPI_Waitsome((int)c.receiving.size(), c.receiving.data(), &count, which.data(),
                             statuses.data());
    if (error != MPI_SUCCESS) {
        int rank = 0;
        for (size_t i = 0; i < statuses.size() && rank == 0; i++)
            if (statuses[i].MPI_ERROR != MPI_SUCCESS)
                rank = (int)(i % (c.ranks - 1)) + 1;
        lost_rank(rank, error);
    }
    int workers = c.ranks - 1;
    for (int i = 0; i < count; i++) {
        if (which[i] < workers)
            take_results(c, which[i] + 1, statuses[i]);
        else
            take_listing(c, which[i] - workers + 1, statuses[i]);
    }
}

// Drops the window and the queue (the search ends); results still out
// are recognised as nobody's when they come.
void drop_window(coordinator &c)
{
    c.files.clear();
    c.queued.clear();
    c.bytes_ahead = 0;
    c.s = nullptr;
}

void pop_oldest(coordinator &c)
{
    c.bytes_ahead -= c.files.front().size;
    c.files.pop_front();
}

int checksum(void *, const engine::search *s, size_t k, uint32_t *crc)
{
    coordinator &c = the;
    if (c.s != s) {
        drop_window(c);
        c.s = s;
        c.next_match = k;
    }
    // Files the scan went past without asking for them leave the window.
    while (!c.files.empty() && c.files.front().k < k)
        pop_oldest(c);
    if (c.files.empty())
        c.next_match = k;
    fill_window(c);
    hand_out(c);
    while (c.files.front().left > 0) {
        wait_results(c);
        hand_out(c);
    }
    window_file f = std::move(c.files.front());
    pop_oldest(c);
    fill_window(c);
    hand_out(c);
    if (f.here)
        return -1;
    if (f.failed)
        return 0;
    uint32_t value = f.crcs[0];
    for (unsigned i = 1; i < f.pieces; i++) {
        uint64_t rest = f.size - (uint64_t)i * PIECE;
        value = crc32_combine(value, f.crcs[i], rest < PIECE ? rest : PIECE);
    }
    *crc = value;
    return 1;
}

void forget(void *, const engine::search *s)
{
    if (the.s == s)
        drop_window(the);
}

void drop_listing(listing_ahead &d)
{
    engine::free_listing(d.l);
    d.l = nullptr;
}

// The subdirectories of the search `s` are the next the scan enters (the
// descent is depth first): they go first, and the farthest beyond the
// room are dropped (one out comes back to nobody).
void list_ahead(void *, const engine::search *s)
{
    coordinator &c = the;
    std::vector<listing_ahead> next;
    for (size_t k = 0; k < s->count && next.size() < LISTINGS_AHEAD; k++) {
        const engine::listing::item &i = engine::match(s, k);
        const char *name = engine::name_of(s->l, i);
        if (!(i.e.attrib & ATTR_DIRECTORY) || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        listing_ahead d = {c.next_id++, std::string(s->dir) + name + platform.separator, i.e,
                           false, nullptr, false};
        if (d.dir.size() < PATH_MOST)
            next.push_back(d);
    }
    c.listings.insert(c.listings.begin(), next.begin(), next.end());
    while (c.listings.size() > LISTINGS_AHEAD) {
        drop_listing(c.listings.back());
        c.listings.pop_back();
    }
    hand_out(c);
}

// The listing a worker made of `dir`, waited for when it is out; null
// when it was not asked for or not sent yet. The ones before it, which
// the scan went past, are dropped.
engine::listing *listed(void *, const char *dir)
{
    coordinator &c = the;
    size_t at = 0;
    while (at < c.listings.size() && c.listings[at].dir != dir)
        at++;
    if (at == c.listings.size())
        return nullptr;
    uint64_t id = c.listings[at].id;
    if (c.listings[at].sent) {
        auto found = [&] {
            for (const listing_ahead &d : c.listings)
                if (d.id == id)
                    return &d;
            return (const listing_ahead *)nullptr;
        };
        while (found() && !found()->back) {
            wait_results(c);
            hand_out(c);
        }
    }
    engine::listing *l = nullptr;
    while (!c.listings.empty()) {
        listing_ahead d = c.listings.front();
        c.listings.pop_front();
        if (d.id == id) {
            l = d.l;
            break;
        }
        drop_listing(d);
    }
    hand_out(c);
    return l;
}

}  // namespace

void start_coordinator(int ranks)
{
    coordinator &c = the;
    c.ranks = ranks;
    if (ranks < 2)
        return;
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    c.links.resize(ranks);
    c.receiving.assign(2 * (ranks - 1), MPI_REQUEST_NULL);
    for (int rank = 1; rank < ranks; rank++) {
        worker_link &w = c.links[rank];
        w.results.resize(RESULTS_BUFFER);
        w.listing.resize(LISTING_BYTES);
        for (auto &r : w.sending)
            r = MPI_REQUEST_NULL;
        w.list_sending = MPI_REQUEST_NULL;
        post_receive(c, rank);
        post_listing_receive(c, rank);
    }
    // FOLVANE_MPI_LISTINGS=0: rank 0 lists every directory itself, with
    // its own threads listing ahead (doc/performance.md compares the two).
    const char *setting = getenv("FOLVANE_MPI_LISTINGS");
    bool listings = !setting || strcmp(setting, "0") != 0;
    c.reader = {checksum, forget, nullptr, listings ? list_ahead : nullptr,
                listings ? listed : nullptr};
    engine::set_remote_reader(&c.reader);
}

void end_coordinator()
{
    coordinator &c = the;
    if (c.ranks < 2)
        return;
    engine::set_remote_reader(nullptr);
    drop_window(c);
    for (listing_ahead &d : c.listings)
        drop_listing(d);
    c.listings.clear();
    for (;;) {
        unsigned out = 0;
        for (int rank = 1; rank < c.ranks; rank++)
            out += c.links[rank].batches_out + c.links[rank].listing_out;
        if (out == 0)
            break;
        wait_results(c);
    }
    for (int rank = 1; rank < c.ranks; rank++) {
        worker_link &w = c.links[rank];
        check(MPI_Waitall(BATCHES_OUT, w.sending, MPI_STATUSES_IGNORE), rank);
        check(MPI_Wait(&w.list_sending, MPI_STATUS_IGNORE), rank);
        for (MPI_Request *r : {&c.receiving[rank - 1], &c.receiving[c.ranks - 1 + rank - 1]}) {
            MPI_Cancel(r);
            MPI_Wait(r, MPI_STATUS_IGNORE);
        }
        check(MPI_Send(nullptr, 0, MPI_BYTE, rank, TAG_STOP, MPI_COMM_WORLD), rank);
    }
}

void lost_rank(int rank, int error)
{
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    if (MPI_Error_string(error, text, &length) != MPI_SUCCESS)
        length = 0;
    text[length] = '\0';
    fprintf(stderr, "folvane-mpi: rank %d was lost (%s); the report is not complete\n", rank,
            text);
    fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, 3);
    _Exit(3);
}

}  // namespace cluster
