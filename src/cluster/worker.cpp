// A worker rank of folvane-mpi: reads the pieces rank 0 sends, by their
// paths, and answers each batch with their CRCs. It holds two batches'
// buffers (one read, one arriving), two answers' and one read buffer.
#include <mpi.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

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

// Reads every piece of the batch `work` (`bytes` long) into `answer`.
void read_batch(open_file &o, const unsigned char *work, size_t bytes, unsigned char *buffer,
                std::vector<unsigned char> &answer)
{
    answer.clear();
    for (size_t at = 0; at + sizeof(piece_request) <= bytes;) {
        piece_request r;
        memcpy(&r, work + at, sizeof r);
        const char *path = (const char *)work + at + sizeof r;
        piece_result result;
        memset(&result, 0, sizeof result);
        result.id = r.id;
        fs::outcome outcome = read_piece(o, r, path, buffer, &result.crc);
        if (fs::for_want_of_resources(outcome)) {
            close_kept(o);   // once more with what this rank holds given back
            outcome = read_piece(o, r, path, buffer, &result.crc);
        }
        result.outcome = (uint8_t)outcome;
        size_t end = answer.size();
        answer.resize(end + sizeof result);
        memcpy(&answer[end], &result, sizeof result);
        at += request_space(r.path_length);
    }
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
        read_batch(kept, work[turn].data(), (size_t)bytes, buffer, answers[turn]);
        MPI_Isend(answers[turn].data(), (int)answers[turn].size(), MPI_BYTE, 0, TAG_RESULTS,
                  MPI_COMM_WORLD, &sending[turn]);
    }
    MPI_Waitall(2, sending, MPI_STATUSES_IGNORE);
    close_kept(kept);
    free(buffer);
}

}  // namespace cluster
