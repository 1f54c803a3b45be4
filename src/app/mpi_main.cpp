// folvane-mpi's entry: every rank starts here. Rank 0 runs folvane's
// front end and writes the report (with --summary, the summary:
// app/summary.h); the other ranks read files for it (src/cluster/).
#include <mpi.h>
#include <stdio.h>

#include "app/front_end.h"
#include "app/summary.h"
#include "cluster/cluster.h"
#include "platform/platform.h"

int main(int argc, char **argv)
{
    int provided = 0, rank = 0, ranks = 1;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS) {
        fprintf(stderr, "folvane-mpi: MPI could not be started\n");
        return 3;
    }
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    if (rank != 0) {
        cluster::serve();
        MPI_Finalize();
        return 0;
    }
    if (provided < MPI_THREAD_SERIALIZED && ranks > 1) {
        // The scan makes its MPI calls on a thread of its own.
        fprintf(stderr, "folvane-mpi: this MPI library does not allow calls from other threads\n");
        MPI_Abort(MPI_COMM_WORLD, 3);
    }
    bool summary = take_summary_option(&argc, argv);
    cluster::start_coordinator(ranks);
    int status = platform_run(argc, argv, summary ? run_folvane_summary : run_folvane);
    cluster::end_coordinator();
    MPI_Finalize();
    return status;
}
