// folvane-mpi's ranks. Rank 0 runs the scan and writes the report, keeping
// the engine's order and window; the other ranks (workers) open files by
// their paths and checksum them, in pieces, and send back CRCs, and list
// the directories the scan enters next (unless FOLVANE_MPI_LISTINGS=0 is
// in rank 0's environment).
//
// Work goes out by pull: rank 0 holds the ordered window and gives each
// worker at most BATCHES_OUT batches at a time, the next one when the
// results of one come back. A rank that runs dry is given work as soon as
// it answers; a slow rank holds no more than its two batches. Work is
// never queued on a worker beyond that, so there is nothing to steal.
//
// Every MPI call made is non-blocking or completes at once; rank 0 makes
// them on the scan's thread only (MPI_THREAD_SERIALIZED).
#ifndef FOLVANE_CLUSTER_H
#define FOLVANE_CLUSTER_H

namespace cluster {

// Rank 0, before the run: the workers are ranks 1 to `ranks` - 1; the
// engine asks them for every file it reads and, unless FOLVANE_MPI_LISTINGS
// is 0, for the listings of the directories it enters
// (engine::set_remote_reader).
// Nothing where `ranks` is 1.
void start_coordinator(int ranks);
// Rank 0, after the run: waits for what is still out and stops the workers.
void end_coordinator();

// A worker rank: serves rank 0 until it says stop.
void serve();

// Rank 0: a worker could not be reached. Says so on standard error and
// ends the whole job with a non-zero status, before any run value is
// written.
[[noreturn]] void lost_rank(int rank, int error);

}  // namespace cluster

#endif
