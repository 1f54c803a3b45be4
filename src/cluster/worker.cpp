// A worker rank of folvane-mpi: reads the pieces rank 0 sends, by their
// paths, and answers each batch with their CRCs; lists the directories
// rank 0 asks for, checked as listed, and sends the listings. It holds two batches'
// buffers (one read, one arriving), two answers', one read buffer and,
// where io_uring is there, room for one ring batch of small files.
#include <mpi.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "checksum/crc32.h"
#include "cluster/cluster.h"
#include "cluster/protocol.h"
#include "engine/engine.h"
#include "engine/state.h"
#include "platform/elsewhere.h"

namespace cluster {

namespace {

// The file the last piece was read from, kept open for the next piece of
// the same file.
struct open_file {
    fs::file_handle f = {fs::NO_HANDLE};
    std::vector<char> path;
    fs::entry listed;
};

bool same_file(const open_file &o, const piece_request &r, const char *path)
{
    return o.f.value != fs::NO_HANDLE && o.path.size() == r.path_length &&
           memcmp(o.path.data(), path, r.path_length) == 0 &&
           fs::same_identity(o.listed.id, r.listed.id) && o.listed.size == r.listed.size &&
           o.listed.written == r.listed.written;
}

void close_kept(open_file &o)
{
    if (o.f.value != fs::NO_HANDLE)
        fs::close_file(o.f);
    o.f.value = fs::NO_HANDLE;
}

// Reads one piece: its outcome, and its CRC in `*crc`.
fs::outcome read_piece(open_file &o, const piece_request &r, const char *path,
                       unsigned char *buffer, uint32_t *crc)
{
    if (!same_file(o, r, path)) {
        close_kept(o);
        o.path.assign(path, path + r.path_length);
        o.path.push_back('\0');
        fs::outcome opened = fs::open_file_elsewhere(o.path.data(), r.listed, &o.f);
        o.path.pop_back();
        if (opened != fs::outcome::ok) {
            o.f.value = fs::NO_HANDLE;
            return opened;
        }
        o.listed = r.listed;
        if (r.listed.size > engine::READ_SIZE)
            fs::will_read_sequentially(o.f);
    }
    *crc = 0;
    return engine::checksum_range(o.f, r.offset, r.length, buffer, engine::READ_SIZE, false, crc);
}

// A request of a batch, parsed.
struct parsed {
    piece_request r;
    const char *path;
};

// Reads the small whole files among `requests` at once through the ring
// `ring` (many reads in flight for a device that makes each wait), their
// results into `results`, `done` set for each one read so.
void read_small_files(fs::ring *ring, const std::vector<parsed> &requests,
                      std::vector<piece_result> &results, std::vector<bool> &done,
                      unsigned char *space)
{
    fs::ring_read reads[fs::RING_BATCH];
    size_t which[fs::RING_BATCH], count = 0;
    std::vector<char> path;
    for (size_t i = 0; i <= requests.size(); i++) {
        if (i < requests.size()) {
            const piece_request &r = requests[i].r;
            if (r.offset != 0 || r.length != r.listed.size || r.length == 0 ||
                r.length > fs::RING_FILE_MOST)
                continue;
            path.assign(requests[i].path, requests[i].path + r.path_length);
            path.push_back('\0');
            fs::file_handle f;
            fs::outcome o = fs::open_file_elsewhere(path.data(), r.listed, &f);
            if (o != fs::outcome::ok) {
                if (!fs::for_want_of_resources(o)) {
                    results[i].outcome = (uint8_t)o;
                    done[i] = true;
                }
                continue;
            }
            reads[count] = {f, space + count * fs::RING_FILE_MOST, (size_t)r.length, false};
            which[count++] = i;
        }
        if (count == fs::RING_BATCH || (i == requests.size() && count > 0)) {
            bool read = fs::ring_read_all(ring, reads, count);
            for (size_t k = 0; k < count; k++) {
                if (read && reads[k].ok) {
                    results[which[k]].crc = crc32_update(reads[k].buffer, reads[k].length, 0);
                    results[which[k]].outcome = (uint8_t)fs::outcome::ok;
                    done[which[k]] = true;
                }
                fs::close_file(reads[k].file);
            }
            count = 0;
        }
    }
}

// Reads every piece of the batch `work` (`bytes` long) into `answer`:
// small whole files through `ring` where there is one, the rest here.
void read_batch(open_file &o, fs::ring *ring, const unsigned char *work, size_t bytes,
                unsigned char *buffer, unsigned char *ring_space,
                std::vector<unsigned char> &answer)
{
    std::vector<parsed> requests;
    for (size_t at = 0; at + sizeof(piece_request) <= bytes;) {
        parsed p;
        memcpy(&p.r, work + at, sizeof p.r);
        p.path = (const char *)work + at + sizeof p.r;
        requests.push_back(p);
        at += request_space(p.r.path_length);
    }
    std::vector<piece_result> results(requests.size());
    std::vector<bool> done(requests.size(), false);
    for (size_t i = 0; i < requests.size(); i++) {
        memset(&results[i], 0, sizeof results[i]);
        results[i].id = requests[i].r.id;
    }
    if (ring)
        read_small_files(ring, requests, results, done, ring_space);
    for (size_t i = 0; i < requests.size(); i++) {
        if (done[i])
            continue;
        const parsed &p = requests[i];
        fs::outcome outcome = read_piece(o, p.r, p.path, buffer, &results[i].crc);
        if (fs::for_want_of_resources(outcome)) {
            close_kept(o);   // once more with what this rank holds given back
            outcome = read_piece(o, p.r, p.path, buffer, &results[i].crc);
        }
        results[i].outcome = (uint8_t)outcome;
    }
    answer.resize(results.size() * sizeof(piece_result));
    memcpy(answer.data(), results.data(), answer.size());
}

// Lists the directory the request `work` (`bytes` long) names into
// `answer`: a listing_answer, and the listing where it was listed.
void list_directory(const unsigned char *work, size_t bytes, std::vector<unsigned char> &answer)
{
    listing_request r;
    memcpy(&r, work, sizeof r);
    listing_answer a;
    memset(&a, 0, sizeof a);
    a.id = r.id;
    engine::listing *l = nullptr;
    if (sizeof r + r.path_length <= bytes && r.path_length < PATH_MOST) {
        char path[PATH_MOST];
        memcpy(path, work + sizeof r, r.path_length);
        path[r.path_length] = '\0';
        fs::directory_handle d;
        if (fs::open_directory(path, &r.listed, &d, &a.state) == fs::outcome::ok) {
            l = engine::new_listing();
            a.listed = l && engine::list_into(l, d) == fs::outcome::ok &&
                       sizeof a + l->count * sizeof *l->items + l->used <= LISTING_BYTES;
            fs::close_directory(d);
        }
    }
    size_t items = a.listed ? l->count * sizeof *l->items : 0;
    a.count = a.listed ? l->count : 0;
    a.used = a.listed ? l->used : 0;
    answer.resize(sizeof a + items + a.used);
    memcpy(answer.data(), &a, sizeof a);
    if (a.listed) {
        memcpy(answer.data() + sizeof a, l->items, items);
        memcpy(answer.data() + sizeof a + items, l->bytes, a.used);
    }
    engine::free_listing(l);
}

}  // namespace

void serve()
{
    std::vector<unsigned char> work[2] = {std::vector<unsigned char>(WORK_BUFFER),
                                          std::vector<unsigned char>(WORK_BUFFER)};
    std::vector<unsigned char> answers[2];
    MPI_Request receiving[2], sending[2] = {MPI_REQUEST_NULL, MPI_REQUEST_NULL};
    unsigned char *buffer = (unsigned char *)malloc(engine::READ_SIZE);
    if (!buffer)
        MPI_Abort(MPI_COMM_WORLD, 3);
    open_file kept;
    fs::ring *ring = fs::ring_open();
    unsigned char *ring_space =
        ring ? (unsigned char *)malloc(fs::RING_BATCH * fs::RING_FILE_MOST) : nullptr;
    if (!ring_space && ring) {
        fs::ring_close(ring);
        ring = nullptr;
    }
    MPI_Irecv(work[0].data(), (int)WORK_BUFFER, MPI_BYTE, 0, MPI_ANY_TAG, MPI_COMM_WORLD,
              &receiving[0]);
    for (unsigned turn = 0;; turn ^= 1) {
        MPI_Status status;
        MPI_Wait(&receiving[turn], &status);
        if (status.MPI_TAG == TAG_STOP)
            break;
        // The next batch arrives while this one is read.
        MPI_Irecv(work[turn ^ 1].data(), (int)WORK_BUFFER, MPI_BYTE, 0, MPI_ANY_TAG,
                  MPI_COMM_WORLD, &receiving[turn ^ 1]);
        int bytes = 0;
        MPI_Get_count(&status, MPI_BYTE, &bytes);
        MPI_Wait(&sending[turn], MPI_STATUS_IGNORE);
        bool listing = status.MPI_TAG == TAG_LIST;
        if (listing)
            list_directory(work[turn].data(), (size_t)bytes, answers[turn]);
        else
            read_batch(kept, ring, work[turn].data(), (size_t)bytes, buffer, ring_space,
                       answers[turn]);
        MPI_Isend(answers[turn].data(), (int)answers[turn].size(), MPI_BYTE, 0,
                  listing ? TAG_LISTING : TAG_RESULTS, MPI_COMM_WORLD, &sending[turn]);
    }
    MPI_Waitall(2, sending, MPI_STATUSES_IGNORE);
    close_kept(kept);
    if (ring)
        fs::ring_close(ring);
    free(ring_space);
    free(buffer);
}

}  // namespace cluster
