// What travels between folvane-mpi's ranks: rank 0 sends batches of
// pieces to read, a worker rank answers each batch with their CRCs; rank 0
// asks for directory listings ahead, a worker answers with the listing.
// Only paths, listed entries, listings and CRCs travel, never file
// contents.
//
// The records are sent as the bytes of this build: every rank runs the
// same program on the same kind of machine.
#ifndef FOLVANE_CLUSTER_PROTOCOL_H
#define FOLVANE_CLUSTER_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include "engine/engine.h"
#include "platform/fs.h"

namespace cluster {

enum tag : int {
    TAG_WORK = 1,      // rank 0 to a worker: a batch of piece_request
    TAG_RESULTS = 2,   // a worker to rank 0: a batch of piece_result, in the batch's order
    TAG_STOP = 3,      // rank 0 to a worker: no more work; empty
    TAG_LIST = 4,      // rank 0 to a worker: a listing_request
    TAG_LISTING = 5,   // a worker to rank 0: a listing_answer
};

enum : uint64_t {
    PIECE = 4u << 20,        // a piece of a big file, read by one rank
    BATCH_PIECES = 32,       // pieces a batch at most
    BATCH_BYTES = 16u << 20, // bytes a batch at most (one piece may pass it)
    PATH_MOST = 4096,        // bytes of a path sent; longer ones are read on rank 0
    BATCHES_OUT = 2,         // batches a worker holds at once: one read, one waiting
    LISTINGS_AHEAD = 32,     // directories rank 0 asks listings of, or keeps, ahead
    LISTING_BYTES = 1u << 20,  // a listing answer at most; a bigger directory
                               // is listed on rank 0
};

// One piece to read: bytes [offset, offset + length) of the file at the
// path that follows the record (`path_length` bytes, no terminator),
// checked to be the file `listed`. A record and its path start at a
// multiple of 8 bytes.
struct piece_request {
    uint64_t id;
    uint64_t offset, length;
    fs::entry listed;
    uint32_t path_length;
};

// What became of a piece: `outcome` is an fs::outcome.
struct piece_result {
    uint64_t id;
    uint32_t crc;
    uint8_t outcome;
};

// A directory to list: the one at the path that follows the record
// (`path_length` bytes), checked to be the directory `listed`.
struct listing_request {
    uint64_t id;
    fs::entry listed;
    uint32_t path_length;
};

// A directory listed (`listed` 1) as it was in `state`: `count` items
// (engine::listing::item) follow the record, then `used` bytes of names.
// Not listed (`listed` 0): nothing follows; rank 0 lists it.
struct listing_answer {
    uint64_t id;
    fs::directory_state state;
    uint64_t count, used;
    uint8_t listed;
};

inline size_t request_space(size_t path_length)
{
    return (sizeof(piece_request) + path_length + 7) & ~(size_t)7;
}

enum : size_t {
    WORK_BUFFER = BATCH_PIECES * ((sizeof(piece_request) + PATH_MOST + 7) & ~(size_t)7),
    RESULTS_BUFFER = BATCH_PIECES * sizeof(piece_result),
};

}  // namespace cluster

#endif
